// GetLastChange through the folder manager's RPC (stub, frames, server thread, skeleton) beside a
// raw Unix-socket echo pair that moves frames of the same sizes with a thread per connection:
// first one connection, then 16 at once. The anchor is the floor any request/reply over a local
// stream socket pays (two context switches per round trip). Then GetFolderList of 18,517 folders
// with the longest roots and paths from a transfer engine running in this process (about 21 MB
// per reply), beside the echo pair moving replies of the same size: the service's own share of
// each call (the same method called in-process) is printed, and the goal is on the rest.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "swarmelrpc/channel.h"
#include "swarmelrpc/rpc.pb.h"
#include "swarmelrpc/server.h"
#include "swarmelrpc/stub.h"
#include "swarmelsrv/service/engine_adapter.h"
#include "swarmelsrv/service/folder_manager_service.h"
#include "swarmelsrv/service/tests/folder_db_fixture.h"
#include "testing/fakekit/loopback_server.h"

namespace {

using namespace swarmelrpc;
using Clock = std::chrono::steady_clock;

class Counter final : public IFolderManager {
 public:
  std::atomic<uint32_t> change{0};
  HRESULT GetLastChange(uint32_t* c) override {
    *c = ++change;
    return 0;
  }
  HRESULT SetConnectionLimit(uint32_t, uint32_t, uint32_t, uint32_t) override { return 50; }
  HRESULT GetConnectionInformation(ConnectionInformation*) override { return 50; }
  HRESULT GetFolderList(uint64_t, uint32_t, Bstr*, uint32_t*) override { return 50; }
  HRESULT GetFolderInfoByPath(Bstr, Bstr*) override { return 50; }
  HRESULT GetFolderInfoByFolderId(const Guid*, Bstr*) override { return 50; }
  HRESULT GetFolderInfoByContentId(const Guid*, Bstr*) override { return 50; }
  HRESULT GetDownloadProgressByContentId(DownloadProgress*) override { return 50; }
  HRESULT GetFolderStatusByFolderId(const Guid*, uint32_t*) override { return 50; }
  HRESULT AddFolder(uint64_t, const Guid*, const Guid*, uint64_t, uint32_t, Bstr, Bstr, Bstr, uint32_t) override {
    return 50;
  }
  HRESULT BeginFolderDownload(const Guid*, uint64_t, uint64_t, uint32_t) override { return 50; }
  HRESULT EndFolderDownload(const Guid*) override { return 50; }
  HRESULT StopFolder(const Guid*) override { return 50; }
  HRESULT RestartFolder(const Guid*) override { return 50; }
  HRESULT RemoveFolder(const Guid*, Bstr, const Guid*) override { return 50; }
  HRESULT TestPortMapping(int32_t, Bstr*, Bstr) override { return 50; }
  HRESULT corvane_datatypes(FolderStatus**, FolderInformation**) override { return 50; }
};

using fakekit::recvAll;
using fakekit::sendAll;

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

int dial(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = addressOf(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// The anchor's server: per connection a thread that answers each length-prefixed frame with a
// frame of replyBytes.
class EchoServer {
 public:
  EchoServer(const std::string& path, size_t replyBytes) : path_(path), reply_(4 + replyBytes, '\x01') {
    const uint32_t n = static_cast<uint32_t>(replyBytes);
    std::memcpy(reply_.data(), &n, 4);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = addressOf(path);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      std::perror("echo listen");
      std::exit(1);
    }
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        threads_.emplace_back([this, c] {
          std::string buf;
          for (;;) {
            uint32_t n;
            if (!recvAll(c, reinterpret_cast<char*>(&n), 4)) break;
            buf.resize(n);
            if (!recvAll(c, buf.data(), n) || !sendAll(c, reply_.data(), reply_.size())) break;
          }
          ::close(c);
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  std::string reply_;
  int fd_;
  std::thread acceptor_;
  std::vector<std::thread> threads_;
};

double echoRun(const std::string& path, size_t callBytes, int clients, int calls) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(dial(path));
  std::string frame(4 + callBytes, '\x02');
  const uint32_t n = static_cast<uint32_t>(callBytes);
  std::memcpy(frame.data(), &n, 4);
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int fd : fds)
    ts.emplace_back([&, fd] {
      std::string in;
      for (int i = 0; i < calls; ++i) {
        uint32_t len;
        if (!sendAll(fd, frame.data(), frame.size()) || !recvAll(fd, reinterpret_cast<char*>(&len), 4)) std::exit(1);
        in.resize(len);
        if (!recvAll(fd, in.data(), len)) std::exit(1);
      }
    });
  for (auto& t : ts) t.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  for (int fd : fds) ::close(fd);
  return s;
}

double rpcRun(const std::string& path, int clients, int calls) {
  std::vector<std::unique_ptr<FolderManagerStub>> stubs;
  for (int i = 0; i < clients; ++i) {
    std::unique_ptr<SocketChannel> ch;
    if (SocketChannel::connect(path, ch) != 0) std::exit(1);
    stubs.push_back(std::make_unique<FolderManagerStub>(std::move(ch)));
  }
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (auto& s : stubs)
    ts.emplace_back([&, stub = s.get()] {
      uint32_t v;
      for (int i = 0; i < calls; ++i)
        if (stub->GetLastChange(&v) != 0) std::exit(1);
    });
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double listRun(FolderManagerStub& stub, int calls, uint32_t expect) {
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    Bstr list = nullptr;
    uint32_t count = 0;
    if (stub.GetFolderList(0, 1, &list, &count) != 0 || count != expect) std::exit(1);
    platform::sysFreeString(list);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// GetFolderList of `folders` folders from an engine over a database written beforehand.
int folderListBench(const std::string& dir, uint32_t folders, int calls) {
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home + "/appdata/conf");
  if (!swarmelsrv_test::writeFolderDatabase(home + "/appdata/swarmelsrv.fdb", folders)) return 1;
  const unsigned port = 20000 + ::getpid() % 20000;
  FILE* ini = std::fopen((home + "/appdata/conf/vnet.ini").c_str(), "w");
  std::fprintf(ini, "[NET]\nLOCAL_PORT=%u\nSUPERNODE=%u\n", port, port);
  std::fclose(ini);
  swarmelsrv::EngineOptions eo;
  eo.home = home;
  eo.timing.liveLogGate = "kx-bench-rpc-no-viewer";
  swarmelsrv::EngineAdapter engine(std::move(eo));
  swarmelsrv::EngineState state;
  swarmelsrv::EngineControl control(engine, state, dir + "/instance.lock");
  swarmelsrv::FolderManagerService fm(control);
  if (control.startEngine() != 0) return 1;
  state.set(swarmelsrv::kEngineRunning);
  const std::string listPath = dir + "/list.sock", echoPath = dir + "/list-echo.sock";
  std::unique_ptr<RpcServer> server;
  ServerOptions options;
  options.socketPath = listPath;
  if (RpcServer::listen(options, fm, server) != 0) return 1;
  server->start();
  std::unique_ptr<SocketChannel> ch;
  if (SocketChannel::connect(listPath, ch) != 0) return 1;
  FolderManagerStub stub(std::move(ch));

  // The frames of one call, for the anchor to copy.
  Bstr list = nullptr;
  uint32_t count = 0;
  if (stub.GetFolderList(0, 1, &list, &count) != 0 || count != folders) return 1;
  wire::Reply reply;
  reply.set_count(count);
  const size_t blockBytes = platform::sysStringByteLen(list);
  platform::sysFreeString(list);
  wire::Call call;
  call.set_slot(kSlotGetFolderList);
  call.set_a(1);
  // The reply frame: the message, then the block's length and bytes.
  const size_t callBytes = call.ByteSizeLong(), replyBytes = reply.ByteSizeLong() + 4 + blockBytes;
  EchoServer echo(echoPath, replyBytes);

  echoRun(echoPath, callBytes, 1, 2);  // warm-up
  // The three measures take turns call by call, so a change in the machine's load falls on all of
  // them alike: the service's own share (GetFolderList called in-process: reading the folder
  // records into the reply block), the call through the RPC, and the echo pair.
  // The echo pair keeps one connection and one receive buffer, as the stub keeps its own.
  const int echoFd = dial(echoPath);
  std::string echoFrame(4 + callBytes, '\x02'), echoIn;
  const uint32_t echoCallBytes = static_cast<uint32_t>(callBytes);
  std::memcpy(echoFrame.data(), &echoCallBytes, 4);
  const auto echoOnce = [&] {
    const auto t0 = Clock::now();
    uint32_t len = 0;
    if (!sendAll(echoFd, echoFrame.data(), echoFrame.size()) || !recvAll(echoFd, reinterpret_cast<char*>(&len), 4))
      std::exit(1);
    echoIn.resize(len);
    if (!recvAll(echoFd, echoIn.data(), len)) std::exit(1);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  echoOnce();  // its buffers grown once, as the stub's were by the call above
  double share = 0, rpc = 0, anchor = 0;
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    Bstr l = nullptr;
    uint32_t c = 0;
    fm.GetFolderList(0, 1, &l, &c);
    platform::sysFreeString(l);
    share += std::chrono::duration<double>(Clock::now() - t0).count();
    rpc += listRun(stub, 1, folders);
    anchor += echoOnce();
  }
  ::close(echoFd);
  // What the RPC adds to the service's share is the transport's part: frames, the block's copy
  // through the socket, the stub. The goal holds that part to the echo pair moving as many bytes.
  const double transport = std::max(rpc - share, 0.0);
  const double ratio = transport / anchor;
  std::printf("GetFolderList of %u folders: reply %zu bytes (%.1f MB)\n", folders, replyBytes, replyBytes / 1e6);
  std::printf("%d calls: rpc %.1f ms/call, of which the service's share %.1f ms and the transport %.1f ms (%.0f MB/s);"
              " echo pair %.1f ms/round trip (%.0f MB/s)\n",
              calls, rpc * 1e3 / calls, share * 1e3 / calls, transport * 1e3 / calls,
              calls * replyBytes / std::max(transport, 1e-9) / 1e6, anchor * 1e3 / calls, calls * replyBytes / anchor / 1e6);
  std::printf("rpc / echo = %.2f, service's share included (no goal)\n", rpc / anchor);
  std::printf("transport / echo = %.2f (goal <= 1.50) %s\n", ratio, ratio <= 1.5 ? "ok" : "BELOW TARGET");
  server->stop();
  control.stopEngine();
  control.releaseInstance();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
  char dirTemplate[] = "/tmp/kxbench-rpc-XXXXXX";
  const std::string dir = ::mkdtemp(dirTemplate);
  const std::string rpcPath = dir + "/fm.sock", echoPath = dir + "/echo.sock";

  // The frames GetLastChange puts on the wire, for the anchor to copy.
  wire::Call call;
  call.set_slot(kSlotGetLastChange);
  wire::Reply reply;
  reply.set_value(123456);
  const size_t callBytes = call.ByteSizeLong(), replyBytes = reply.ByteSizeLong() + 4;  // + the null block

  Counter impl;
  std::unique_ptr<RpcServer> server;
  ServerOptions options;
  options.socketPath = rpcPath;
  if (RpcServer::listen(options, impl, server) != 0) return 1;
  server->start();
  EchoServer echo(echoPath, replyBytes);

  rpcRun(rpcPath, 1, calls / 10);  // warm-up
  echoRun(echoPath, callBytes, 1, calls / 10);
  const double rpc1 = rpcRun(rpcPath, 1, calls);
  const double echo1 = echoRun(echoPath, callBytes, 1, calls);
  const double ratio = rpc1 / echo1;
  std::printf("frames: call %zu + 4 bytes, reply %zu + 4 bytes\n", callBytes, replyBytes);
  std::printf("1 connection, %d GetLastChange: rpc %.3f s (%.1f us/call), echo pair %.3f s (%.1f us/round trip)\n",
              calls, rpc1, rpc1 * 1e6 / calls, echo1, echo1 * 1e6 / calls);
  std::printf("rpc / echo = %.2f (goal <= 2.00) %s\n", ratio, ratio <= 2.0 ? "ok" : "BELOW TARGET");
  const int perClient = calls / 16;
  const double rpc16 = rpcRun(rpcPath, 16, perClient);
  const double echo16 = echoRun(echoPath, callBytes, 16, perClient);
  std::printf("16 connections x %d calls: rpc %.3f s (%.0f calls/s), echo pairs %.3f s (%.0f round trips/s), ratio %.2f\n",
              perClient, rpc16, 16.0 * perClient / rpc16, echo16, 16.0 * perClient / echo16, rpc16 / echo16);
  server->stop();
  const int listCalls = argc > 2 ? std::atoi(argv[2]) : 20;
  const int rc = folderListBench(dir, 18517, listCalls);
  std::filesystem::remove_all(dir);
  return rc;
}
