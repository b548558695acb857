// Win32 and Winsock result codes as this system reports them, and the one place where
// POSIX errno values become those codes.
//
// Contract:
//  - The constants keep the numbers the codes have on Windows; logs, peers and files carry them.
//  - errnoToWin32 / errnoToWinsock map an errno value to a code. 0 maps to 0 (success); an errno
//    without a mapping never maps to 0, so a failure can never read as success:
//    errnoToWin32 gives kErrorGenFailure (31), errnoToWinsock gives kWsaSysCallFailure (10107).
//  - errnoToWin32ForPath refines ENOENT into kErrorPathNotFound when a parent folder of the
//    path is missing (the way a Windows open reports it) and EEXIST into kErrorFileExists for
//    a create-new open of a file (folder creation keeps kErrorAlreadyExists).
//  - winErrorText returns the English message of a code the way the system message formatter
//    gives it (ending with ".\r\n"; inserts such as "%1" left as they are); unknown -> "".
//
// Thread-safety: every function is pure or reads only constant tables; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidBlock = 9;
inline constexpr uint32_t kErrorBadEnvironment = 10;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorOpenFailed = 110;
inline constexpr uint32_t kErrorBufferOverflow = 111;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorFilenameExceedRange = 206;
inline constexpr uint32_t kErrorFileTooLarge = 223;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kWaitTimeout = 258;
// A time-out that never ends (the waits of waitable.h and process.h).
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorArithmeticOverflow = 534;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorDatabaseDoesNotExist = 1065;
inline constexpr uint32_t kErrorServiceStartHang = 1070;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorInvalidOwner = 1307;
inline constexpr uint32_t kErrorInvalidIndex = 1413;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorInvalidEnvironment = 1805;
inline constexpr uint32_t kErrorCantResolveFilename = 1921;
inline constexpr uint32_t kErrorEmpty = 4306;
inline constexpr uint32_t kErrorDatabaseFailure = 4313;
inline constexpr uint32_t kErrorInvalidState = 5023;

inline constexpr uint32_t kWsaeIntr = 10004;
inline constexpr uint32_t kWsaeBadf = 10009;
inline constexpr uint32_t kWsaeAcces = 10013;
inline constexpr uint32_t kWsaeFault = 10014;
inline constexpr uint32_t kWsaeInval = 10022;
inline constexpr uint32_t kWsaeMfile = 10024;
inline constexpr uint32_t kWsaeWouldBlock = 10035;
inline constexpr uint32_t kWsaeInProgress = 10036;
inline constexpr uint32_t kWsaeAlready = 10037;
inline constexpr uint32_t kWsaeNotSock = 10038;
inline constexpr uint32_t kWsaeDestAddrReq = 10039;
inline constexpr uint32_t kWsaeMsgSize = 10040;
inline constexpr uint32_t kWsaeProtoType = 10041;
inline constexpr uint32_t kWsaeNoProtoOpt = 10042;
inline constexpr uint32_t kWsaeProtoNoSupport = 10043;
inline constexpr uint32_t kWsaeSocktNoSupport = 10044;
inline constexpr uint32_t kWsaeOpNotSupp = 10045;
inline constexpr uint32_t kWsaePfNoSupport = 10046;
inline constexpr uint32_t kWsaeAfNoSupport = 10047;
inline constexpr uint32_t kWsaeAddrInUse = 10048;
inline constexpr uint32_t kWsaeAddrNotAvail = 10049;
inline constexpr uint32_t kWsaeNetDown = 10050;
inline constexpr uint32_t kWsaeNetUnreach = 10051;
inline constexpr uint32_t kWsaeNetReset = 10052;
inline constexpr uint32_t kWsaeConnAborted = 10053;
inline constexpr uint32_t kWsaeConnReset = 10054;
inline constexpr uint32_t kWsaeNoBufs = 10055;
inline constexpr uint32_t kWsaeIsConn = 10056;
inline constexpr uint32_t kWsaeNotConn = 10057;
inline constexpr uint32_t kWsaeShutdown = 10058;
inline constexpr uint32_t kWsaeTooManyRefs = 10059;
inline constexpr uint32_t kWsaeTimedOut = 10060;
inline constexpr uint32_t kWsaeConnRefused = 10061;
inline constexpr uint32_t kWsaeLoop = 10062;
inline constexpr uint32_t kWsaeNameTooLong = 10063;
inline constexpr uint32_t kWsaeHostDown = 10064;
inline constexpr uint32_t kWsaeHostUnreach = 10065;
inline constexpr uint32_t kWsaNotInitialised = 10093;
inline constexpr uint32_t kWsaSysCallFailure = 10107;
inline constexpr uint32_t kWsaTypeNotFound = 10109;
inline constexpr uint32_t kWsaHostNotFound = 11001;
inline constexpr uint32_t kWsaTryAgain = 11002;
inline constexpr uint32_t kWsaNoRecovery = 11003;
inline constexpr uint32_t kWsaNoData = 11004;

uint32_t errnoToWin32(int err);
uint32_t errnoToWin32ForPath(int err, const std::string& path, bool createNewFile = false);
uint32_t errnoToWinsock(int err);
// getaddrinfo result (EAI_*) -> Winsock code; EAI_SYSTEM uses the errno it was given.
uint32_t gaiToWinsock(int gaiResult, int err);
std::string winErrorText(uint32_t code);

} // namespace platform
