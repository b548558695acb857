/*
 * Turns autostart on or off by writing or deleting one desktop entry file. SyncAutostartEntry
 * builds the wanted Exec line with DesktopExecLine, compares it with the one ExecLineOf finds on
 * disk, and replaces the file when they differ. The caller supplies the path, which
 * AutostartEntryPath can work out; failures pass through Failed, which logs them and hands back
 * the code.
 */
#include "kestrix/ui/settings/autostart_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kestrix/common/log.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"

namespace {

constexpr const char* kEntryName = "kestrix.desktop";
// An entry we wrote is a few hundred bytes; anything far larger is not ours to parse.
constexpr uint64_t kMaxEntryBytes = 64 * 1024;

// Returns the first line starting with exactly "Exec=", without its line ending, or an empty
// string, which cannot equal a valid wanted line.
std::string ExecLineOf(const std::string& entry) {
  size_t pos = 0;
  while (pos < entry.size()) {
    size_t end = entry.find('\n', pos);
    if (end == std::string::npos) end = entry.size();
    std::string_view line(entry.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 5) == "Exec=") return std::string(line);
    pos = end + 1;
  }
  return {};
}

uint32_t Failed(const char* what, const std::string& path, uint32_t rc) {
  kxlog()->error("autostart: {} {} failed: ({}){}", what, path, rc, platform::winErrorText(rc));
  return rc;
}

}  // namespace

std::string AutostartEntryPath() {
  if (geteuid() == 0) return platform::joinPath("/etc/xdg/autostart", kEntryName);
  const std::string config = platform::xdgBaseDir("XDG_CONFIG_HOME", ".config");
  return config.empty() ? std::string() : platform::joinPath(platform::joinPath(config, "autostart"), kEntryName);
}

std::string DesktopExecLine(const std::string& program) {
  // The UTF-16 result is discarded; the conversion serves purely as a validity check.
  if (program.empty() || !platform::utf8ToUtf16Strict(program)) return {};
  std::string quoted = "\"";
  for (char c : program) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
    // rejected as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    switch (c) {
      case '"': case '`': case '$':
        // For a$b the file holds a\\$b: reading the string value leaves a\$b, and unquoting leaves
        // a$b.
        quoted += "\\\\";  // the quoting escape '\', itself escaped as a string
        quoted += c;
        break;
      case '\\':
        // One backslash becomes four, since each of the two escaping layers doubles it.
        quoted += "\\\\\\\\";
        break;
      case '%':
        // A single % would start a field code such as %f.
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  return "Exec=" + quoted + "\"";
}

uint32_t SyncAutostartEntry(bool on, const std::string& program, const std::string& entry) {
  if (entry.empty()) return Failed("locating", "the entry (no HOME)", platform::kErrorPathNotFound);
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!on) {
    // remove also returns false for a missing file, but then leaves ec clear, so that case counts
    // as success.
    if (!fs::remove(entry, ec) && ec) return Failed("removing", entry, platform::errnoToWin32(ec.value()));
    return 0;
  }
  // Built before the disk is touched, so a path that cannot be quoted leaves an existing entry as
  // it was.
  const std::string exec = DesktopExecLine(program);
  if (exec.empty()) return Failed("quoting the program path for", entry, platform::kErrorInvalidName);
  std::string current;
  // Other keys are not compared, so a user's edit to them survives while the program path stays
  // the same. An unreadable entry falls through and is written anew.
  if (platform::readWholeFile(entry, kMaxEntryBytes, current) == 0 && ExecLineOf(current) == exec) return 0;
  fs::create_directories(fs::path(entry).parent_path(), ec);
  if (ec) return Failed("making the folder of", entry, platform::errnoToWin32(ec.value()));
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=kestrix\n"
      "Comment=Game server of the internet cafe\n" +
      exec +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (uint32_t rc = platform::replaceFileAtomically(entry, text)) return Failed("writing", entry, rc);
  return 0;
}
