// Network commands of kxtool: the two HTTP clients (the package commands are in cmd_pkg.cpp).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/common/http/http_client.h"
#include "kestrix/common/http/pl_http.h"
#include "tools/cli/command_registry.h"

namespace {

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

KX_CLI_COMMAND("http-post", "http-post URL BODY [OUT]", runHttpPost);
KX_CLI_COMMAND("http-get", "http-get URL OUT", runHttpGet);
