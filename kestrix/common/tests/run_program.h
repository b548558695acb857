// Test helpers: runProgram runs a program of the build with an argument vector (no shell) and
// collects its exit status, standard output and standard error. BackgroundServer starts a server
// program of the build that writes its port into a file (the fakes' --port-file), waits for that
// port, and ends exactly that process (SIGTERM, then its exit) when it goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The path of a program of this build (KX_BIN_DIR is set for every module's tests).
inline std::string buildProgram(const std::string& name) { return std::string(KX_BIN_DIR) + "/" + name; }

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

class BackgroundServer {
 public:
  // argv must not name --port-file: it is added, pointing into `scratchDir`. Output goes to
  // scratchDir/<name>.out. port() is 0 when the program did not report a port within 5 s.
  BackgroundServer(std::vector<std::string> argv, const std::string& scratchDir, const std::string& name)
      : portFile_(scratchDir + "/" + name + ".port"), output_(scratchDir + "/" + name + ".out") {
    argv.push_back("--port-file");
    argv.push_back(portFile_);
    platform::SpawnOptions options;
    options.outputFile = output_;
    if (platform::spawnProcess(argv, options, pid_) != 0) {
      pid_ = 0;
      return;
    }
    for (int i = 0; i < 250 && port_ == 0; ++i) {
      std::ifstream in(portFile_);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~BackgroundServer() { stop(); }
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  unsigned port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  // Ends the program and returns what it printed.
  std::string stop() {
    if (pid_ > 0) {
      platform::terminateProcess(pid_, SIGTERM);
      platform::ProcessExit exit;
      if (platform::waitProcess(pid_, 5000, exit) != 0) {
        platform::terminateProcess(pid_, SIGKILL);
        platform::waitProcess(pid_, platform::kInfinite, exit);
      }
      pid_ = 0;
    }
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string portFile_;
  std::string output_;
  pid_t pid_ = 0;
  unsigned port_ = 0;
};
