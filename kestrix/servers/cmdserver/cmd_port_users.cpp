/*
 * Decides which local users may use the command port, from names and ids listed in an ini file.
 * FromConfig turns the lists into numeric ids once and records the items it could not resolve, so
 * that Admits compares numbers only. Admits tries the direct rules first and asks for the user's
 * groups last, since that can mean a slow system lookup; those answers are kept in a map shared
 * under a mutex. Describe turns the ids back into names for display.
 */
#include "kestrix/servers/cmdserver/cmd_port_users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/ini.h"

namespace kestrix {
namespace {

// Bound for the map of remembered group answers; on reaching it the whole map is emptied and fills
// again on demand.
constexpr size_t kMaxGroupAnswers = 1024;

std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  // The added comma closes the last item. "1000, bob" gives "1000" and "bob": the blank after the
  // comma meets an empty item, which is dropped.
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

// A whole decimal id; (uint32_t)-1 is the "no id" of the system calls and never names anyone.
std::optional<uint32_t> Number(const std::string& text) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "12x" fails because parsing stops before the end, and 4294967296 because it overflows. A
  // rejected text is not an error yet: FromConfig goes on to try it as a name.
  if (ec != std::errc() || end != text.data() + text.size() || v == uint32_t(-1)) return std::nullopt;
  return v;
}

std::vector<char> LookupBuffer() {
  // sysconf gives -1 when the system states no limit; 16384 is then the starting size.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return std::vector<char>(hint > 0 ? size_t(hint) : 16384);
}

// One getpwnam_r/getgrnam_r-style call, its buffer grown on ERANGE up to 1 MiB.
template <typename Entry, typename Call>
bool Lookup(Call call, Entry& entry) {
  std::vector<char> buffer = LookupBuffer();
  for (;;) {
    Entry* found = nullptr;
    const int rc = call(&entry, buffer.data(), buffer.size(), &found);
    // Only ERANGE is worth a larger buffer. A missing entry is reported as success with a null
    // result, so both must be checked.
    if (rc != ERANGE || buffer.size() >= (1u << 20)) return rc == 0 && found;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<uint32_t> UserId(const std::string& name) {
  passwd pw{};
  if (!Lookup(
          [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwnam_r(name.c_str(), e, b, n, r); }, pw))
    return std::nullopt;
  // The text fields of pw pointed into the buffer that Lookup has already freed; only the numeric
  // fields may be used here.
  return pw.pw_uid;
}

std::optional<uint32_t> GroupId(const std::string& name) {
  group gr{};
  if (!Lookup([&](group* e, char* b, size_t n, group** r) { return ::getgrnam_r(name.c_str(), e, b, n, r); }, gr))
    return std::nullopt;
  return gr.gr_gid;
}

std::string UserName(uint32_t uid) {
  std::vector<char> buffer = LookupBuffer();
  passwd pw{};
  passwd* found = nullptr;
  // The name lies in the local buffer and is copied into the returned string before that buffer
  // goes. On failure the result is empty and Named prints the bare number.
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return pw.pw_name;
  return {};
}

std::string GroupName(uint32_t gid) {
  std::vector<char> buffer = LookupBuffer();
  group gr{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found) return gr.gr_name;
  return {};
}

// The user's primary group and its supplementary groups in the group database.
std::vector<uint32_t> SystemGroupsOf(uint32_t uid) {
  std::vector<char> buffer = LookupBuffer();
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  std::vector<gid_t> groups(64);
  for (int round = 0; round < 8; ++round) {
    int n = int(groups.size());
    // When the array is too small the call returns -1 and puts the needed count into n.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) >= 0) {
      groups.resize(size_t(n));
      return {groups.begin(), groups.end()};
    }
    // Grows to the needed count but at least to double, 64 to 128 for instance, so each round
    // makes progress even if n comes back unchanged.
    groups.resize(size_t(std::max(n, int(groups.size()) * 2)));
  }
  // After eight rounds without success only the primary group is known for certain.
  return {uint32_t(pw.pw_gid)};
}

std::string Named(uint32_t id, const std::string& name) {
  return std::to_string(id) + (name.empty() ? "" : " (" + name + ")");
}

std::string Joined(const std::set<uint32_t>& ids, std::string (*nameOf)(uint32_t)) {
  std::string out;
  for (uint32_t id : ids) out += (out.empty() ? "" : ", ") + Named(id, nameOf(id));
  return out;
}

}  // namespace

CmdPortUsers CmdPortUsers::FromConfig(const std::string& iniPath, uint32_t ownUid) {
  CmdPortUsers users(ownUid);
  for (const std::string& item : Items(platform::getProfileString("cmdport", "users", "", iniPath))) {
    // A number wins over a name, so an account called "1000" cannot be listed by name. Numeric ids
    // are taken without checking that they exist.
    std::optional<uint32_t> id = Number(item);
    if (!id) id = UserId(item);
    if (id)
      users.uids.insert(*id);
    else
      users.problems_.push_back("[cmdport] users: no user \"" + item + "\"");
  }
  for (const std::string& item : Items(platform::getProfileString("cmdport", "groups", "", iniPath))) {
    std::optional<uint32_t> id = Number(item);
    if (!id) id = GroupId(item);
    if (id)
      users.gids.insert(*id);
    else
      users.problems_.push_back("[cmdport] groups: no group \"" + item + "\"");
  }
  return users;
}

bool CmdPortUsers::Admits(uint32_t uid) const {
  if ((uid == 0 && admitRoot) || uid == ownUid || uids.count(uid)) return true;
  // With no groups listed the lookup is skipped, as nobody could match.
  return !gids.empty() && InListedGroup(uid);
}

bool CmdPortUsers::InListedGroup(uint32_t uid) const {
  // Held across the group lookup too, so two threads asking about the same uid look it up once;
  // others wait meanwhile.
  std::lock_guard<std::mutex> hold(groups_.mutex);
  const auto known = groups_.member.find(uid);
  if (known != groups_.member.end()) return known->second;
  bool member = false;
  // groupsOf replaces the system lookup when it is set. An unknown user has no groups and is
  // remembered as not a member.
  for (uint32_t gid : groupsOf ? groupsOf(uid) : SystemGroupsOf(uid)) member = member || gids.count(gid);
  if (groups_.member.size() >= kMaxGroupAnswers) groups_.member.clear();
  groups_.member[uid] = member;
  return member;
}

std::string CmdPortUsers::Describe() const {
  std::string out = admitRoot ? "root, " : "";
  out += "user " + Named(ownUid, UserName(ownUid)) + " [kestrix's own]";
  if (!uids.empty()) out += ", users " + Joined(uids, UserName);
  if (!gids.empty()) out += ", groups " + Joined(gids, GroupName);
  return out;
}

}  // namespace kestrix
