/*
 * Turns the program's arguments into one line and looks for switches in it in two ways.
 * isServiceSwitch tests the line as a whole, while parseModuleSwitch cuts it into words and takes
 * the first one it knows. Both compare without regard to ASCII case and leave other letters as
 * they are.
 */
#include "swarmelsrv/service/command_line.h"

namespace swarmelsrv {
namespace {

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each word that follows a '-' or '/', up to the next blank.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < line.size(); ++i) {
    // The scan does not jump past a word it found, so a '-' or '/' inside it starts another:
    // "-a-b" gives "a-b" and then "b".
    if (line[i] != '-' && line[i] != '/') continue;
    const size_t start = i + 1;
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
  }
  return out;
}

}  // namespace

std::string joinArguments(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  return line;
}

bool isServiceSwitch(std::string_view line) {
  if (!line.empty() && (line.front() == '-' || line.front() == '/')) line.remove_prefix(1);
  for (std::string_view word : {"RegServer", "UnRegServer", "Service"})
    if (equalsFolded(line, word)) return true;
  return false;
}

ModuleSwitch parseModuleSwitch(std::string_view line) {
  const auto words = tokens(line);
  static constexpr std::pair<std::string_view, ModuleSwitch> kExeSwitches[] = {
      {"UnregServer", ModuleSwitch::kUnregServer},
      {"RegServer", ModuleSwitch::kRegServer},
      {"UnregServerPerUser", ModuleSwitch::kUnregServerPerUser},
      {"RegServerPerUser", ModuleSwitch::kRegServerPerUser},
  };
  // The words form the outer loop, so their order on the line decides and not the table's:
  // "-RegServer -UnregServer" gives kRegServer.
  for (std::string_view w : words)
    for (const auto& [name, sw] : kExeSwitches)
      if (equalsFolded(w, name)) return sw;
  // Looked for only after the registration switches, so "-Service -RegServer" still registers.
  for (std::string_view w : words)
    if (equalsFolded(w, "Service")) return ModuleSwitch::kService;
  return ModuleSwitch::kNone;
}

}  // namespace swarmelsrv
