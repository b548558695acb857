// Who the command port admits: the lists of config.ini [cmdport] and the group answers.
#include <unistd.h>

#include <gtest/gtest.h>

#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/servers/cmdserver/cmd_port_users.h"

namespace {

// Each test feeds one piece of config.ini text through the real parser and then questions the
// resulting CmdPortUsers object directly. No server or socket takes part.
class CmdPortUsersTest : public DataDirTest {
 protected:
  // The server's own uid is fixed at 1000 here, so the answers do not depend on who runs the test.
  kestrix::CmdPortUsers Read(const std::string& section) {
    writeConfig("[config]\ndisk=D\n" + section);
    return kestrix::CmdPortUsers::FromConfig(dir.file("config.ini"), 1000);
  }
};

TEST_F(CmdPortUsersTest, ListsReadAsIdsAndUnknownNamesAreProblems) {
  EXPECT_EQ(Read("").uids, std::set<uint32_t>{});
  // Section and key are written in mixed case, and ids are split by commas, spaces, tabs and an
  // empty item. The set then holds 996, 997 and 998 in order.
  const kestrix::CmdPortUsers u =
      Read("[CmdPort]\nUsers= 998,\t997  996,,nosuchuser-kx\ngroups=60, 4294967295, -1, nosuchgroup-kx\n");
  // An unknown name costs just its own entry: the valid ids beside it are kept, and each bad one
  // becomes a line in problems().
  EXPECT_EQ(u.uids, (std::set<uint32_t>{996, 997, 998}));
  EXPECT_EQ(u.gids, std::set<uint32_t>{60});
  EXPECT_EQ(u.problems(), (std::vector<std::string>{"[cmdport] users: no user \"nosuchuser-kx\"",
                                                     "[cmdport] groups: no group \"4294967295\"",
                                                     "[cmdport] groups: no group \"-1\"",
                                                     "[cmdport] groups: no group \"nosuchgroup-kx\""}));
  EXPECT_EQ(Read("[cmdport]\nusers=root\n").uids, std::set<uint32_t>{0});
}

TEST_F(CmdPortUsersTest, AdmitsRootItsOwnUserListedUsersAndMembersOfListedGroups) {
  kestrix::CmdPortUsers u = Read("[cmdport]\nusers=998\ngroups=60\n");
  int lookups = 0;
  // Replaces the system's group database, so membership is fixed and the number of lookups can be
  // counted.
  u.groupsOf = [&](uint32_t uid) {
    ++lookups;
    return uid == 2001 ? std::vector<uint32_t>{100, 60} : std::vector<uint32_t>{100};
  };
  struct Case {
    uint32_t uid;
    bool admitted;
  } cases[] = {{0, true}, {1000, true}, {998, true}, {2001, true}, {2002, false}, {65534, false}};
  for (const Case& c : cases) EXPECT_EQ(u.Admits(c.uid), c.admitted) << c.uid;
  // A flood from one refused user asks the group database once.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(u.Admits(2002));
  // The three lookups are for 2001, 2002 and 65534. Uids 0, 1000 and 998 are settled without
  // asking for groups, and the hundred repeats for 2002 reuse its first answer.
  EXPECT_EQ(lookups, 3);
  u.admitRoot = false;
  EXPECT_FALSE(u.Admits(0));
  // rfind with start 0 can match at the beginning alone, so this checks a prefix.
  EXPECT_EQ(u.Describe().rfind("user 1000", 0), 0u) << u.Describe();
  EXPECT_NE(u.Describe().find(", users 998"), std::string::npos) << u.Describe();
  EXPECT_NE(u.Describe().find(", groups 60"), std::string::npos) << u.Describe();
}

}  // namespace
