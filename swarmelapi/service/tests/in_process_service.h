// A folder manager served in this test process: the fake's scripted implementation behind a real
// RPC server on a socket in a short temporary folder, and an activator that connects to it (a
// new connection per activation, as the service gives one per object).
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "swarmelapi/service/service_context.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/server.h"
#include "swarmelrpc/stub.h"
#include "testing/fake-folder-manager/scripted_folder_manager.h"

namespace swarmelapi_test {

class InProcessService {
 public:
  explicit InProcessService(std::string_view scriptText = "") {
    char dir[] = "/tmp/kxapi-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    std::string error;
    fakefm::Script script;
    if (!fakefm::parseScript(scriptText, script, error)) throw std::runtime_error(error);
    log_.open(dir_ + "/calls.log");
    impl_ = std::make_unique<fakefm::ScriptedFolderManager>(std::move(script), log_);
    swarmelrpc::ServerOptions so;
    so.socketPath = dir_ + "/fm.sock";
    so.peerUid = [this](int fd, uid_t& uid) {
      std::lock_guard lk(numbersLock_);
      numbers_[fd] = ++connections_;
      return swarmelrpc::peerUid(fd, uid);
    };
    // Calls run on the server's workers: each names its connection before it runs.
    so.beforeCall = [this](int fd) {
      std::lock_guard lk(numbersLock_);
      fakefm::ScriptedFolderManager::bindConnection(fd, numbers_[fd]);
    };
    if (swarmelrpc::RpcServer::listen(std::move(so), *impl_, server_) != 0) throw std::runtime_error("listen");
    server_->start();
  }
  ~InProcessService() {
    server_->stop();
    std::filesystem::remove_all(dir_);
  }

  swarmelapi::Activator activator() {
    return [this](std::unique_ptr<swarmelrpc::IFolderManager>& out) {
      std::unique_ptr<swarmelrpc::SocketChannel> ch;
      const swarmelrpc::HRESULT hr = swarmelrpc::SocketChannel::connect(dir_ + "/fm.sock", ch);
      if (hr == 0) out = std::make_unique<swarmelrpc::FolderManagerStub>(std::move(ch));
      return hr;
    };
  }
  uint32_t connections() const { return connections_.load(); }
  // Lines of the call log holding text.
  std::vector<std::string> calls(const std::string& text) const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/calls.log");
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  std::string dir_;
  fakefm::CallLog log_;
  std::unique_ptr<fakefm::ScriptedFolderManager> impl_;
  std::unique_ptr<swarmelrpc::RpcServer> server_;
  std::atomic<uint32_t> connections_{0};
  std::mutex numbersLock_;
  std::map<int, uint32_t> numbers_;  // descriptor -> connection number
};

// Waits of a test context: short enough for tests, long enough to be seen.
inline void shortTiming(swarmelapi::ServiceContext& ctx) {
  ctx.timing.activation_retry_ms = 5;
  ctx.timing.readiness_poll_ms = 5;
  ctx.timing.stop_poll_ms = 10;
  ctx.timing.after_stopped_ms = 10;
  ctx.timing.activation_wait_ms = 10000;
}

}  // namespace swarmelapi_test
