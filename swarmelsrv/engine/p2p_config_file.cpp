/*
 * Loads the settings document, completes it in memory and settles which node id the engine runs
 * under. Control goes from making the file writable, through lock, load and root check, to the
 * default elements and then the id. Without the lock the function still delivers a usable document
 * and id but leaves the settings file's content alone. The returned element pointers belong to the
 * caller's document, so they depend on it staying alive.
 */
#include "swarmelsrv/engine/p2p_config_file.h"

#include <sys/stat.h>

#include "enginecommon/log_writer.h"
#include "platform/lock_file.h"
#include "platform/whole_file.h"
#include "swarmelsrv/engine/settings_rules.h"
#include "swarmelsrv/settings/settings_values.h"

namespace swarmelsrv {

namespace {

// Defaults go only into an element created here; one that exists but lacks an attribute is
// returned as it is.
XmlElement* find_or_make(ConfigXml& doc, std::string_view name,
                         std::initializer_list<std::pair<std::string_view, uint64_t>> attributes) {
  if (XmlElement* e = ConfigXml::find_child(doc.root(), name)) return e;
  XmlElement* e = doc.add_child(doc.root(), name);
  for (const auto& [attribute, value] : attributes) doc.set_number(e, attribute, value);
  return e;
}

// An absent attribute and an empty one both give an empty view.
std::string_view attribute(const XmlElement* e, std::string_view name) {
  for (const XmlAttribute* a = e->first_attribute; a; a = a->next)
    if (a->name == name) return a->value;
  return {};
}

// A missing, unreadable or empty file returns silently, so a first start leaves no .bad copy and
// logs nothing here.
void keep_bad_copy(const std::string& path, P2pConfigResult& result) {
  std::string old;
  if (platform::readWholeFile(path, ConfigXml::kMaxFileBytes, old) != 0 || old.empty()) return;
  if (const uint32_t rc = platform::replaceFileAtomically(path + ".bad", old)) {
    log_printf(0, "err(%u): keep p2pconfig.xml.bad.\r\n", rc);
    return;
  }
  result.kept_bad = true;
  log_printf(0, "p2pconfig.xml did not parse, kept as p2pconfig.xml.bad.\r\n");
}

}  // namespace

P2pConfigResult load_p2p_config(ConfigXml& doc, const std::string& path, uint32_t machine_id, uint64_t filetime) {
  P2pConfigResult result;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);

  platform::LockFile lock;
  const uint32_t locked = platform::LockFile::acquire(path + ".lock", lock);
  if (locked != 0) log_printf(0, "err(%u): lock p2pconfig.xml.\r\n", locked);

  const int32_t loaded = doc.load(path);
  const bool corvane = doc.root() && compare_names(doc.root()->name, "corvane") == 0;
  // What did not parse is kept for a person to look at before the rewrite replaces it (a cut
  // file keeps the root and what was read before the cut).
  if ((loaded == ConfigXml::kMalformed || !corvane) && locked == 0) keep_bad_copy(path, result);
  // The root must be settled before the element pointers below are taken from it.
  if (!corvane) doc.reset_root("corvane");
  SettingsElements& el = result.elements;
  el.download = find_or_make(doc, "download", {{"connections", 200}, {"connections_per_node", 1}});
  el.upload = find_or_make(doc, "upload", {{"connections", 200}});
  el.tracker = find_or_make(doc, "tracker", {{"default_tcp_port", 28788}, {"default_udp_port", 28789}});
  el.options = find_or_make(doc, "options", {});

  XmlElement* root = doc.root();
  result.server_node = is_server_node(attribute(root, "server"));
  uint64_t node = static_cast<uint64_t>(ConfigXml::get_number(root, "pid", 0));
  if (result.server_node) {
    node &= 0xFFFFFFFFull;
  } else if ((node >> 32) == 0) {
    // A normal node's pid of 0x1234 has no high half, becomes 0 and so gets a new id below.
    node = 0;
  }
  const auto mid = static_cast<uint64_t>(ConfigXml::get_number(root, "mid", 0));
  // A server node keeps its id when mid differs, so its file can move to another machine.
  if ((node & 0xFFFFFFFFull) == 0 || (!result.server_node && mid != machine_id)) {
    node = node_id_from_filetime(filetime, result.server_node);
    doc.set_number(root, "mid", machine_id);
    doc.set_number(root, "pid", node);
    // Set for every new id, even when nothing could be saved; write_result tells whether the file
    // was replaced.
    result.rewritten = true;
    result.write_result = locked != 0 ? locked : platform::replaceFileAtomically(path, doc.document_bytes());
    if (locked == 0 && result.write_result != 0) log_printf(0, "err(%u): write p2pconfig.xml.\r\n", result.write_result);
  }
  result.node_id = node;
  return result;
}

}  // namespace swarmelsrv
