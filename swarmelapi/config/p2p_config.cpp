/*
 * Reads and rewrites the shared XML settings file under a lock file. read_start_settings passes a
 * callback to edit_p2p_config, which loads the document, runs the callback and replaces the file
 * only if the callback reports a change. The callback collects the start values along the way, so
 * they are returned even when the rewrite fails.
 */
#include "swarmelapi/config/p2p_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "platform/folded_path.h"
#include "platform/lock_file.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelapi/config/tmpdir_text.h"
#include "swarmelapi/config/xml_writer.h"

namespace swarmelapi {

namespace {

std::string note(std::string_view what, int code) {
  return "p2pconfig.xml " + std::string(what) + " (" + std::to_string(code) + ").\r\n";
}

}  // namespace

int64_t parse_decimal(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p >= 9 && *p <= 32) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  // Accumulate towards the negative bound, which holds one more value than the positive one.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    // True when value * 10 - digit would fall below kMin. With value -922337203685477580, digit 8
    // gives exactly kMin and is accepted; digit 9 makes the bound ...579 and saturates. Once set,
    // the flag decides the result whatever later digits do to value.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return saturated ? kMin : value;
  // Negating kMin would overflow, so "9223372036854775808" without a minus ends here as the
  // largest value.
  if (saturated || value == kMin) return std::numeric_limits<int64_t>::max();
  return -value;
}

int edit_p2p_config(const std::string& path, const std::function<bool(XmlDocument&)>& edit,
                    std::vector<std::string>& notes) {
  struct stat st;
  // Tested before the lock is taken, since taking it would leave a lock file beside a settings
  // file that does not exist.
  if (::stat(path.c_str(), &st) != 0) {
    int rc = static_cast<int>(platform::errnoToWin32ForPath(errno, path));
    if (rc != static_cast<int>(platform::kErrorFileNotFound)) notes.push_back(note("cannot be read", rc));
    return rc;
  }
  platform::LockFile lock;
  uint32_t locked = platform::LockFile::acquire(path + ".lock", lock);
  if (locked != 0) notes.push_back(note("lock cannot be taken, the file is not rewritten", static_cast<int>(locked)));
  XmlDocument doc;
  // Loaded under the lock, so that the edit works on the current content. The file can vanish
  // after the stat above, which is why a missing file is again left out of the notes.
  if (int rc = doc.load(path)) {
    if (rc != static_cast<int>(platform::kErrorFileNotFound)) notes.push_back(note("cannot be read", rc));
    return rc;
  }
  if (!edit(doc)) return 0;
  // The edit has already run and its caller keeps what it read; only the changed document is
  // dropped.
  if (locked != 0) return static_cast<int>(locked);
  std::string data(kP2pConfigProlog);
  write_xml(*doc.root(), data);
  if (uint32_t rc = platform::replaceFileAtomically(path, data)) {
    notes.push_back(note("cannot be rewritten", static_cast<int>(rc)));
    return static_cast<int>(rc);
  }
  return 0;
}

StartSettings read_start_settings(const std::string& path, int no_upload, std::vector<std::string>& notes) {
  StartSettings out;
  // The result is not used: failures are in notes, and out keeps its defaults if the callback did
  // not run.
  edit_p2p_config(
      path,
      [&](XmlDocument& doc) {
        bool replaced = false;
        for (XmlElement* c = doc.root()->children; c != nullptr; c = c->next) {
          if (platform::equalFoldedAZ(c->name, "upload")) {
            const XmlAttribute* a = XmlDocument::attribute(c, "connections");
            int64_t connections = parse_decimal(a ? a->value : nullptr);
            // A missing or non-numeric value counts as 0, so it becomes 200 here but is left alone
            // when no_upload is set. With no_upload 0, a value of 50 stays.
            if (no_upload == 0 && connections == 0)
              replaced |= doc.set_attribute(c, "connections", kUploadConnectionsOn);
            else if (no_upload != 0 && connections != 0)
              replaced |= doc.set_attribute(c, "connections", uint64_t{0});
          } else if (platform::equalFoldedAZ(c->name, "options")) {
            const XmlAttribute* tmpdir = XmlDocument::attribute(c, "tmpdir");
            if (tmpdir && tmpdir_accepted(tmpdir->value)) out.temp_directory = decode_tmpdir(tmpdir->value);
            const XmlAttribute* find = XmlDocument::attribute(c, "find");
            // With several options elements the last one decides: one without find sets the
            // default again, while a temp directory found earlier stays unless another is
            // accepted.
            out.find = find ? parse_decimal(find->value) : kDefaultFind;
          }
        }
        return replaced;
      },
      notes);
  return out;
}

}  // namespace swarmelapi
