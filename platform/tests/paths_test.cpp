/*
 * Checks how the platform code finds its folders: the program's own, the data folder, that of a
 * loaded library, the XDG folders with the service store below them, and the owner-only runtime
 * folder. Environment variables steer several of these, so the tests set them, ask again at once,
 * and unset or restore them at the end. Variables and the working folder belong to the whole
 * process and would otherwise leak into later tests.
 */
#include "platform/paths.h"
#include "platform/service_store.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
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
    // Trailing slashes are cut. An empty variable, tried next, counts as unset and leads back to
    // the program's folder.
    EXPECT_EQ(dataDir(), "/tmp/kx-data");
    ::setenv("KX_DATA_DIR", "", 1);
    EXPECT_EQ(dataDir(), programDir());
    ::unsetenv("KX_DATA_DIR");
}

TEST(Paths, LibraryDirFindsTheObjectHoldingAnAddress)
{
    // Code of this program, even after leaving the folder it was started from.
    const fs::path before = fs::current_path();
    // From another working folder, a program path remembered relative to the starting folder would
    // lead nowhere.
    fs::current_path("/");
    EXPECT_EQ(libraryDir(reinterpret_cast<const void*>(&programDir)), programDir());
    fs::current_path(before);
    // Code of a shared library.
    const std::string libc = libraryDir(reinterpret_cast<const void*>(&::strlen));
    ASSERT_FALSE(libc.empty());
    EXPECT_TRUE(fs::exists(fs::path(libc) / "libc.so.6")) << libc;
    // A stack address belongs to no loaded object, so the answer is an empty string.
    int onStack = 0;
    EXPECT_EQ(libraryDir(&onStack), "");
}

TEST(Paths, JoinPath)
{
    // An absolute second part replaces the first, an empty first part adds no slash, and an empty
    // second part leaves a trailing one.
    const struct {
        const char *a, *b, *out;
    } cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a//", "/b", "/b"}, {"/", "b", "/b"},
        {"", "b", "b"},      {"a", "", "a/"},      {"a", "b/c", "a/b/c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.a, c.b), c.out) << c.a << " + " << c.b;
}

// A desktop user's service store lies in that user's XDG state folder; only root's in the system
// folder, which nobody else may write (the service's registration failed there with 5).
TEST(Paths, XdgBaseDirsAndTheServiceStoreOfAUser)
{
    // Values are copied into strings because a later setenv or unsetenv may invalidate what getenv
    // returned. The flag keeps unset apart from empty.
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"HOME", "", false}, {"XDG_STATE_HOME", "", false}, {ServiceStore::kRootEnv, "", false}};
    for (auto& v : saved)
        if (const char* now = std::getenv(v.name)) {
            v.value = now;
            v.set = true;
        }
    // A filled root variable wins for users and root alike; an empty one counts as unset. Relative
    // folders are ignored: HOME=/home/k with XDG_STATE_HOME=relative gives /home/k/.local/state,
    // while HOME=relative alone gives no base at all, and the user ends up with the default root.
    const struct {
        const char *home, *state, *root;  // null: unset
        std::string xdg, asUser, asRoot;
    } cases[] = {
        {"/home/k", nullptr, nullptr, "/home/k/.local/state", "/home/k/.local/state/kestrix/services",
         ServiceStore::kDefaultRoot},
        {"/home/k", "/var/st/", nullptr, "/var/st/", "/var/st/kestrix/services", ServiceStore::kDefaultRoot},
        {"/home/k", "relative", nullptr, "/home/k/.local/state", "/home/k/.local/state/kestrix/services",
         ServiceStore::kDefaultRoot},
        {nullptr, nullptr, nullptr, "", ServiceStore::kDefaultRoot, ServiceStore::kDefaultRoot},
        {"relative", nullptr, nullptr, "", ServiceStore::kDefaultRoot, ServiceStore::kDefaultRoot},
        {"/home/k", "/var/st", "/srv/store", "/var/st", "/srv/store", "/srv/store"},
        {"/home/k", nullptr, "", "/home/k/.local/state", "/home/k/.local/state/kestrix/services",
         ServiceStore::kDefaultRoot},
    };
    const auto put = [](const char* name, const char* value) {
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    for (const auto& c : cases) {
        put("HOME", c.home);
        put("XDG_STATE_HOME", c.state);
        put(ServiceStore::kRootEnv, c.root);
        SCOPED_TRACE(std::string(c.home ? c.home : "-") + " " + (c.state ? c.state : "-") + " " + (c.root ? c.root : "-"));
        EXPECT_EQ(xdgBaseDir("XDG_STATE_HOME", ".local/state"), c.xdg);
        EXPECT_EQ(ServiceStore::defaultRoot(false), c.asUser);
        EXPECT_EQ(ServiceStore::defaultRoot(true), c.asRoot);
    }
    for (const auto& v : saved)
        put(v.name, v.set ? v.value.c_str() : nullptr);
}

} // namespace

namespace {

using namespace platform;

TEST(Paths, RuntimeDirIsOwnerOnly)
{
    platform_test::TestDir dir;
    const std::string runtime = dir.file("run");
    ::setenv("XDG_RUNTIME_DIR", (runtime + "/").c_str(), 1);
    std::string out;
    // The folder is expected to come into being here, with mode 0700, and its path to lose the
    // trailing slash.
    ASSERT_EQ(runtimeDir(out), 0u);
    EXPECT_EQ(out, runtime);
    struct stat st {};
    ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::unsetenv("XDG_RUNTIME_DIR");

    // An existing folder loses group and other rights.
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // mkdir applies the umask, so only chmod makes sure that the folder really starts out open to
    // others.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(ensureOwnerOnlyDir(open), 0u);
    ASSERT_EQ(::lstat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A symlink planted in its place, or a file, is refused and left alone.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
    EXPECT_EQ(ensureOwnerOnlyDir(link), kErrorAccessDenied);
    platform_test::writeFile(dir.file("file"), "x");
    EXPECT_EQ(ensureOwnerOnlyDir(dir.file("file")), kErrorAccessDenied);
    // A missing parent is reported, not created.
    EXPECT_EQ(ensureOwnerOnlyDir(dir.file("no/such")), kErrorPathNotFound);

    // Another user's folder (only root can make one here).
    if (::geteuid() == 0) {
        const std::string foreign = dir.file("foreign");
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(ensureOwnerOnlyDir(foreign), kErrorAccessDenied);
    }
}

} // namespace
