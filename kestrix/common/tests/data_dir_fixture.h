// Test fixture: a fresh data folder, exported as KX_DATA_DIR for the test's duration, so that
// everything "beside the program" (config.ini, Dump/) lands in it.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/test_dir.h"

class DataDirTest : public testing::Test {
 protected:
  void SetUp() override { ::setenv("KX_DATA_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KX_DATA_DIR"); }
  void writeConfig(const std::string& text) const { platform_test::writeFile(dir.file("config.ini"), text); }
  std::string readConfig() const { return platform_test::readFile(dir.file("config.ini")); }

  platform_test::TestDir dir;
};
