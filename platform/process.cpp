/*
 * Starts, waits for, finds and signals processes. spawnProcess describes the child with
 * posix_spawn attributes and file actions and hands back its pid; a child that is not detached
 * stays for the caller to reap with waitProcess, while a detached one is reaped by a background
 * thread that takes its exit status. The lookups read /proc afresh and keep no state, so an answer
 * can be outdated as soon as the process ends.
 */
#include "platform/process.h"

#include "platform/folded_path.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Owns both posix_spawn objects so that they are released on every return path. Copying is barred
// because a copy would destroy the same objects twice.
struct SpawnAttrs {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttrs()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttrs()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttrs(const SpawnAttrs&) = delete;
    SpawnAttrs& operator=(const SpawnAttrs&) = delete;
};

// The pointers lead into the strings of list, so list must outlive the result and stay unchanged.
// The closing null marks the end for exec.
std::vector<char*> cStrings(const std::vector<std::string>& list)
{
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (const auto& s : list)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t spawnError(int err)
{
    switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOEXEC: return kErrorBadExeFormat;
    default: return errnoToWin32(err);
    }
}

std::string baseName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

uint32_t imagePathOf(const std::string& pidDir, std::string& path)
{
    path.clear();
    char buf[4096];
    const ssize_t n = ::readlink((pidDir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return n == 0 ? kErrorInvalidData : errnoToWin32(errno);
    std::string_view target(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    // The kernel adds this suffix once the program's file has been unlinked; cutting it lets a
    // process whose file was replaced still be found by name.
    if (target.ends_with(deleted))
        target.remove_suffix(deleted.size());
    path.assign(target);
    return kErrorSuccess;
}

std::string programNameOf(const std::string& pidDir)
{
    std::string image;
    if (imagePathOf(pidDir, image) == kErrorSuccess)
        return baseName(image);
    // Used when the exe link cannot be read, as for many processes of other users. The arguments
    // are separated by zero bytes, so c_str ends the text after the first: "/opt/a", zero, "-v"
    // gives "a".
    std::string cmdline;
    if (readWholeFile(pidDir + "/cmdline", 1 << 16, cmdline) != kErrorSuccess || cmdline.empty())
        return {}; // a kernel thread, or the process is gone
    return baseName(std::string_view(cmdline.c_str()));
}

} // namespace

uint32_t spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid)
{
    pid = -1;
    if (argv.empty() || argv[0].empty())
        return kErrorInvalidParameter;
    // The child's chdir failure would otherwise only show as an exit code of 127.
    if (!options.workingDir.empty() && !isFolder(options.workingDir))
        return kErrorDirectory;

    SpawnAttrs sa;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    // Blocked and ignored signals would otherwise pass to the new program, which might then never
    // react to a SIGTERM; it starts with nothing blocked and default handling.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    if (options.detach) {
        // The new session cuts the child off from our terminal and makes its pid a process group
        // id, which terminateProcessGroup can signal.
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_setflags(&sa.attr, flags);
    if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&sa.actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // File actions run in the order they were added, so stdout is already the output file when
        // stderr is made a copy of it.
        posix_spawn_file_actions_adddup2(&sa.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Added after the output file, so a relative outputFile is resolved from our own working
    // folder and not from the child's.
    if (!options.workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&sa.actions, options.workingDir.c_str());

    const std::vector<char*> args = cStrings(argv);
    const std::vector<char*> env = cStrings(options.environment);
    char* const* envp = options.environment.empty() ? environ : env.data();
    // Only a name without a slash is looked up in PATH; one with a slash is taken as a path.
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, argv[0].c_str(), &sa.actions, &sa.attr, args.data(), envp)
                          : ::posix_spawn(&pid, argv[0].c_str(), &sa.actions, &sa.attr, args.data(), envp);
    if (rc != 0) {
        pid = -1;
        return spawnError(rc);
    }
    if (options.detach) {
        const pid_t child = pid;
        // Without a waitpid the ended child would stay a zombie for as long as we run. The pid is
        // captured by value because the thread outlives this call.
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return kErrorSuccess;
}

uint32_t waitProcess(pid_t pid, uint32_t timeoutMs, ProcessExit& exit)
{
    if (pid <= 0)
        return kErrorInvalidParameter;
    // waitpid has no time-out, so a finite wait first polls a pidfd, which turns readable when the
    // process ends. On time-out nothing is reaped, and the caller can wait again.
    if (timeoutMs != kInfinite) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return errnoToWin32(errno);
        pollfd p{pidfd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int ready;
        for (;;) {
            // Worked out anew each round, so interruptions do not lengthen the wait. Rounding up
            // turns 0.4 ms into 1 ms; rounding down would spin with a zero time-out.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            ready = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
            if (ready == 0 && std::chrono::steady_clock::now() >= deadline)
                break;
        }
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(pidfd);
        if (ready < 0)
            return errnoToWin32(err);
        if (ready == 0)
            return kWaitTimeout;
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0)
        return errno == ECHILD ? kErrorInvalidParameter : errnoToWin32(errno);
    exit.signalled = WIFSIGNALED(status);
    // A child killed by SIGKILL gives signalled true and code 9, while one that exits with 9 gives
    // signalled false and the same code.
    exit.code = exit.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return kErrorSuccess;
}

std::vector<pid_t> findProcessesByName(std::string_view name)
{
    std::string_view bare = name;
    // "svc.exe" thus matches a program called "svc.exe" or "svc", while a name that is just ".exe"
    // stays whole.
    if (bare.size() > 4 && equalFoldedAZ(bare.substr(bare.size() - 4), ".exe"))
        bare.remove_suffix(4);
    std::vector<pid_t> out;
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc)
        return out;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string program = programNameOf(std::string("/proc/") + entry->d_name);
        if (!program.empty() && (equalFoldedAZ(program, name) || equalFoldedAZ(program, bare)))
            out.push_back(static_cast<pid_t>(pid));
    }
    return out;
}

uint32_t processImagePath(pid_t pid, std::string& path)
{
    path.clear();
    if (pid <= 0)
        return kErrorInvalidParameter;
    return imagePathOf("/proc/" + std::to_string(pid), path);
}

uint32_t processOwner(pid_t pid, uid_t& uid)
{
    if (pid <= 0)
        return kErrorInvalidParameter;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return errno == ENOENT ? kErrorFileNotFound : errnoToWin32(errno);
    uid = st.st_uid;
    return kErrorSuccess;
}

uint32_t terminateProcess(pid_t pid, int signal)
{
    // kill reads 0 as our own process group and negative numbers as other groups or everything we
    // may signal; 1 is init.
    if (pid <= 1)
        return kErrorInvalidParameter;
    return ::kill(pid, signal) == 0 ? kErrorSuccess : errnoToWin32(errno);
}

uint32_t terminateProcessGroup(pid_t pgid, int signal)
{
    // Negated, 1 would become -1, which addresses every process we may signal, and 0 would mean
    // our own group.
    if (pgid <= 1)
        return kErrorInvalidParameter;
    return ::kill(-pgid, signal) == 0 ? kErrorSuccess : errnoToWin32(errno);
}

} // namespace platform
