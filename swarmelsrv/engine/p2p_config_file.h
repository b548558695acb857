// Loading "appdata/conf/p2pconfig.xml", the engine's settings document, and giving the node its
// id.
//
// Contract of load_p2p_config(doc, path, machine_id, filetime):
//  - The file's read-only bit is removed, then, under the exclusive lock on "<path>.lock" (the
//    client library takes the same lock for its own rewrites), the document is loaded. It stays
//    only when its root is named `corvane` (ASCII case ignored); otherwise an empty `corvane`
//    root replaces it. A file that did not parse, or has another root, is copied to
//    "<path>.bad" first.
//  - `download`, `upload`, `tracker` and `options` are found among the root's children (case
//    ignored) and each missing one is created: download connections 200 and
//    connections_per_node 1; upload connections 200; tracker default_tcp_port 28788 and
//    default_udp_port 28789; options none.
//  - Node id: `pid` of the root; on a normal node a pid whose high 32 bits are 0 counts as 0; on
//    a server node (`server` starting with '1' or 'y') the high 32 bits are dropped. A new id
//    (node_id_from_filetime) is made when the low 32 bits are 0, or on a normal node when `mid`
//    differs from machine_id; then `mid` and `pid` are set and the whole document is written
//    by temporary file, fsync and rename (the 41-byte head, then the root on one line), so a
//    crash leaves the old file whole. Otherwise nothing is written.
//  - Failures (lock, .bad copy, rewrite) are logged to the engine log at level 0 and leave the
//    node id in use; the result tells them.
//
// Thread-safety: called once by the engine start; the lock keeps other processes out.
#pragma once

#include <cstdint>
#include <string>

#include "swarmelsrv/settings/config_xml.h"

namespace swarmelsrv {

struct SettingsElements {
  XmlElement* download = nullptr;
  XmlElement* upload = nullptr;
  XmlElement* tracker = nullptr;
  XmlElement* options = nullptr;
};

struct P2pConfigResult {
  uint64_t node_id = 0;
  bool server_node = false;
  bool rewritten = false;      // a new node id was made and written
  uint32_t write_result = 0;   // 0, or the Win32 code of the lock or the rewrite
  bool kept_bad = false;       // the old file was kept as "<path>.bad"
  SettingsElements elements;
};

P2pConfigResult load_p2p_config(ConfigXml& doc, const std::string& path, uint32_t machine_id, uint64_t filetime);

}  // namespace swarmelsrv
