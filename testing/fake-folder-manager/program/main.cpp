// fake-folder-manager: a stand-in for the transfer service's process in tests of its clients.
// It serves the folder manager over the same RPC endpoint as the service (the endpoint of its
// own folder, the hello, the SO_PEERCRED rule), as a service of the service manager when that
// started it, otherwise as a plain local server (an activation starts it with -Embedding).
//
//   fake-folder-manager [--script FILE] [--log FILE] [-Embedding]
// The script (fake_script.h; default "fake.script" beside the program, none when missing) sets
// the answers; every call, connection and stop request goes to the call log (call_log.h;
// default "fake-calls.log" beside the program). Tests copy the program under the service's name.
// Exit: 0 after a stop, 1 when another instance serves this folder, 2 for a bad command line
// or script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/lock_file.h"
#include "platform/paths.h"
#include "platform/service_host.h"
#include "platform/whole_file.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/server.h"
#include "testing/fake-folder-manager/call_log.h"
#include "testing/fake-folder-manager/fake_script.h"
#include "testing/fake-folder-manager/scripted_folder_manager.h"

namespace {

using fakefm::CallLog;
using fakefm::ScriptedFolderManager;

int g_signalPipe[2] = {-1, -1};
thread_local uint32_t t_connection = 0;

void onSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

struct Quit {
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  void request() {
    std::lock_guard lk(m);
    quit = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return quit; });
  }
};

struct Fake {
  fakefm::Script script;
  CallLog log;
  std::unique_ptr<ScriptedFolderManager> impl;
  std::string socketPath;
  std::atomic<uint32_t> connections{0};
  std::mutex numbersLock;
  std::map<int, uint32_t> numbers;  // descriptor -> connection number, for the calls on workers

  uint32_t listen(std::unique_ptr<swarmelrpc::RpcServer>& server) {
    swarmelrpc::ServerOptions so;
    so.socketPath = socketPath;
    so.peerUid = [this](int fd, uid_t& uid) {
      t_connection = ++connections;
      {
        std::lock_guard lk(numbersLock);
        numbers[fd] = t_connection;
      }
      ScriptedFolderManager::bindConnection(fd, t_connection);
      const bool known = swarmelrpc::peerUid(fd, uid);
      log.append(t_connection, "connect uid=" + (known ? std::to_string(uid) : std::string("?")));
      return known;
    };
    so.admit = [this, own = ::geteuid()](uid_t peer) {
      const bool ok = swarmelrpc::admitPeer(peer, own);
      if (!ok) log.append(t_connection, "refused");
      return ok;
    };
    // Calls run on the server's workers: each names its connection before it runs.
    so.beforeCall = [this](int fd) {
      std::lock_guard lk(numbersLock);
      t_connection = numbers[fd];
      ScriptedFolderManager::bindConnection(fd, t_connection);
    };
    const uint32_t rc = swarmelrpc::RpcServer::listen(std::move(so), *impl, server);
    if (rc != 0) std::fprintf(stderr, "fake-folder-manager: cannot listen on %s (%u)\n", socketPath.c_str(), rc);
    return rc;
  }
};

int runAsService(Fake& fake, bool& notService) {
  Quit quit;
  uint32_t result = 0;
  const uint32_t rc = platform::ServiceHost::runDispatcher("", [&](platform::ServiceHost& host) -> uint32_t {
    host.setControlHandler([&](uint32_t control) {
      if (control != platform::kServiceControlStop && control != platform::kServiceControlShutdown) return;
      if (fake.script.ignoreSigterm) {
        fake.log.append(0, "stop ignored");
        return;
      }
      fake.log.append(0, "stop");
      host.setStatus(platform::kServiceStopPending, 0, 0, 3000);
      quit.request();
    });
    std::unique_ptr<swarmelrpc::RpcServer> server;
    if (uint32_t e = fake.listen(server)) return result = e;
    host.setStatus(platform::kServiceRunning, platform::kServiceAcceptStop | platform::kServiceAcceptShutdown);
    server->start();
    quit.wait();
    server->stop();
    return 0;
  });
  notService = rc == platform::kErrorFailedServiceControllerConnect;
  return rc != 0 || result != 0 ? 1 : 0;
}

int runPlain(Fake& fake) {
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  if (fake.script.ignoreSigterm) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  std::unique_ptr<swarmelrpc::RpcServer> server;
  if (fake.listen(server) != 0) return 1;
  server->start();
  char b;
  while (::read(g_signalPipe[0], &b, 1) < 0 && errno == EINTR) {
  }
  fake.log.append(0, "stop");
  server->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string home = platform::programDir();
  std::string scriptPath = platform::joinPath(home, "fake.script");
  std::string logPath = platform::joinPath(home, "fake-calls.log");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) {
      scriptPath = argv[++i];
    } else if (a == "--log" && i + 1 < argc) {
      logPath = argv[++i];
    } else if (a != "-Embedding" && a != "/Embedding") {
      std::fprintf(stderr, "usage: fake-folder-manager [--script FILE] [--log FILE] [-Embedding]\n");
      return 2;
    }
  }
  Fake fake;
  std::string text;
  const uint32_t read = platform::readWholeFile(scriptPath, fakefm::kMaxScriptBytes, text);
  if (read != 0 && read != platform::kErrorFileNotFound) {
    std::fprintf(stderr, "fake-folder-manager: cannot read %s (%u)\n", scriptPath.c_str(), read);
    return 2;
  }
  std::string error;
  if (!fakefm::parseScript(text, fake.script, error)) {
    std::fprintf(stderr, "fake-folder-manager: %s: %s\n", scriptPath.c_str(), error.c_str());
    return 2;
  }
  if (int e = fake.log.open(logPath)) {
    std::fprintf(stderr, "fake-folder-manager: cannot open %s (errno %d)\n", logPath.c_str(), e);
    return 2;
  }
  swarmelrpc::Endpoint ep;
  if (uint32_t rc = swarmelrpc::endpointForHome(home, ep)) {
    std::fprintf(stderr, "fake-folder-manager: no endpoint for %s (%u)\n", home.c_str(), rc);
    return 2;
  }
  // One server per folder, as the service's instance lock makes it.
  platform::LockFile instance;
  if (platform::LockFile::tryAcquire(ep.instanceLockPath, instance) != 0) {
    fake.log.append(0, "busy");
    return 1;
  }
  fake.socketPath = ep.socketPath;
  fake.impl = std::make_unique<ScriptedFolderManager>(fake.script, fake.log);
  bool notService = false;
  fake.log.append(0, "start");
  int rc = runAsService(fake, notService);
  if (notService) rc = runPlain(fake);
  fake.log.append(0, "end");
  return rc;
}
