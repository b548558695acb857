// Network commands of kxtool: one package exchange with a café server, and the two HTTP clients.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrix/common/pkg_helper.h"
#include "kestrix/common/tcp_transport.h"
#include "platform/text.h"
#include "tools/cli/command_registry.h"

namespace {

constexpr int kReplyCapacity = 65536;
constexpr int kConnectSeconds = 2;

// pkg-exec HOST PORT SQL: sends one CMD_DB_EXEC_TEXT package and prints the reply's status.
int runPkgExec(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: kxtool pkg-exec HOST PORT SQL\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long port = std::strtoul(args[1].c_str(), &end, 10);
  if (*end != '\0' || port == 0 || port > 65535) {
    std::fprintf(stderr, "pkg-exec: bad port '%s'\n", args[1].c_str());
    return 2;
  }
  kestrix::TcpSocket s = kestrix::ConnectTcp(args[0], uint16_t(port), kConnectSeconds);
  if (s == kestrix::kInvalidSocket) {
    std::fprintf(stderr, "pkg-exec: cannot connect to %s:%lu\n", args[0].c_str(), port);
    return 1;
  }
  auto request = kestrix::BuildSqlTextPackage(kestrix::kPkgMagicRyv, kestrix::kPkgVersionRyv,
                                              kestrix::CMD_DB_EXEC_TEXT, platform::utf8ToUtf16(args[2]));
  std::vector<uint8_t> reply(kReplyCapacity);
  int rc = kestrix::SendAndReceivePackage(s, request.data(), int(request.size()), reply.data(), kReplyCapacity);
  kestrix::CloseTcp(s);
  if (rc != 0) {
    std::fprintf(stderr, "pkg-exec: exchange failed: %d\n", rc);
    return 1;
  }
  const uint32_t status = kestrix::PkgHeader::parse(reply.data()).status;
  std::printf("status=%u\n", status);
  return status == 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("pkg-exec", "pkg-exec HOST PORT SQL", runPkgExec);
