/*
 * Checks reading and writing ini files by the rules of the Windows profile functions. Reads look
 * for the first matching section and the first matching key in it, and fall back to the caller's
 * default. Writes change one line and must leave the other bytes as they were. Each write goes
 * through a temporary file that is renamed over the old one, so the later tests kill or fail a
 * writer at set stages and run several at once, then check that the file is whole and no update is
 * missing.
 */
#include "platform/ini.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using platform_test::readFile;
using platform_test::TestDir;
using platform_test::writeFile;

// Starts with the UTF-8 byte-order mark and mixes both line ends. Duplicates are deliberate: two
// refreshtype keys and a second [config] show which one a search stops at.
const char* const kSample = "\xEF\xBB\xBF"
                            "orphan=1\r\n"
                            "[Config]\r\n"
                            "; refreshtype=9\r\n"
                            "  RefreshType = 3  \r\n"
                            "refreshtype=4\r\n"
                            "quoted=\"  spaced  \"\r\n"
                            "single='x'\r\n"
                            "mixed=\"x'\r\n"
                            "empty=\r\n"
                            "noequals\r\n"
                            "[ Drives ]\n"
                            "d = /srv/games/d\n"
                            "[config]\r\n"
                            "later=shadowed\r\n";

TEST(Ini, ReadsWithProfileRules)
{
    TestDir dir;
    const std::string file = dir.file("config.ini");
    writeFile(file, kSample);
    const struct {
        const char *section, *key, *def, *expected;
    } cases[] = {
        {"config", "refreshtype", "d", "3"},  // case-insensitive, trimmed, first key wins
        {"CONFIG", "REFRESHTYPE", "d", "3"},
        {"config", "quoted", "d", "  spaced  "}, // quotes stripped after trimming
        {"config", "single", "d", "x"},
        {"config", "mixed", "d", "\"x'"},      // unequal quotes stay
        {"config", "empty", "d", ""},          // present but empty is not the default
        {"config", "noequals", "dflt  ", "dflt"}, // default loses trailing blanks
        {"config", "later", "d", "d"},         // a second [config] is never searched
        {"drives", "D", "d", "/srv/games/d"},  // "\n" line ends, blanks inside brackets
        {"", "orphan", "d", "d"},              // lines before any section belong to none
        {"missing", "x", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getProfileString(c.section, c.key, c.def, file), c.expected) << c.section << "/" << c.key;

    // A file that cannot be read acts like one without the key: the caller gets the default, not
    // an error.
    EXPECT_EQ(getProfileString("config", "x", "fallback", dir.file("nofile.ini")), "fallback");
    EXPECT_EQ(getProfileString("config", "x", "fallback", dir.path()), "fallback"); // a folder
    const auto entries = getProfileSection("CONFIG", file);
    // The six are both refreshtype lines, quoted, single, mixed and empty. The comment, the line
    // without "=" and the second [config] do not count.
    ASSERT_EQ(entries.size(), 6u);
    // Listing keeps the key's spelling and its duplicates, unlike a lookup by key.
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"RefreshType", "3"}));
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"refreshtype", "4"}));
}

TEST(Ini, CutsToBufferSizeInUtf16Units)
{
    TestDir dir;
    const std::string file = dir.file("a.ini");
    // The literal is split before "cd" because c and d are hex digits and would be read as part of
    // the \x80 escape.
    writeFile(file, "[s]\nk=ab\xF0\x9F\x98\x80" "cd\n");
    // The size includes the terminator, so 4 leaves three units: a, b and half of the emoji's
    // surrogate pair. A size of 5 leaves room for both halves.
    EXPECT_EQ(getProfileString("s", "k", "", file, 4), "ab");  // the pair would be cut: dropped whole
    EXPECT_EQ(getProfileString("s", "k", "", file, 5), "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(getProfileString("s", "k", "", file, 100), "ab\xF0\x9F\x98\x80" "cd");
    // The default is cut by the same rule, to three units.
    EXPECT_EQ(getProfileString("s", "none", "default", file, 4), "def");
}

TEST(Ini, IntegerPrefixRules)
{
    // Parsing takes the longest valid prefix and wraps at 32 bits: 4294967297 becomes 1, and its
    // negative becomes 4294967295. Base prefixes count only in lower case, so "0X10" stops after
    // the 0, and a plain leading zero does not mean octal.
    const struct {
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"42", 42},          {"  7", 7},           {"42A94967297", 42}, {"B42", 0},
        {"-1", 4294967295u}, {"+1", 1},            {"4294967296", 0},   {"4294967297", 1},
        {"-4294967297", 4294967295u},              {"0x1F", 31},        {"0x1g", 1},
        {"0b101", 5},        {"0o17", 15},         {"0X10", 0},         {"09", 9},
        {"\"12\"", 12},
    };
    TestDir dir;
    const std::string file = dir.file("int.ini");
    std::string text = "[n]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        text += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
    text += "empty=\nquotedempty=\"\"\n";
    writeFile(file, text);
    // The default 99 is not among the expected values, so a wrong fallback cannot pass unnoticed.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(getProfileInt("n", "k" + std::to_string(i), 99, file), cases[i].expected) << cases[i].value;
    // An empty value gives the default, whereas text without leading digits, such as "B42", gives
    // 0.
    EXPECT_EQ(getProfileInt("n", "empty", 99, file), 99u);
    EXPECT_EQ(getProfileInt("n", "quotedempty", 99, file), 99u);
    // A negative default comes back wrapped, here as 4294967291.
    EXPECT_EQ(getProfileInt("n", "missing", -5, file), static_cast<uint32_t>(-5));
    EXPECT_EQ(getProfileInt("n", "k0", 99, dir.file("nofile.ini")), 99u);
}

