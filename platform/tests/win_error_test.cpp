/*
 * Pins the codes that errno values, getaddrinfo results and path failures turn into, and the texts
 * that belong to them. The two tables give the codes as plain numbers, so they do not depend on
 * the constants of the header. The path cases need a real folder, because there the answer depends
 * on what exists on disk.
 */
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <netdb.h>

namespace {

using namespace platform;

// Several errno values share a code, so the mapping cannot be reversed: EACCES and EPERM both give
// 5, ENOSPC and EDQUOT both 112.
TEST(WinError, ErrnoMapsToWin32Codes)
{
    const struct {
        int err;
        uint32_t code;
    } cases[] = {
        {0, 0},         {ENOENT, 2},      {ENOTDIR, 3},   {EACCES, 5},   {EPERM, 5},
        {EROFS, 19},    {EMFILE, 4},      {ENFILE, 4},    {ENOMEM, 14},  {ENOSPC, 112},
        {EDQUOT, 112},  {EEXIST, 183},    {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EXDEV, 17},
        {EBUSY, 32},    {ETXTBSY, 32},    {EINVAL, 87},   {ELOOP, 1921}, {EIO, 1117},
        {EILSEQ, 1113}, {ECANCELED, 1223},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errnoToWin32(c.err), c.code) << "errno " << c.err;
}

TEST(WinError, UnmappedErrnoNeverReadsAsSuccess)
{
    // A result of 0 means success, so an errno without a mapping still needs a nonzero code.
    EXPECT_EQ(errnoToWin32(EDOM), kErrorGenFailure);
    EXPECT_EQ(errnoToWinsock(EDOM), kWsaSysCallFailure);
    EXPECT_EQ(errnoToWin32(123456), kErrorGenFailure);
}

TEST(WinError, PathRefinesMissingParentAndCreateNew)
{
    namespace fs = std::filesystem;
    platform_test::TestDir tmp;
    const fs::path dir = tmp.path();
    // The name refers to the folder: only the parent exists, and the file is never created, even
    // for the EEXIST cases below.
    const std::string existingParent = (dir / "missing.txt").string();
    const std::string missingParent = (dir / "nodir" / "missing.txt").string();

    EXPECT_EQ(errnoToWin32ForPath(ENOENT, existingParent), kErrorFileNotFound);
    // Same errno as the line before; the missing folder "nodir" alone turns file not found into
    // path not found.
    EXPECT_EQ(errnoToWin32ForPath(ENOENT, missingParent), kErrorPathNotFound);
    EXPECT_EQ(errnoToWin32ForPath(ENOENT, missingParent + "/"), kErrorPathNotFound);
    EXPECT_EQ(errnoToWin32ForPath(ENOENT, "relative-name"), kErrorFileNotFound);
    // The third argument marks a create-new call, which reports EEXIST with a different code from
    // the call without it.
    EXPECT_EQ(errnoToWin32ForPath(EEXIST, existingParent, true), kErrorFileExists);
    EXPECT_EQ(errnoToWin32ForPath(EEXIST, existingParent), kErrorAlreadyExists);
    EXPECT_EQ(errnoToWin32ForPath(EACCES, existingParent), kErrorAccessDenied);
}

TEST(WinError, SocketErrnoMapsToWinsockCodes)
{
    const struct {
        int err;
        uint32_t code;
    } cases[] = {
        {0, 0},           {ECONNRESET, 10054}, {ECONNABORTED, 10053}, {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061}, {EPIPE, 10058}, {ENOTCONN, 10057},   {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051}, {EAGAIN, 10035}, {EINPROGRESS, 10036}, {EADDRINUSE, 10048},
        {EINTR, 10004},   {EMSGSIZE, 10040},   {ENOBUFS, 10055},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errnoToWinsock(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(gaiToWinsock(EAI_NONAME, 0), kWsaHostNotFound);
    EXPECT_EQ(gaiToWinsock(EAI_AGAIN, 0), kWsaTryAgain);
    // EAI_SYSTEM says that the cause is in errno, so here the second argument decides the code.
    EXPECT_EQ(gaiToWinsock(EAI_SYSTEM, ECONNREFUSED), kWsaeConnRefused);
}

TEST(WinError, TextsLookLikeTheSystemFormatter)
{
    EXPECT_EQ(winErrorText(2), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(winErrorText(10061), "No connection could be made because the target machine actively refused it.\r\n");
    // The "%1" stays in the text, as the function takes only a code and has nothing to insert.
    EXPECT_EQ(winErrorText(193), "%1 is not a valid Win32 application.\r\n");
    EXPECT_EQ(winErrorText(7), "");
    EXPECT_EQ(winErrorText(0xFFFFFFFF), "");
    // Every code the system reports or maps to has a text.
    for (uint32_t code : {0u, 2u, 3u, 4u, 5u, 13u, 14u, 17u, 19u, 21u, 31u, 32u, 80u, 87u, 110u, 112u,
                          122u, 123u, 145u, 183u, 206u, 267u, 1056u, 1060u, 1061u, 1062u, 1070u, 1072u,
                          1113u, 1117u, 1223u, 1307u, 1413u, 1460u, 1921u, 4306u, 4313u, 5023u, 10051u,
                          10053u, 10054u, 10057u, 10058u, 10060u, 10065u, 10107u, 11001u})
        EXPECT_FALSE(winErrorText(code).empty()) << code;
}

} // namespace
