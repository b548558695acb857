/*
 * Finds folders from /proc, the dynamic linker and the environment, and prepares the private
 * runtime folder. The lookups return an empty string when they find nothing, while runtimeDir and
 * ensureOwnerOnlyDir return a Win32 code. Nothing is cached: programDir and programName read
 * /proc/self/exe anew on each call.
 */
#include "platform/paths.h"

#include "platform/win_error.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives "".
std::string dirOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

std::string programPath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long target silently, so a result that fills the whole buffer is treated as
    // truncated.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string programDir()
{
    return dirOf(programPath());
}

std::string programName()
{
    const std::string path = programPath();
    // For an empty path rfind gives npos, and npos + 1 wraps to 0, so the result is an empty
    // string too.
    return path.substr(path.rfind('/') + 1);
}

std::string dataDir()
{
    const char* env = std::getenv("KX_DATA_DIR");
    if (env && *env) {
        std::string dir(env);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        return dir;
    }
    return programDir();
}

std::string libraryDir(const void* addressInLibrary)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(addressInLibrary, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return {};
    // The program itself has an empty link-map name; its dli_fname is only the name it was
    // started by, which may be relative to a folder we have left since.
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        return programDir();
    // Links are resolved, so a library loaded through a symlink gives the folder of the real file.
    // realpath allocates its result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(map->l_name, nullptr), &std::free);
    return real ? dirOf(real.get()) : dirOf(map->l_name);
}

// ("/a//", "b") gives "/a/b", ("/", "b") gives "/b", and ("/a", "") gives "/a/".
std::string joinPath(std::string_view a, std::string_view b)
{
    if (a.empty() || (!b.empty() && b.front() == '/'))
        return std::string(b);
    std::string out(a);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    std::size_t skip = 0;
    while (skip < b.size() && b[skip] == '/')
        ++skip;
    if (out != "/")
        out.push_back('/');
    out.append(b.substr(skip));
    return out;
}

std::string xdgBaseDir(const char* variable, std::string_view underHome)
{
    const char* set = std::getenv(variable);
    if (set && set[0] == '/')
        return set;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return joinPath(home, underHome);
    return {};
}

// An entry that already exists passes the mkdir step and is judged by the checks after it: a
// folder of this user with mode 0755 becomes 0700, while a foreign owner gives 5 before any mode
// is touched.
uint32_t ensureOwnerOnlyDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errnoToWin32ForPath(errno, path);
    // Checked and fixed through one descriptor, so a swap of the entry in between changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? kErrorAccessDenied : errnoToWin32ForPath(errno, path);
    struct stat st {};
    uint32_t rc = kErrorSuccess;
    if (::fstat(fd, &st) != 0)
        rc = errnoToWin32(errno);
    else if (st.st_uid != ::geteuid())
        rc = kErrorAccessDenied;
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
        rc = errnoToWin32(errno);
    ::close(fd);
    return rc;
}

uint32_t runtimeDir(std::string& out)
{
    out.clear();
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        dir = xdg;
    else if (::geteuid() == 0)
        dir = "/run/kestrix";
    else
        dir = "/tmp/kestrix-" + std::to_string(::geteuid());
    // A trailing slash would make open follow a link despite O_NOFOLLOW, so it is cut off before
    // the folder is checked.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const uint32_t rc = ensureOwnerOnlyDir(dir);
    if (rc == kErrorSuccess)
        out = std::move(dir);
    return rc;
}

} // namespace platform
