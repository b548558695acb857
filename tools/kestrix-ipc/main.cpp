// kestrix-ipc: talks to a running kestrix of this user from outside, as other programs do.
//   activate                               ask the running instance to show its window
//   query-updating --target window|thread [--timeout-ms N]
//                                          ask whether a game is updating (message 1135);
//                                          prints each reply as "1135 <wParam> <lParam>": two
//                                          for the window target, one for the thread target
//   wait-event [NAME] --timeout-ms N       wait until the named event (default "no game is
//                                          updating") is set; N = -1 waits for ever
//   shot DIR [--timeout-ms N]              (kestrix built with test hooks) one PNG per page of the
//                                          main window into DIR (made when missing), page<i>.png
//                                          and window.png; prints the pages written
// Exit status: 0 done (sent / all replies / event set), 1 nobody answered or listened, or the
// wait timed out, 2 usage, 3 the event does not exist (or went away) or another failure.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/doors/single_instance.h"
#include "kestrix/common/doors/updating_query.h"
#include "platform/kx_named_event.h"
#include "platform/local_datagram.h"
#include "platform/win_error.h"
#include "tools/cli/cli_main.h"

extern "C" int kestrix_ipc_wait_event(const char* name, int timeout_ms);

namespace {

bool parseInt(const std::string& text, long long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
  std::fprintf(stderr,
               "usage: kestrix-ipc activate\n"
               "       kestrix-ipc query-updating --target window|thread [--timeout-ms N]\n"
               "       kestrix-ipc wait-event [NAME] --timeout-ms N\n"
               "       kestrix-ipc shot DIR [--timeout-ms N]\n");
  return 2;
}

int runActivate(cli::Context&, const std::vector<std::string>& args) {
  if (!args.empty()) return usage();
  std::string path;
  if (const uint32_t rc = kestrix::DoorPath(kestrix::kActivationSocketFile, path)) {
    std::fprintf(stderr, "no runtime folder (error %u)\n", rc);
    return 3;
  }
  const uint32_t rc = kestrix::SendActivate(path);
  if (rc == platform::kErrorFileNotFound) {
    std::fprintf(stderr, "no kestrix listens at %s\n", path.c_str());
    return 1;
  }
  return rc == 0 ? 0 : 3;
}

int runQuery(cli::Context&, const std::vector<std::string>& args) {
  std::string target;
  long long timeout = 2000;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--target" && i + 1 < args.size())
      target = args[++i];
    else if (args[i] == "--timeout-ms" && i + 1 < args.size() && parseInt(args[i + 1], timeout) && timeout >= 0)
      ++i;
    else
      return usage();
  }
  if (target != "window" && target != "thread") return usage();
  const bool window = target == "window";
  std::string path;
  platform::LocalDatagram client;
  if (kestrix::DoorPath(kestrix::kUpdatingSocketFile, path) || platform::LocalDatagram::openClient(client)) return 3;
  const auto request = kestrix::EncodeUpdatingRequest(
      {window ? kestrix::UpdatingTarget::Window : kestrix::UpdatingTarget::Thread, static_cast<uint64_t>(::getpid())});
  const uint32_t sent = client.sendTo(path, request.data(), request.size());
  if (sent == platform::kErrorFileNotFound) {
    std::fprintf(stderr, "no kestrix listens at %s\n", path.c_str());
    return 1;
  }
  if (sent) return 3;
  const size_t expected = window ? 2 : 1;
  size_t got = 0;
  while (got < expected && client.waitReadable(static_cast<uint32_t>(timeout)) == 0) {
    uint8_t buffer[64];
    platform::Datagram d;
    while (got < expected && client.receive(buffer, sizeof buffer, d) == 0) {
      const auto reply = d.truncated ? std::nullopt : kestrix::ParseUpdatingReply(buffer, d.size);
      if (!reply) continue;
      std::printf("1135 %u %lld\n", reply->wParam, static_cast<long long>(reply->lParam));
      ++got;
    }
  }
  std::fflush(stdout);
  return got == expected ? 0 : 1;
}

int runWaitEvent(cli::Context&, const std::vector<std::string>& args) {
  std::string name(kestrix::kNoGameUpdatingEventName);
  long long timeout = -2;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--timeout-ms" && i + 1 < args.size() && parseInt(args[i + 1], timeout) && timeout >= -1 &&
        timeout <= 0x7fffffff)
      ++i;
    else if (i == 0 && args[i].rfind("--", 0) != 0)
      name = args[i];
    else
      return usage();
  }
  if (timeout == -2) return usage();
  const int rc = kestrix_ipc_wait_event(name.c_str(), static_cast<int>(timeout));
  switch (rc) {
    case KX_EVENT_SIGNALLED: return 0;
    case KX_EVENT_TIMEOUT: return 1;
    case -2: std::fprintf(stderr, "no event \"%s\"\n", name.c_str()); return 3;
    case KX_EVENT_REMOVED: std::fprintf(stderr, "event \"%s\" went away\n", name.c_str()); return 3;
    default: std::perror("wait-event"); return 3;
  }
}

int runShot(cli::Context&, const std::vector<std::string>& args) {
  std::string folder;
  long long timeout = 30000;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--timeout-ms" && i + 1 < args.size() && parseInt(args[i + 1], timeout) && timeout >= 0 &&
        timeout <= 0x7fffffff)
      ++i;
    else if (folder.empty() && args[i].rfind("--", 0) != 0)
      folder = args[i];
    else
      return usage();
  }
  if (folder.empty()) return usage();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path absolute = std::filesystem::canonical(folder, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", folder.c_str(), ec.message().c_str());
    return 3;
  }
  std::string path, reply;
  if (kestrix::DoorPath(kestrix::kActivationSocketFile, path)) return 3;
  const uint32_t rc = kestrix::RequestShot(path, absolute.string(), static_cast<uint32_t>(timeout), reply);
  if (rc == platform::kErrorFileNotFound || rc == platform::kWaitTimeout) {
    std::fprintf(stderr, rc == platform::kWaitTimeout ? "no answer from %s (a build without test hooks?)\n"
                                                      : "no kestrix listens at %s\n",
                 path.c_str());
    return 1;
  }
  if (rc) return 3;
  if (reply.rfind("ERROR", 0) == 0) {
    std::fprintf(stderr, "%s\n", reply.c_str());
    return 3;
  }
  std::printf("%s pages in %s\n", reply.c_str(), absolute.c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("activate", "activate", runActivate);
KX_CLI_COMMAND("query-updating", "query-updating --target window|thread [--timeout-ms N]", runQuery);
KX_CLI_COMMAND("wait-event", "wait-event [NAME] --timeout-ms N", runWaitEvent);
KX_CLI_COMMAND("shot", "shot DIR [--timeout-ms N]", runShot);

int main(int argc, char** argv) { return cli::runMain("kestrix-ipc", argc, argv); }
