/*
 * Runs readWholeFile and replaceFileAtomically on real files in a fresh folder per test; both
 * return 0 or a Win32 code. The read cases cover the size limit and paths that cannot be read, the
 * replace cases the file mode and what becomes of a symlink and its target.
 */
#include "platform/whole_file.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;
using platform_test::readFile;
using platform_test::TestDir;
using platform_test::writeFile;

TEST(WholeFile, ReadIsBoundedAndReportsWin32Codes)
{
    TestDir dir;
    const std::string file = dir.file("f.bin");
    writeFile(file, std::string(100, 'x'));
    std::string out = "stale";
    EXPECT_EQ(readWholeFile(file, 100, out), 0u);
    EXPECT_EQ(out, std::string(100, 'x'));
    // The limit is inclusive: the same 100 bytes pass with a limit of 100 and fail with 99, and
    // the failure empties out.
    EXPECT_EQ(readWholeFile(file, 99, out), kErrorFileTooLarge);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(readWholeFile(dir.file("none"), 100, out), kErrorFileNotFound);
    EXPECT_EQ(readWholeFile(dir.file("none/x"), 100, out), kErrorPathNotFound);
    EXPECT_EQ(readWholeFile(dir.path(), 100, out), kErrorAccessDenied);
}

TEST(WholeFile, ReplaceKeepsModeAndNeverWritesThroughSymlink)
{
    TestDir dir;
    const std::string file = dir.file("f.txt");
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(replaceFileAtomically(file, "new content"), 0u);
    EXPECT_EQ(readFile(file), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string target = dir.file("target.txt");
    const std::string link = dir.file("link.txt");
    writeFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(replaceFileAtomically(link, "replaced"), 0u);
    EXPECT_EQ(readFile(target), "keep");
    // lstat looks at the name itself; stat would follow a surviving link and report its regular
    // target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    EXPECT_EQ(replaceFileAtomically(dir.file("no/f"), "x"), kErrorPathNotFound);
}

} // namespace
