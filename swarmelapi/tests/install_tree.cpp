/*
 * Builds the temporary install tree once, on the first call of get, and hands the same tree to all
 * later callers. The order inside matters: folders and library copies first, then the timing file
 * and the environment variables, and only then the load, so that the library finds all of it in
 * place. The entry points are bound last. The file helpers report a missing file as empty content,
 * which callers have to check for themselves.
 */
#include "swarmelapi/tests/install_tree.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/text.h"

namespace swarmelapi_test {

namespace fs = std::filesystem;

namespace {

template <typename Fn>
Fn bind(void* lib, const char* name) {
  void* at = ::dlsym(lib, name);
  // Fails at binding time with the name, instead of leaving a null pointer that crashes in some
  // later test.
  if (at == nullptr) throw std::runtime_error(std::string("entry point missing: ") + name);
  return reinterpret_cast<Fn>(at);
}

// Holds the root path apart from the tree. The error code keeps the destructor from throwing, and
// an empty root means that no folder was made.
struct Remover {
  std::string root;
  ~Remover() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

}  // namespace

InstallTree& InstallTree::get() {
  static Remover remover;
  static InstallTree tree = [] {
    InstallTree t;
    std::string templ = (fs::path(testing::TempDir()) / "kxapi-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so templ holds the real path afterwards.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The remover learns the path at once, so a throw further down still leaves the folder to be
    // removed at exit.
    remover.root = t.root = templ;
    t.library_dir = t.root + "/tarnelservice";
    t.store = t.root + "/services";
    fs::create_directories(t.library_dir);
    fs::create_directories(t.store);
    fs::permissions(t.store, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(SWARMELCORE_SO, t.library_dir + "/libswarmelcore.so");
    fs::copy_file(SWARMELAPI_SO, t.library_dir + "/libswarmelapi.so");
    write_file(t.root + "/timing.ini", "[swarmelapi]\nservice_stop_wait_ms=10000\nafter_service_stop_ms=10\n");
    ::setenv("KX_SERVICE_ROOT", t.store.c_str(), 1);
    ::setenv("KX_TIMING_FILE", (t.root + "/timing.ini").c_str(), 1);
    t.log_name = platform::programName() + ".swarmelapi";
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not
    // a later call.
    void* lib = ::dlopen((t.library_dir + "/libswarmelapi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    t.initialize = bind<corvane_initialize_fn>(lib, "corvane_initialize");
    t.initialize_ex = bind<corvane_initialize_ex_fn>(lib, "corvane_initialize_ex");
    t.uninitialize = bind<corvane_uninitialize_fn>(lib, "corvane_uninitialize");
    t.set_account_id = bind<corvane_SetAccountId_fn>(lib, "corvane_SetAccountId");
    return t;
  }();
  return tree;
}

void InstallTree::reset_appdata() const {
  std::error_code ignored;
  fs::remove_all(file("appdata"), ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> log_lines(const std::string& path) {
  std::string bytes = read_file(path);
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return {};
  std::u16string units;
  // Units are two bytes, low byte first; an odd byte at the end is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  std::string text = platform::utf16ToUtf8(units);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    // The line end stays with its line, and a last line without one is kept: "a\r\nb" gives
    // "a\r\n" and "b".
    end = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace swarmelapi_test
