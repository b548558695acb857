// The cloud game service against the in-process fake cloud menu on loopback.
//   bench_cloud descriptions [COUNT]   (default 2000) descriptions to one server through
//       SendLocalGame, beside a plain socket request/reply loop of the same packages against the
//       same fake in the same run. Goal: within 1.5x of the plain loop, over 1 accepted connection.
//   bench_cloud icon FILE              uploads FILE to the main server in blocks; prints the rate
//       in MiB/s and the connections the fake accepted (run.sh sets it beside socat).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/plain_exchange.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/servers/cloud/game_service_trovcloud.h"
#include "protobuf/trovcloud.pb.h"
#include "testing/fake-cloudmenu/fake_cloudmenu.h"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<dbformat> benchRow() {
  auto r = std::make_shared<dbformat>();
  r->gid = 8006;
  CopyDbFormatText(r->gname, u"A game with a name of usual length");
  CopyDbFormatText(r->gsvrpath, u"D:\\mydepot\\games\\8006\\");
  CopyDbFormatText(r->grungame, u"bin\\game.exe");
  CopyDbFormatText(r->torrent, u"0123456789abcdef0123456789abcdef01234567");
  r->gupdatetime = 1700000000;
  r->gsize = 123456789;
  r->svrver = 42;
  return r;
}

// The package the service sends for benchRow(), written here from the wire format.
std::vector<uint8_t> plainPackage() {
  trovcloud::CMD_LOCALGAME_req req;
  req.set_pkgid(12345);
  req.set_gid(8006);
  req.set_gname("A game with a name of usual length");
  req.set_downloadpath("D:\\mydepot\\games\\8006\\");
  req.set_downver(42);
  req.set_gfirstdowntime(1700000000);
  req.set_gupdatetime(1700000000);
  req.set_gsize(123456789);
  req.set_grungame("bin\\game.exe");
  req.set_gtorrentid("0123456789abcdef0123456789abcdef01234567");
  const std::string body = req.SerializeAsString();
  std::vector<uint8_t> p(44 + body.size());
  kestrix::PkgHeader h;
  h.magic = kestrix::kPkgMagicRyv;
  h.version = kestrix::kPkgVersionRyv;
  h.command = kestrix::CMD_LOCALGAME;
  h.subCommand = 4;
  h.totalLength = uint32_t(p.size());
  h.write(p.data());
  kestrix::storeU32(p.data() + 40, uint32_t(body.size()));
  std::memcpy(p.data() + 44, body.data(), body.size());
  return p;
}

double plainRun(int fd, int count, const std::vector<uint8_t>& request) {
  std::vector<uint8_t> reply;
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) bench::plainExchange(fd, request, reply);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double serviceRun(kestrix::GameService_trovcloud& service, int count) {
  auto row = benchRow();
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (service.SendLocalGame(row) != 1) {
      std::fprintf(stderr, "description %d failed\n", i);
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

kestrix::CloudOptions benchOptions() {
  kestrix::CloudOptions options;
  options.timing = kestrix::CloudTiming{};
  options.drives = [] { return platform::DriveMap(); };
  return options;
}

int descriptions(int count) {
  fakes::FakeCloudMenu fake("127.0.0.1", 0);
  kestrix::GameService_trovcloud service(u"127.0.0.1", {}, fake.port(), fake.port(), benchOptions());
  const auto request = plainPackage();
  constexpr int kRounds = 40;
  const int plain = bench::plainConnect(fake.port());  // one connection, as the service keeps its own
  // Warm up both, then alternate to share out any drift of the machine.
  serviceRun(service, 200);
  plainRun(plain, 200, request);
  double s = 0, p = 0;
  for (int round = 0; round < kRounds; ++round) {
    s += serviceRun(service, count / kRounds);
    p += plainRun(plain, count / kRounds, request);
  }
  close(plain);
  const size_t serviceAccepts = fake.accepts() - 1;
  std::printf("cloud descriptions: %d in %.3f s = %.1f us each (%zu-byte package)\n", count, s, s * 1e6 / count,
              request.size());
  std::printf("plain socket loop:  %d in %.3f s = %.1f us each\n", count, p, p * 1e6 / count);
  const bool ok = s / p <= 1.5 && serviceAccepts == 1;
  std::printf("descriptions / plain = %.2f (goal <= 1.50), accepts = %zu (goal 1) %s\n", s / p, serviceAccepts,
              ok ? "ok" : "BELOW TARGET");
  return 0;
}

int icon(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "no file %s\n", file.c_str());
    return 1;
  }
  fakes::CloudMenuScript script;
  script.storeIcons = false;
  fakes::FakeCloudMenu fake("127.0.0.1", 0, script);
  kestrix::GameService_trovcloud service(u"127.0.0.1", {}, fake.port(), fake.port(), benchOptions());
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    const int sent = service.UploadIcon(file);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (sent != int(st.st_size)) {
      std::fprintf(stderr, "upload sent %d of %lld bytes\n", sent, (long long)st.st_size);
      return 1;
    }
    best = std::min(best, secs);
  }
  std::printf("icon upload: %lld bytes in %.3f s = %.1f MiB/s, accepts = %zu\n", (long long)st.st_size, best,
              double(st.st_size) / best / (1 << 20), fake.accepts());
  std::printf("icon_mib_s=%.1f\n", double(st.st_size) / best / (1 << 20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::err);  // one "done." line per description otherwise
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "descriptions") return descriptions(argc > 2 ? std::atoi(argv[2]) : 2000);
  if (mode == "icon" && argc > 2) return icon(argv[2]);
  std::fprintf(stderr, "usage: bench_cloud descriptions [COUNT] | icon FILE\n");
  return 2;
}
