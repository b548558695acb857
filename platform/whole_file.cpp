/*
 * Loads a file into memory under a byte limit, and replaces a file's content by way of a temporary
 * file and a rename. A replace runs in a fixed order: create the temporary, set its mode, write
 * two halves, sync, close, rename, then sync the folder. A failure between creation and rename
 * unlinks the temporary, so path keeps its old content. The replace also uses the reader, to learn
 * the umask, and asks one process-wide test hook between its steps.
 */
#include "platform/whole_file.h"

#include "platform/win_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {

namespace {

std::function<int(ReplaceStage)>& faultHook()
{
    static std::function<int(ReplaceStage)> hook;
    return hook;
}

int stageFault(ReplaceStage stage)
{
    const auto& hook = faultHook();
    return hook ? hook(stage) : 0;
}

bool writeAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A bare name gives "." and "/x" gives "/". The temporary file must sit in this folder because
// rename cannot cross file systems.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// umask() can only be read by setting it, which races with other threads creating files.
mode_t currentUmask()
{
    std::string status;
    if (readWholeFile("/proc/self/status", 1 << 20, status) == 0) {
        // The value starts 8 characters on: seven for the match and one for the tab. It is octal,
        // so "0022" reads as 022.
        const auto at = status.find("\nUmask:");
        if (at != std::string::npos)
            return static_cast<mode_t>(std::stoul(status.substr(at + 8), nullptr, 8));
    }
    return 022;
}

} // namespace

void setReplaceFaultForTest(std::function<int(ReplaceStage)> hook)
{
    faultHook() = std::move(hook);
}

uint32_t readWholeFile(const std::string& path, uint64_t maxBytes, std::string& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoToWin32ForPath(errno, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the cause is kept first.
        const int err = errno;
        ::close(fd);
        return errnoToWin32(err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kErrorAccessDenied;
    }
    // Files in /proc report size 0 and pass here whatever they hold, so the loop below has to
    // count bytes as well.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return kErrorFileTooLarge;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return errnoToWin32(err);
        }
        if (r == 0)
            break;
        if (data.size() + static_cast<std::size_t>(r) > maxBytes) { // grew while we read
            ::close(fd);
            return kErrorFileTooLarge;
        }
        data.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    out = std::move(data);
    return kErrorSuccess;
}

uint32_t replaceFileAtomically(const std::string& path, std::string_view data)
{
    const std::string folder = folderOf(path);
    const std::string base = path.substr(path.rfind('/') + 1);
    if (base.empty())
        return kErrorInvalidName;
    std::string temp = folder + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errnoToWin32ForPath(errno, path);

    int err = 0;
    const auto fail = [&](int e) {
        ::close(fd);
        ::unlink(temp.c_str());
        return errnoToWin32ForPath(e, path);
    };

    mode_t mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // fchmod ignores the umask, so it is taken off by hand: umask 027 gives 0640.
        mode = 0644 & ~currentUmask();
    }
    if (::fchmod(fd, mode) != 0)
        return fail(errno);

    // Two writes let the PartWritten stage see a partly filled file: 5 bytes go as 2 and then 3.
    const std::size_t half = data.size() / 2;
    if (!writeAll(fd, data.data(), half))
        return fail(errno);
    if ((err = stageFault(ReplaceStage::PartWritten)) != 0)
        return fail(err);
    if (!writeAll(fd, data.data() + half, data.size() - half))
        return fail(errno);
    if ((err = stageFault(ReplaceStage::Written)) != 0)
        return fail(err);
    if (::fsync(fd) != 0)
        return fail(errno);
    // On Linux the descriptor is released even when close reports an error, so this branch avoids
    // fail, which would close it again.
    if (::close(fd) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return errnoToWin32ForPath(err, path);
    }
    err = stageFault(ReplaceStage::BeforeRename);
    // A fault from the hook skips the rename. If err is still 0 inside, rename itself failed, and
    // errno is read before unlink can change it.
    if (err != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (err == 0)
            err = errno;
        ::unlink(temp.c_str());
        return errnoToWin32ForPath(err, path);
    }
    // The rename is durable only once the folder's entry is on disk.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return kErrorSuccess;
}

} // namespace platform
