/*
 * Translates errno values and getaddrinfo results into Win32 and Winsock codes, and turns such
 * codes into message text. File callers go through errnoToWin32ForPath, which settles the cases
 * that depend on the path or the kind of call and leaves the rest to the plain errno table. Socket
 * errors have a table of their own, because the same errno needs a different code there, and name
 * lookups fall back on that table for system errors. The text lookup is a separate step over a
 * constant array whose order is checked at compile time. Nothing here keeps state between calls.
 */
#include "platform/win_error.h"

#include <cerrno>
#include <netdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {

// Several errno values share one code, so the result cannot be turned back into the errno it came
// from. The value comes in as an argument and the global errno is not read, which lets callers
// save it before cleanup calls that may change it.
uint32_t errnoToWin32(int err)
{
    switch (err) {
    case 0: return kErrorSuccess;
    // This is the answer when only the last name is missing. errnoToWin32ForPath catches a missing
    // parent before it gets here, so a caller that has a path should use that function instead.
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOMEM: return kErrorOutOfMemory;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    // The general answer for a name that is taken. A create-new file open needs kErrorFileExists
    // instead, which errnoToWin32ForPath chooses before calling this function.
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorFilenameExceedRange;
    case EXDEV: return kErrorNotSameDevice;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EINVAL: return kErrorInvalidParameter;
    case ELOOP: return kErrorCantResolveFilename;
    case EIO: return kErrorIoDevice;
    case EBADF: return kErrorInvalidHandle;
    case EFBIG: return kErrorFileTooLarge;
    case EILSEQ: return kErrorNoUnicodeTranslation;
    case ECANCELED: return kErrorCancelled;
    case ESRCH: return kErrorInvalidParameter; // no such process, as an open of a gone process reports it
    case ETIMEDOUT: return kErrorTimeout;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kErrorNotReady;
    case EPIPE: return kErrorBrokenPipe;
    case ENOEXEC: return kErrorBadExeFormat;
    case EOVERFLOW: return kErrorArithmeticOverflow;
    case ENOSYS:
    // On Linux ENOTSUP has the same value as EOPNOTSUPP, so it is covered here, and a case of its
    // own would be a duplicate label.
    case EOPNOTSUPP: return kErrorNotSupported;
    // Any errno without a case, EINTR and EAGAIN among them, still yields a failure code, so an
    // unlisted error is not mistaken for success.
    default: return kErrorGenFailure;
    }
}

