// corvane_interface::SetTempDirectory: the folder of the update work files, for this process
// and in p2pconfig.xml (options/tmpdir) for the next start.
//
// Order: 1805 before the library is initialised; the current setting is cleared first, so a
// directory that is refused (267: missing or not a directory) leaves none; the file is rewritten
// under its lock and replaced atomically (edit_p2p_config) only when it has an "options"
// element; then the directory (at most 259 characters) is kept. tmpdir is UTF-8 of at most
// 765 bytes, cut at a character's start; a surrogate pair is one character, an unpaired
// surrogate U+FFFD. A missing or unreadable file is not an error (nothing to keep the value
// in); a rewrite that fails is: its code is returned, the setting for this process stays.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "enginecommon/log_writer.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelapi/config/library_state.h"
#include "swarmelapi/config/p2p_config.h"
#include "swarmelapi/service/corvane_class.h"

namespace swarmelapi {

namespace {

constexpr size_t kMaxDirectoryChars = 259;
constexpr size_t kMaxTmpdirBytes = 765;
constexpr size_t kMaxScanUnits = 32767;  // the longest path text there can be

std::string tmpdir_value(std::u16string_view directory) {
  std::string utf8 = platform::utf16ToUtf8(directory);
  if (utf8.size() > kMaxTmpdirBytes) {
    size_t cut = kMaxTmpdirBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  return utf8;
}

}  // namespace

int corvane_class::SetTempDirectory(const char16_t* directory) {
  if (!api_initialized()) return static_cast<int>(platform::kErrorInvalidEnvironment);
  set_temp_directory(u"");

  size_t n = 0;
  while (directory != nullptr && n < kMaxScanUnits && directory[n] != 0) ++n;
  const std::u16string_view text(directory ? directory : u"", n);
  if (!text.empty()) {
    struct stat st {};
    if (::stat(platform::utf16ToUtf8(text).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return static_cast<int>(platform::kErrorDirectory);
  }

  bool rewrite = false;
  std::vector<std::string> notes;
  const int rc = edit_p2p_config(
      context_.p2p_config(),
      [&](XmlDocument& doc) {
        XmlElement* options = doc.root() ? XmlDocument::first_child(doc.root(), "options") : nullptr;
        if (options == nullptr) return false;
        while (XmlDocument::remove_attribute(options, "tmpdir")) {
        }
        if (!text.empty() && !doc.set_attribute(options, "tmpdir", tmpdir_value(text))) return false;
        rewrite = true;
        return true;
      },
      notes);
  for (const std::string& note : notes) log_printf(2, "%s", note.c_str());

  set_temp_directory(std::u16string(text.substr(0, kMaxDirectoryChars)));
  return rewrite ? rc : 0;
}

}  // namespace swarmelapi
