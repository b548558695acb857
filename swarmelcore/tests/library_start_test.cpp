// Loads the deliverable itself from a scratch folder, the way the service and the client
// library load it, and checks where and what its log writes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/filestore/image_builder.h"

namespace {

namespace fs = std::filesystem;

TEST(LibraryStart, LogsBelowTheLibraryFolderNamedAfterProgramAndLibrary) {
  fs::path dir = testimg::fresh_dir("library_start");
  // The log is expected below the folder the library is loaded from, so loading a copy keeps it
  // inside the scratch folder.
  fs::copy_file(SWARMELCORE_SO, dir / "libswarmelcore.so");
  void* lib = dlopen((dir / "libswarmelcore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto start = reinterpret_cast<int (*)()>(dlsym(lib, "fs_start_up"));
  auto stop = reinterpret_cast<int (*)()>(dlsym(lib, "fs_clean_up"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(dlsym(lib, "log_printf"), nullptr) << "base helpers stay inside the library";

  EXPECT_EQ(start(), 0);
  EXPECT_EQ(stop(), 0);
  dlclose(lib);

  // The log's name and first line start with the running program's name, which is therefore read
  // from the process itself.
  std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  fs::path log = dir / "appdata" / "temp" / (program + ".swarmelcore.log");
  std::ifstream f(log, std::ios::binary);
  ASSERT_TRUE(f.good()) << log;
  std::string bytes{std::istreambuf_iterator<char>(f), {}};
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the little-endian UTF-16 byte order mark.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::string text = testimg::log_text(log.string());
  std::string first_line = program + ".swarmelcore start.\r\n";
  // The 19 characters before the message are skipped without being checked.
  EXPECT_EQ(text.substr(19, first_line.size()), first_line);
  // This 19 is a length: 17 characters of "swarmelcore exit." plus CR and LF.
  EXPECT_EQ(text.substr(text.size() - 19), "swarmelcore exit.\r\n");
}

}  // namespace
