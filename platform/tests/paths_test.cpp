#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

TEST(Paths, ProgramIsTheRunningExecutable)
{
    const std::string path = programPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(programDir() + "/" + programName(), path);
}

TEST(Paths, DataDirFollowsEnvironment)
{
    ::unsetenv("KX_DATA_DIR");
    EXPECT_EQ(dataDir(), programDir());
    ::setenv("KX_DATA_DIR", "/tmp/kx-data//", 1);
    EXPECT_EQ(dataDir(), "/tmp/kx-data");
    ::setenv("KX_DATA_DIR", "", 1);
    EXPECT_EQ(dataDir(), programDir());
    ::unsetenv("KX_DATA_DIR");
}

TEST(Paths, LibraryDirFindsTheObjectHoldingAnAddress)
{
    // Code of this program, even after leaving the folder it was started from.
    const fs::path before = fs::current_path();
    fs::current_path("/");
    EXPECT_EQ(libraryDir(reinterpret_cast<const void*>(&programDir)), programDir());
    fs::current_path(before);
    // Code of a shared library.
    const std::string libc = libraryDir(reinterpret_cast<const void*>(&::strlen));
    ASSERT_FALSE(libc.empty());
    EXPECT_TRUE(fs::exists(fs::path(libc) / "libc.so.6")) << libc;
    int onStack = 0;
    EXPECT_EQ(libraryDir(&onStack), "");
}

TEST(Paths, JoinPath)
{
    const struct {
        const char *a, *b, *out;
    } cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a//", "/b", "/b"}, {"/", "b", "/b"},
        {"", "b", "b"},      {"a", "", "a/"},      {"a", "b/c", "a/b/c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.a, c.b), c.out) << c.a << " + " << c.b;
}

} // namespace