namespace {

// Tells whether a missing file is due to its folder. It cuts the last component off the text of
// the path and stats what is left. For "/a/b/" the trailing slash is dropped (end = 4), the search
// back from index 3 finds the slash at 2, and the parent is "/a". The check runs after the call
// that failed, so it sees the file system as it is now, which another process may have changed in
// between.
bool parentMissing(const std::string& path)
{
    // Trailing slashes have to go first: otherwise the last slash of "/a/b/" would make "/a/b",
    // the missing item itself, look like the parent.
    std::string::size_type end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    // The search starts at the last character of the final component. When end is 0 the path was
    // empty or all slashes; position 0 then only avoids the wrap-around of end - 1, and the next
    // test returns false.
    const auto slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos || end == 0)
        return false; // relative name in the current folder, or the root itself
    // For "/b" the slash is at 0 and substr would give an empty string, for which stat fails with
    // ENOENT, so the root would seem to be missing.
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st {};
    // Other failures, such as EACCES on the way to the parent, do not prove that it is missing, so
    // the caller keeps the plain file-not-found code.
    if (::stat(parent.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    // A parent that exists but is a regular file cannot hold the name, so it counts as missing
    // too. stat follows symlinks, so a link to a folder passes as a folder.
    return !S_ISDIR(st.st_mode);
}

} // namespace

// Refines two errno values that Win32 splits in two, and hands everything else to errnoToWin32.
// The path is looked at only for ENOENT, so other errors cost no extra system call. That stat may
// change the global errno, but err is a copy and stays as it was.
uint32_t errnoToWin32ForPath(int err, const std::string& path, bool createNewFile)
{
    if (err == ENOENT && parentMissing(path))
        return kErrorPathNotFound;
    // Win32 reports a create-new open of an existing file as "The file exists.", but other
    // clashes, such as creating a folder that is there, as "already exists". The errno is the same
    // for both, so the caller has to say which it was.
    if (err == EEXIST && createNewFile)
        return kErrorFileExists;
    return errnoToWin32(err);
}

// For errors of socket calls. It differs from errnoToWin32 on purpose: ETIMEDOUT, EINVAL, EACCES
// and EPIPE, for example, become Winsock codes here, so the two functions cannot stand in for each
// other.
uint32_t errnoToWinsock(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return kWsaeIntr;
    case EBADF: return kWsaeBadf;
    case EACCES:
    case EPERM: return kWsaeAcces;
    case EFAULT: return kWsaeFault;
    case EINVAL: return kWsaeInval;
    case EMFILE:
    case ENFILE: return kWsaeMfile;
    // A second case for EWOULDBLOCK would therefore be a duplicate label and not compile.
    case EAGAIN: return kWsaeWouldBlock; // EWOULDBLOCK is the same value on Linux
    case EINPROGRESS: return kWsaeInProgress;
    case EALREADY: return kWsaeAlready;
    case ENOTSOCK: return kWsaeNotSock;
    case EDESTADDRREQ: return kWsaeDestAddrReq;
    case EMSGSIZE: return kWsaeMsgSize;
    case EPROTOTYPE: return kWsaeProtoType;
    case ENOPROTOOPT: return kWsaeNoProtoOpt;
    case EPROTONOSUPPORT: return kWsaeProtoNoSupport;
    case ESOCKTNOSUPPORT: return kWsaeSocktNoSupport;
    case EOPNOTSUPP: return kWsaeOpNotSupp;
    case EPFNOSUPPORT: return kWsaePfNoSupport;
    case EAFNOSUPPORT: return kWsaeAfNoSupport;
    case EADDRINUSE: return kWsaeAddrInUse;
    case EADDRNOTAVAIL: return kWsaeAddrNotAvail;
    case ENETDOWN: return kWsaeNetDown;
    case ENETUNREACH: return kWsaeNetUnreach;
    case ENETRESET: return kWsaeNetReset;
    case ECONNABORTED: return kWsaeConnAborted;
    case ECONNRESET: return kWsaeConnReset;
    case ENOBUFS:
    case ENOMEM: return kWsaeNoBufs;
    case EISCONN: return kWsaeIsConn;
    case ENOTCONN: return kWsaeNotConn;
    // Writing after the local side was shut down gives EPIPE on Linux, which Winsock callers
    // expect to see as a shutdown error.
    case EPIPE:
    case ESHUTDOWN: return kWsaeShutdown;
    case ETOOMANYREFS: return kWsaeTooManyRefs;
    case ETIMEDOUT: return kWsaeTimedOut;
    case ECONNREFUSED: return kWsaeConnRefused;
    case ELOOP: return kWsaeLoop;
    case ENAMETOOLONG: return kWsaeNameTooLong;
    case EHOSTDOWN: return kWsaeHostDown;
    case EHOSTUNREACH: return kWsaeHostUnreach;
    // Values that are not socket errors, such as ENOENT, end here as a generic failure.
    default: return kWsaSysCallFailure;
    }
}

// gaiResult is the return value of getaddrinfo, which has its own numbering apart from errno. err
// is looked at only for EAI_SYSTEM, the one result that leaves the cause in errno, so the caller
// has to save errno straight after the lookup.
uint32_t gaiToWinsock(int gaiResult, int err)
{
    switch (gaiResult) {
    case 0: return 0;
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    // Some C library headers define this name only when extensions are enabled, hence the guard.
    // Without it, the value falls to the default.
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_FAMILY: return kWsaeAfNoSupport;
    case EAI_SOCKTYPE: return kWsaeSocktNoSupport;
    case EAI_SERVICE: return kWsaTypeNotFound;
    case EAI_BADFLAGS: return kWsaeInval;
    // This result is a plain Win32 code among Winsock ones. winErrorText searches both ranges in
    // one table, so its text is found as usual.
    case EAI_MEMORY: return kErrorNotEnoughMemory;
    // errnoToWinsock(0) returns 0, which would report a failed lookup as success, so an err of 0
    // gets a failure code here.
    case EAI_SYSTEM: return err == 0 ? kWsaSysCallFailure : errnoToWinsock(err);
    default: return kWsaNoRecovery;
    }
}

