// Network commands of kxtool: one package exchange with a café server, and the two HTTP clients.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/common/http_client.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/pl_http.h"
#include "kestrix/common/net/tcp_transport.h"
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

bool writeBytes(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, std::streamsize(size));
  return bool(out.flush());
}

// http-post URL BODY [OUT]: one POST through the WinHTTP-style client with the catalogue's two
// headers; the body goes to OUT, or to standard output.
int runHttpPost(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) {
    std::fprintf(stderr, "usage: kxtool http-post URL BODY [OUT]\n");
    return 2;
  }
  std::vector<char> response;
  try {
    http::client_t client(args[0]);
    client.request(response, {{"Connection", "close"}, {"Content-type", "application/x-www-form-urlencoded"}},
                   args[1]);
  } catch (const http::http_error_t& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (args.size() == 3) {
    if (!writeBytes(args[2], response.data(), response.size())) {
      std::fprintf(stderr, "http-post: cannot write %s\n", args[2].c_str());
      return 1;
    }
  } else {
    std::fwrite(response.data(), 1, response.size(), stdout);
  }
  return 0;
}

// http-get URL OUT: one GET through the catalogue's download client into the file OUT.
int runHttpGet(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kxtool http-get URL OUT\n");
    return 2;
  }
  kestrix::CPlHttp client;
  std::string body;
  if (!client.Download(args[0], body)) {
    std::fprintf(stderr, "http-get: download of %s failed\n", args[0].c_str());
    return 1;
  }
  if (!writeBytes(args[1], body.data(), body.size())) {
    std::fprintf(stderr, "http-get: cannot write %s\n", args[1].c_str());
    return 1;
  }
  return 0;
}

}  // namespace

KX_CLI_COMMAND("pkg-exec", "pkg-exec HOST PORT SQL", runPkgExec);
KX_CLI_COMMAND("http-post", "http-post URL BODY [OUT]", runHttpPost);
KX_CLI_COMMAND("http-get", "http-get URL OUT", runHttpGet);
