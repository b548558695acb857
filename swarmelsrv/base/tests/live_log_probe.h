// A viewer's end for the live-log tests: a UDP socket on 127.0.0.1 (port chosen by the system)
// and a gate event whose name is unique to the test and the process, so parallel runs never
// meet. Datagrams are read without waiting: a channel's send to loopback has arrived by the time
// it returns.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "platform/named_event.h"
#include "swarmelsrv/base/live_log_channel.h"

namespace swarmelsrv_test {

struct Datagram {
  uint32_t id = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  std::string payload;  // bytes as received after the header
};

class LiveLogProbe {
 public:
  LiveLogProbe() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    target_.port = ntohs(a.sin_port);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    target_.gate = std::string("Global\\kxtest-") + info->name() + "-" + std::to_string(::getpid());
  }
  ~LiveLogProbe() {
    ::close(fd_);
    platform::NamedEvent::remove(target_.gate);
  }

  const swarmelsrv::LiveLogTarget& target() const { return target_; }

  void openGate() { ASSERT_EQ(platform::NamedEvent::create(target_.gate, true, gate_), 0u); }
  void setGate(bool on) { ASSERT_EQ(on ? gate_.set() : gate_.reset(), 0u); }

  std::vector<Datagram> take() {
    std::vector<Datagram> out;
    unsigned char buf[70000];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return out;
      Datagram d;
      EXPECT_GE(n, 8);
      if (n < 8) continue;
      d.id = platform::loadU32(buf);
      d.type = platform::loadU16(buf + 4);
      d.length = platform::loadU16(buf + 6);
      d.payload.assign(reinterpret_cast<char*>(buf) + 8, static_cast<size_t>(n) - 8);
      EXPECT_EQ(d.length, d.payload.size()) << "the header's length is what follows it";
      out.push_back(std::move(d));
    }
  }

 private:
  int fd_ = -1;
  swarmelsrv::LiveLogTarget target_;
  platform::NamedEvent gate_;
};

}  // namespace swarmelsrv_test