namespace {

// Sorted by code, for a binary search.
constexpr std::pair<uint32_t, const char*> kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {9, "The storage control block address is invalid."},
    {10, "The environment is incorrect."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {534, "Arithmetic result exceeded 32 bits."},
    {997, "Overlapped I/O operation is in progress."},
    {1056, "An instance of the service is already running."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1065, "The database specified does not exist."},
    {1070, "After starting, the service hung in a start-pending state."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1307, "This security ID may not be assigned as the owner of this object."},
    {1413, "Invalid index."},
    {1460, "This operation returned because the timeout period expired."},
    {1805, "The environment specified is invalid."},
    {1921, "The name of the file cannot be resolved by the system."},
    {4306, "The library, drive, or media pool is empty."},
    {4313, "Unable to read from or write to the database."},
    {5023, "The group or resource is not in the correct state to perform the requested operation."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "The file handle supplied is not valid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10037, "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {10040, "A message sent on a datagram socket was larger than the internal message buffer or some other "
            "network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041, "A protocol was specified in the socket function call that does not support the semantics of the "
            "socket type requested."},
    {10042, "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
    {10043, "The requested protocol has not been configured into the system, or no implementation for it exists."},
    {10044, "The support for the specified socket type does not exist in this address family."},
    {10045, "The attempted operation is not supported for the type of object referenced."},
    {10046, "The protocol family has not been configured into the system or no implementation for it exists."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10052, "The connection has been broken due to keep-alive activity detecting a failure while the operation "
            "was in progress."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055, "An operation on a socket could not be performed because the system lacked sufficient buffer space "
            "or because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057, "A request to send or receive data was disallowed because the socket is not connected and (when "
            "sending on a datagram socket using a sendto call) no address was supplied."},
    {10058, "A request to send or receive data was disallowed because the socket had already been shut down in "
            "that direction with a previous shutdown call."},
    {10059, "Too many references to some kernel object."},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period of "
            "time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10062, "Cannot translate name."},
    {10063, "Name component or name was too long."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10107, "A system call that should never fail has failed."},
    {10109, "The specified class was not found."},
    {11001, "No such host is known."},
    {11002, "This is usually a temporary error during hostname resolution and means that the local server did "
            "not receive a response from an authoritative server."},
    {11003, "A non-recoverable error occurred during a database lookup."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
};

// Compares each entry with the one before it. The test is >=, so a code listed twice fails as well
// as one out of order.
constexpr bool sortedByCode()
{
    for (std::size_t i = 1; i < std::size(kTexts); ++i)
        if (kTexts[i - 1].first >= kTexts[i].first)
            return false;
    return true;
}
// A misplaced entry would make the binary search miss codes that are in the table, so it stops the
// build instead.
static_assert(sortedByCode(), "error texts must stay sorted by code");

} // namespace

// Gives an empty string for a code that has no entry, so callers must be ready for that. Code 0
// does have a text. Texts are returned as stored: the "%1" in the one for 193 is not filled in.
std::string winErrorText(uint32_t code)
{
    const auto* begin = std::begin(kTexts);
    const auto* end = std::end(kTexts);
    // Finds the first entry whose code is not below the wanted one: 5 lands on its own entry, 7
    // lands on 8, and 20000 runs to the end.
    const auto* it = std::lower_bound(begin, end, code,
                                      [](const auto& entry, uint32_t c) { return entry.first < c; });
    // The end test must come first, as there is no entry to read there. The second test rejects a
    // neighbour, such as 8 when 7 was asked for.
    if (it == end || it->first != code)
        return {};
    // System messages from FormatMessage end in a line break, and so do these; a caller that puts
    // the text inside a line has to trim it.
    return std::string(it->second) + "\r\n";
}

} // namespace platform
