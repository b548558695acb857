// Test helper: runs a program of the build with an argument vector (no shell) and collects its
// exit status, standard output and standard error.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  close(fd);
  return s;
}

inline ProgramResult runProgram(const std::vector<std::string>& argv) {
  ProgramResult res;
  int fds[2], efds[2];
  if (pipe(fds) != 0) return res;
  if (pipe(efds) != 0) return res;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, efds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, efds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  close(efds[1]);
  if (rc != 0) {
    close(fds[0]);
    close(efds[0]);
    return res;
  }
  // Outputs of these programs are small: reading one pipe to its end cannot block the other.
  res.out = readAll(fds[0]);
  res.err = readAll(efds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}
