// Who may use the command port. TCP carries no credentials and the port's commands (queue,
// delete games with their folders) have no authentication of their own, so the server admits a
// connection by the user that owns the client's socket (peer_owner.h): root, kestrix's own user,
// and the users and groups an administrator names in config.ini:
//
//   [cmdport]
//   users=gamemgr, 998      ; user names or numeric uids
//   groups=gamemenu         ; group names or numeric gids: every member user is admitted
//
// Contract:
//  - FromConfig(iniPath, ownUid): reads the two keys (missing or empty: nobody besides root and
//    ownUid). Items are separated by commas, spaces or tabs. A name is resolved once, here,
//    through the user or group database; a number is taken as the id it spells. A name that
//    resolves to nothing, or an item that is neither a name nor a number below 2^32 - 1, admits
//    nobody and is kept in problems() (the server logs each at its start).
//  - Admits(uid): root (while admitRoot), ownUid, a listed user, or a user that belongs to a
//    listed group: its primary group or a supplementary one in the group database. The group
//    answer for a uid is looked up once and kept (at most 1,024 uids, then the table starts
//    afresh), so a flood of connections costs no database lookups.
//  - Describe(): one line for the start-up log, e.g. "root, user 1000 (kx) [kestrix's own],
//    users 998 (gamemgr), groups 60 (gamemenu)".
//  - groupsOf: the seam for a user's groups; unset: getpwuid_r and getgrouplist.
//
// Thread-safety: after construction, Admits and Describe are safe from any thread (the group
// table has its own mutex); FromConfig and assignment belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestrix {

class CmdPortUsers {
 public:
  CmdPortUsers() = default;
  explicit CmdPortUsers(uint32_t ownUid) : ownUid(ownUid) {}

  static CmdPortUsers FromConfig(const std::string& iniPath, uint32_t ownUid);

  bool Admits(uint32_t uid) const;
  std::string Describe() const;
  const std::vector<std::string>& problems() const { return problems_; }

  uint32_t ownUid = 0;
  bool admitRoot = true;
  std::set<uint32_t> uids;
  std::set<uint32_t> gids;
  std::function<std::vector<uint32_t>(uint32_t uid)> groupsOf;

 private:
  bool InListedGroup(uint32_t uid) const;

  std::vector<std::string> problems_;
  // Answers about one set of groups: a copy starts with none of its own.
  struct GroupTable {
    std::mutex mutex;
    std::map<uint32_t, bool> member;
    GroupTable() = default;
    GroupTable(const GroupTable&) {}
    GroupTable& operator=(const GroupTable&) {
      std::lock_guard<std::mutex> hold(mutex);
      member.clear();
      return *this;
    }
  };
  mutable GroupTable groups_;
};

}  // namespace kestrix
