// kxtool cmdserver serve hosting the server over the data folder's database, and kxtool gm
// talking to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/common/tests/run_program.h"

namespace {

const std::string kKxtool = buildProgram("kxtool");

class KxtoolCmdServer : public DataDirTest {};

TEST_F(KxtoolCmdServer, ServesTheLocalGamesAndADeletion) {
  // speed=3 is what the reply to command 33 turns into limit=3072, that is 3 * 1024.
  writeConfig("[config]\ndisk=D\nspeed=3\n");
  {
    // This block ends the test's own use of the database before the server process opens the same
    // folder. The row starts with status 2, so the 0 read at the end must come from the commands
    // in between.
    LocalGameDb local(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(local.Open(), 0);
    ASSERT_EQ(local.Execute("insert into tGameList(GID,gname,status,gsvrpath,svrver,gsize) "
                            "values(8006,'g',2,'D:\\mydepot\\8006\\',4,100)"),
              1);
  }
  // Port 0 lets the system choose a free port; the gm calls below take the real one from the
  // server object.
  BackgroundServer server({kKxtool, "--datadir", dir.path(), "cmdserver", "serve", "--port", "0"}, dir.path(), "srv");
  ASSERT_NE(server.port(), 0u);
  ProgramResult r = runProgram({kKxtool, "gm", "127.0.0.1", server.portText(), "35"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A reply without data is 40 bytes long, as command 1 shows below; the other 8 bytes here carry
  // the two numbers printed, the count 1 and the gid 8006.
  EXPECT_EQ(r.out, "cmd=35 length=48\n1\n8006\n");
  r = runProgram({kKxtool, "gm", "127.0.0.1", server.portText(), "33"});
  EXPECT_EQ(r.out, "cmd=33 length=50\nlimit=3072\nlastutime=\n");
  r = runProgram({kKxtool, "gm", "127.0.0.1", server.portText(), "1", "1", "8006", "68"});
  EXPECT_EQ(r.out, "cmd=1 length=40\n");
  r = runProgram({kKxtool, "gm", "127.0.0.1", server.portText(), "2"});
  EXPECT_EQ(r.out, "cmd=2 length=48\n1\n8006\n") << "the manager's waiting task";
  r = runProgram({kKxtool, "gm", "127.0.0.1", server.portText(), "34", "1", "8006", "0"});
  EXPECT_EQ(r.out, "cmd=34 length=44\n0\n");
  // Two clients with 20 repeats each make the 40 round trips expected.
  r = runProgram({kKxtool, "gm", "127.0.0.1", server.portText(), "2", "--repeat", "20", "--clients", "2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("round trips=40 "), std::string::npos) << r.out;
  const std::string out = server.stop();
  EXPECT_NE(out.find("listening on 127.0.0.1:" + server.portText() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("status 8006=5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("all games reload\n"), std::string::npos) << out;
  {
    LocalGameDb local(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(local.Open(), 0);
    EXPECT_EQ(local.QueryInt("select status from tGameList where GID=8006"), 0);
  }
  // Exit code 1 stands for a call that was well formed but failed, here for want of a listener on
  // port 1; code 2 stands for arguments that cannot be used.
  EXPECT_EQ(runProgram({kKxtool, "gm", "127.0.0.1", "1", "2"}).exitCode, 1);
  EXPECT_EQ(runProgram({kKxtool, "gm", "127.0.0.1", "x", "2"}).exitCode, 2);
  EXPECT_EQ(runProgram({kKxtool, "cmdserver", "run"}).exitCode, 2);
}

// A server that takes the connection and never answers: the reply's wait is the caller's.
TEST_F(KxtoolCmdServer, GmGivesUpAfterItsWait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves sin_port at 0, so bind picks a free port and getsockname writes it
  // back into the same structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // connections wait in the backlog, unanswered
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  // The kernel completes the handshake without an accept, so the connect works and the failure
  // comes from the missing reply.
  const ProgramResult r = runProgram({kKxtool, "gm", "127.0.0.1", port, "2", "--wait", "200"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no reply"), std::string::npos) << r.err;
  for (const char* bad : {"0", "x", "3600001"})
    EXPECT_EQ(runProgram({kKxtool, "gm", "127.0.0.1", port, "2", "--wait", bad}).exitCode, 2) << bad;
  ::close(fd);
}

}  // namespace
