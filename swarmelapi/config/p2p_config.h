// "appdata/conf/p2pconfig.xml", the settings file the library shares with the service: the
// values the library takes from it at start, and how it is rewritten.
//
// Contract:
//  - edit_p2p_config(path, edit, notes): when the file exists, takes the exclusive lock on
//    "<path>.lock" (the service takes the same lock around its own rewrites), loads the file
//    and runs edit on the document; when edit returns true, replaces the file atomically with
//    the 41-byte prolog (EF BB BF and the declaration) followed by the document on one line.
//    Returns 0, the load's result (2 missing: no lock file is made either; -1 not well-formed;
//    4306 empty; 223 too large) or the Win32 code of a failed rewrite. The file is never
//    written without the lock: when the lock cannot be taken the document is still read but
//    not rewritten (result: the lock's code). Every failure but a missing file adds a line
//    for the library log to notes.
//  - read_start_settings(path, no_upload, notes) is the library's start: it walks the root's
//    children (names without ASCII case, attribute names exact). "upload": `connections`
//    (parse_decimal, 0 when missing) 0 becomes "200" when no_upload is 0, and any other value
//    "0" when no_upload is not 0; the file is rewritten only when a value was replaced.
//    `options`: `tmpdir` is taken when tmpdir_accepted, decoded with decode_tmpdir; `find`
//    (parse_decimal) or kDefaultFind when missing. Without a readable file: find 23, no temp
//    directory, nothing written.
//  - parse_decimal(text): bytes 9 to 32 skipped, an optional '+' or '-', then decimal digits;
//    0 for null or no digits; saturates at the bounds of int64_t.
//
// Thread-safety: functions of the calling thread; the lock keeps this process and the service
// from rewriting the file at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "swarmelapi/config/xml_document.h"

namespace swarmelapi {

inline constexpr std::string_view kP2pConfigProlog = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";
static_assert(kP2pConfigProlog.size() == 41);
inline constexpr int64_t kDefaultFind = 23;
inline constexpr uint64_t kUploadConnectionsOn = 200;

struct StartSettings {
  int64_t find = kDefaultFind;
  std::u16string temp_directory;  // empty when p2pconfig.xml has none that is accepted
};

int edit_p2p_config(const std::string& path, const std::function<bool(XmlDocument&)>& edit,
                    std::vector<std::string>& notes);
StartSettings read_start_settings(const std::string& path, int no_upload, std::vector<std::string>& notes);
int64_t parse_decimal(const char* text);

}  // namespace swarmelapi
