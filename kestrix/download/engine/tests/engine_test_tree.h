// Test helpers of the engine tests: an install tree in a fresh folder that KX_DATA_DIR points at
// while the object lives (the engine folder "tarnelservice" in it), with files copied in under
// the names kestrix looks for.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tests/test_dir.h"

class EngineTree {
 public:
  EngineTree() {
    std::filesystem::create_directories(engineDir());
    ::setenv("KX_DATA_DIR", dir_.path().c_str(), 1);
  }
  ~EngineTree() { ::unsetenv("KX_DATA_DIR"); }

  std::string home() const { return dir_.path(); }
  std::string engineDir() const { return dir_.file("tarnelservice"); }
  std::string file(const std::string& rel) const { return dir_.file(rel); }
  // Copies `from` to <tree>/<rel> (folders made), keeping its mode bits.
  void put(const std::string& from, const std::string& rel) const {
    const std::filesystem::path to = dir_.file(rel);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  platform_test::TestDir dir_;
};
