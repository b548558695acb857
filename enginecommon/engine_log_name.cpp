/*
 * Builds a log's name from two file names and places the log beside the module that holds a given
 * address. The loader is asked for that module's path, and the program's own path stands in when
 * it has no answer.
 */
#include "enginecommon/engine_log_name.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace {

constexpr size_t kMaxFileNameChars = 31;

std::string_view file_name(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.substr(0, kMaxFileNameChars);
}

std::string_view library_stem(std::string_view name) {
  if (name.starts_with("lib") && name.size() > 3) name.remove_prefix(3);
  // A ".so" counts only at the end or before a dot, so "libfoo.sock.so.1" passes over the one
  // inside ".sock" and gives "foo.sock".
  for (size_t at = name.find(".so"); at != std::string_view::npos; at = name.find(".so", at + 1)) {
    if (at + 3 == name.size() || name[at + 3] == '.') return name.substr(0, at);
  }
  return name;
}

}  // namespace

std::string engine_log_name(std::string_view program_path, std::string_view library_path) {
  std::string name(file_name(program_path));
  name += '.';
  name += library_stem(file_name(library_path));
  return name;
}

engine_log_location locate_engine_log(const void* address_in_module) {
  std::error_code ec;
  std::string program = platform::programPath();
  std::string module = program;
  Dl_info info{};
  // The loader can report a relative path, notably for the main program, so the path is resolved
  // before its folder is taken.
  if (dladdr(address_in_module, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0')
    module = std::filesystem::weakly_canonical(info.dli_fname, ec).string();
  std::string folder = std::filesystem::path(module).parent_path().string();
  std::string appdata = folder + "/appdata";
  std::string temp = appdata + "/temp";
  ::mkdir(appdata.c_str(), 0755);
  ::mkdir(temp.c_str(), 0755);
  engine_log_location loc;
  loc.name = engine_log_name(program, module);
  loc.path = temp + "/" + loc.name + ".log";
  return loc;
}
