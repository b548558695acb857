// Test helpers shared by every module's tests: a fresh, empty folder per test under the test temp
// folder, removed afterwards (what a test leaves unremovable, say a read-only subfolder when not
// run as root, stays behind rather than ending the run), and whole-file write and read.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>

namespace platform_test {

class TestDir {
public:
    TestDir()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Unique per run: several builds may run the same test at the same time.
        std::string templ = (std::filesystem::path(testing::TempDir()) /
                             (std::string("kxplat-") + info->test_suite_name() + "-" + info->name() + "-XXXXXX"))
                                .string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + templ);
        path_ = templ;
    }
    ~TestDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    std::string path() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace platform_test
