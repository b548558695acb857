/*
 * Gives tests empty folders below one temporary folder named after the process id, so that test
 * programs running at once keep apart.
 */
#include "testing/filestore/test_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace testimg {
namespace {

std::filesystem::path test_root() {
  return std::filesystem::temp_directory_path() / ("swarmelcore_tests_" + std::to_string(::getpid()));
}

struct RemoveTestRoot : ::testing::Environment {
  void TearDown() override { std::filesystem::remove_all(test_root()); }
};
// Registered before main runs; GoogleTest owns and deletes the object.
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new RemoveTestRoot);

}  // namespace

std::string fresh_dir(const std::string& name) {
  std::filesystem::path p = test_root() / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace testimg