TEST(Ini, WritesKeepEveryOtherByte)
{
    TestDir dir;
    const std::string file = dir.file("w.ini");
    // The last line has no line end, so adding a key to [other] must first finish that line.
    writeFile(file, "\xEF\xBB\xBF; head\r\n[Config]\r\n  Status = 1 ; old\r\nstatus=2\r\n\r\n; tail\r\n[other]\r\nx=1");

    ASSERT_EQ(writeProfileString("config", "STATUS", "0", file), 0u);
    ASSERT_EQ(writeProfileString("config", "added", "a b", file), 0u);
    ASSERT_EQ(writeProfileString("other", "y", "2", file), 0u);
    ASSERT_EQ(writeProfileString("new", "z", "3", file), 0u);
    // The changed line keeps its indent and key spelling but loses the old text after "=",
    // including "; old". The added key goes after the section's last entry, before the blank line
    // and the comment.
    EXPECT_EQ(readFile(file), "\xEF\xBB\xBF; head\r\n[Config]\r\n  Status=0\r\nstatus=2\r\nadded=a b\r\n\r\n; tail\r\n"
                              "[other]\r\nx=1\r\ny=2\r\n[new]\r\nz=3\r\n");
    EXPECT_EQ(getProfileString("CONFIG", "status", "", file), "0");

    ASSERT_EQ(deleteProfileKey("config", "status", file), 0u);
    EXPECT_EQ(getProfileString("config", "status", "gone", file), "2"); // the second one is now first
    // Deleting a key that is not there counts as success.
    ASSERT_EQ(deleteProfileKey("config", "nothing", file), 0u);

    // A new file with "\r\n" line ends; a "\n" file keeps its style.
    const std::string fresh = dir.file("fresh.ini");
    ASSERT_EQ(writeProfileString("config", "writever", "12", fresh), 0u);
    EXPECT_EQ(readFile(fresh), "[config]\r\nwritever=12\r\n");
    const std::string unix = dir.file("unix.ini");
    writeFile(unix, "[drives]\n");
    ASSERT_EQ(writeProfileString("drives", "D", "/srv/d", unix), 0u);
    EXPECT_EQ(readFile(unix), "[drives]\nD=/srv/d\n");

    // The write creates a missing file but not a missing folder.
    EXPECT_EQ(writeProfileString("config", "k", "v", dir.file("nodir/x.ini")), kErrorPathNotFound);
}

TEST(Ini, RefusesTextThatWouldAddLines)
{
    TestDir dir;
    const std::string file = dir.file("r.ini");
    writeFile(file, "[config]\nk=1\n");
    // Each of these would read back as something else: a line break starts a new line, "a=b"
    // splits at its own "=", "[x" looks like a section and ";x" like a comment.
    const struct {
        const char *section, *key, *value;
    } cases[] = {
        {"config", "k", "1\n[evil]\nx=1"}, {"config", "k", "1\rx"}, {"con]fig", "k", "1"},
        {"config\n", "k", "1"},           {"config", "a=b", "1"},   {"config", " ", "1"},
        {"config", "[x", "1"},            {"config", ";x", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writeProfileString(c.section, c.key, c.value, file), kErrorInvalidParameter) << c.key;
    // A refused write must not touch the file at all.
    EXPECT_EQ(readFile(file), "[config]\nk=1\n");
}

TEST(Ini, CrashDuringWriteLeavesOldFileWhole)
{
    TestDir dir;
    const std::string file = dir.file("config.ini");
    std::string original = "[config]\r\n";
    // About 37 KB of text, so a partly written file would clearly differ from the original.
    for (int i = 0; i < 2000; ++i)
        original += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    writeFile(file, original);

    for (ReplaceStage stage : {ReplaceStage::PartWritten, ReplaceStage::Written, ReplaceStage::BeforeRename}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set in the child only; after the fork its memory is separate, so the parent's writes
            // are unaffected. SIGKILL cannot be caught, so no cleanup code runs, much as in a
            // power cut for the process.
            setReplaceFaultForTest([stage](ReplaceStage s) {
                if (s == stage)
                    ::raise(SIGKILL);
                return 0;
            });
            writeProfileString("config", "key1", "changed", file);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Also proves that the stage was reached, because a child that missed it would have exited
        // with 0.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(readFile(file), original);
    }

    // The killed writers left their temporary files; clear them for the next check.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != "config.ini")
            std::filesystem::remove(entry.path());

    // A failing step reports its code and leaves neither damage nor a temporary file.
    setReplaceFaultForTest([](ReplaceStage s) { return s == ReplaceStage::Written ? ENOSPC : 0; });
    EXPECT_EQ(writeProfileString("config", "key1", "changed", file), kErrorDiskFull);
    setReplaceFaultForTest({});
    EXPECT_EQ(readFile(file), original);
    // One entry means that only config.ini is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    EXPECT_EQ(writeProfileString("config", "key1", "changed", file), 0u);
    EXPECT_EQ(getProfileString("config", "key1", "", file), "changed");
    // Reads the last key to show that the text after the changed line was copied too.
    EXPECT_EQ(getProfileString("config", "key1999", "", file), "value 1999");
}

// Four threads share each section and all eight share the file. A write reads, changes and
// replaces the whole file, so two overlapping writes would drop one key. The keys are distinct, so
// 8 * 20 = 160 must remain.
TEST(Ini, ConcurrentWritersLoseNoUpdate)
{
    TestDir dir;
    const std::string file = dir.file("c.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(writeProfileString("s" + std::to_string(t % 2), "k" + std::to_string(t) + "_" + std::to_string(i),
                                             std::to_string(i), file),
                          0u);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(getProfileSection("s0", file).size() + getProfileSection("s1", file).size(), 160u);
}

} // namespace
