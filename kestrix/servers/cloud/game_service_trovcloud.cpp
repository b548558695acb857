/*
 * Announces a game to the cloud servers and carries the request and reply traffic for it.
 * NotifyInsert runs the steps in order: SendLocalGame sends the description to the servers in
 * parallel, UploadIcon sends the icon to the main server block by block, and NotifyRefresh ends
 * with a rate-limited refresh. They all go through Exchange, which leases a connector from the
 * pool, connects it if needed and leaves the bytes to exchangeOn. Failures travel upwards as
 * negative numbers, while 0 means an orderly close in Exchange but success for an icon block, so
 * the callers translate it.
 */
#include "kestrix/servers/cloud/game_service_trovcloud.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include "kestrix/common/log.h"
#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/scope_guard.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "platform/timing_file.h"
#include "protobuf/trovcloud.pb.h"

namespace kestrix {

namespace {

// "Minus the state" of an ack, kept negative for any state a server may send.
int minusState(uint32_t state) { return -int(state > uint32_t(INT_MAX) ? uint32_t(INT_MAX) : state); }

// One "ryv." package of `command` around `message` (u32 size and the serialised bytes).
std::vector<uint8_t> buildPackage(uint32_t command, const google::protobuf::MessageLite& message) {
  // Room for the 40-byte header, the 4-byte size word and the message; the resize below cuts the
  // buffer to what was really written.
  std::vector<uint8_t> buffer(message.ByteSizeLong() + 44);
  CPkgHelper pkg(buffer.data(), buffer.size(), command, PkgSubCommand(command));
  pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  try {
    pkg.PushMessage(message);
  } catch (const std::exception& e) {
    // The server then finds a size word without its message and refuses the package.
    kxlog()->error("cloud package of command {}: {}", command, e.what());
    pkg.PushU32(uint32_t(message.ByteSizeLong()));
  }
  buffer.resize(pkg.length());
  return buffer;
}

std::string utf8(const std::u16string& text) { return WideToUtf8(text); }

}  // namespace

// The cast makes the value start again at 0 after 2^32 ms, about 49.7 days. That does no harm
// here, as replies are compared with the id for equality and not for order. For example, 5 s and
// 250,000,000 ns give 5250.
uint32_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

CloudTiming CloudTiming::FromTimingFile() {
  CloudTiming t;
  t.connectMs = int(platform::timingValue("servers", "cloud_connect_ms", uint32_t(t.connectMs)));
  t.ioMs = int(platform::timingValue("servers", "cloud_io_ms", uint32_t(t.ioMs)));
  t.refreshIntervalMs = platform::timingValue("servers", "cloud_refresh_ms", uint32_t(t.refreshIntervalMs));
  return t;
}

GameService_trovcloud::GameService_trovcloud(std::u16string mainAddress,
                                             const std::vector<std::u16string>& broadcastAddresses,
                                             uint16_t dport, uint16_t bport, CloudOptions options)
    : main_(std::move(mainAddress)), dport_(dport), bport_(bport), options_(std::move(options)) {
  for (const auto& address : broadcastAddresses) servers_.insert(address);
  // The set drops duplicates, so a main address that is also listed as a broadcast address gets
  // one description, and the set is never empty.
  servers_.insert(main_);
  lastRefreshNs_ = now();
}

GameService_trovcloud::~GameService_trovcloud() = default;

int64_t GameService_trovcloud::now() const {
  if (options_.nowNs) return options_.nowNs();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void GameService_trovcloud::ResetConnections() { pool_.Reset(); }

void GameService_trovcloud::Stop() { pool_.Stop(); }

int GameService_trovcloud::NotifyRemove(uint32_t, bool) { return 0; }

int GameService_trovcloud::UpdatePath(uint32_t, std::u16string) { return 0; }

int GameService_trovcloud::NotifyInsert(std::shared_ptr<dbformat>& row) {
  if (!row) return 0;
  const int rc = SendLocalGame(row);
  // A result of 0 cannot occur here: the main server is among the servers, so SendLocalGame
  // returns its failure or a count of at least 1.
  if (rc < 0) return rc;

  std::u16string folder = DbFormatText(row->gsvrpath);
  // The separator is added only where it is lacking: folder D:\Games and gid 42 give
  // D:\Games\42.ico, and an empty folder gives just 42.ico.
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  const std::string iconPath = utf8(folder) + fmt::format("{}.ico", row->gid);
  const platform::DriveMap drives =
      options_.drives ? options_.drives() : platform::DriveMap::fromConfig(ConfigIniPath());
  const platform::DriveMap::Translation local = drives.toLocal(iconPath);
  if (local.error != 0) {
    kxlog()->warn("upload game icon [{}], file not found. ({})", iconPath, local.message);
    return -2;
  }
  const int sent = UploadIcon(local.path);
  if (sent < 0) return sent;
  // Zero bytes means that the first block was not accepted or that the file is empty.
  if (sent == 0) return -9;
  // The result is ignored on purpose of the contract: a refresh that is skipped or fails does not
  // undo the announcement.
  NotifyRefresh();
  return 1;
}

int GameService_trovcloud::SendLocalGame(std::shared_ptr<dbformat>& row) {
  // This changes the caller's row, not a copy: a row without a first download time leaves here
  // with its update time in that field.
  if (row->gfirstdowntime == 0) row->gfirstdowntime = row->gupdatetime;
  trovcloud::CMD_LOCALGAME_req req;
  const uint32_t pkgid = TickCountMs();
  req.set_pkgid(pkgid);
  req.set_type(trovcloud::CMD_LOCALGAME_req::ADD);
  req.set_gid(row->gid);
  req.set_gname(utf8(DbFormatText(row->gname)));
  req.set_downloadpath(utf8(DbFormatText(row->gsvrpath)));
  req.set_downver(row->svrver);
  req.set_gfirstdowntime(row->gfirstdowntime);
  req.set_gupdatetime(row->gupdatetime);
  req.set_gsize(uint64_t(row->gsize));
  req.set_gparameter(utf8(DbFormatText(row->parameter)));
  req.set_grungame(utf8(DbFormatText(row->grungame)));
  req.set_gtorrentid(utf8(DbFormatText(row->torrent)));
  // Built once and only read by the parallel sends, so the servers all get the same bytes and the
  // same pkgid, against which each ack is checked.
  const std::vector<uint8_t> package = buildPackage(CMD_LOCALGAME, req);

  const std::vector<std::u16string> servers(servers_.begin(), servers_.end());
  // The sends append from several threads at once, in no fixed order, so each result carries its
  // server's name.
  tbb::concurrent_vector<std::pair<std::u16string, int>> results;
  auto send = [&](const std::u16string& server) { results.push_back({server, sendDescription(server, package, pkgid)}); };
  if (servers.size() == 1) {
    send(servers[0]);  // nothing to run beside it: no worker needs waking
  } else {
    // Isolated: a caller waiting here never picks up another announcement's blocked sends.
    tbb::this_task_arena::isolate([&] { tbb::parallel_for_each(servers.begin(), servers.end(), send); });
  }

  int accepted = 0;
  for (const auto& [server, r] : results) {
    // The main server decides wherever it stands in the results: with -10061 from it the result is
    // -10061, even if others accepted. If it and one of two further servers accept, the result is
    // 2.
    if (server == main_ && r < 1) return r == 0 ? -13 : r;
    if (r > 0) ++accepted;
  }
  return accepted;
}

int GameService_trovcloud::sendDescription(const std::u16string& server, const std::vector<uint8_t>& package,
                                           uint32_t pkgid) {
  const std::string host = utf8(server);
  std::vector<uint8_t> reply;
  int r = Exchange(server, dport_, package.data(), package.size(), reply);
  // A negative result gets one more try with the same package. A 0 does not, because Exchange has
  // already repeated it where the connection was a reused one.
  if (r < 0) r = Exchange(server, dport_, package.data(), package.size(), reply);
  if (r <= 0) {
    kxlog()->warn("add game to: {}:{}, error: {}", host, dport_, r);
    return r;
  }
  PackageReader reader(reply.data(), size_t(r));
  trovcloud::CMD_LOCALGAME_ack ack;
  // An ack with another pkgid does not answer this request, so it counts as a bad reply even if it
  // parses.
  if (!reader.TryReadMessage(ack) || ack.pkgid() != pkgid) {
    kxlog()->warn("add game to: {}:{}, parse failed.", host, dport_);
    return -13;
  }
  if (ack.state() != 0) {
    kxlog()->warn("add game to: {}:{}, state: {}", host, dport_, ack.state());
    return minusState(ack.state());
  }
  kxlog()->warn("add game to: {}:{}, done.", host, dport_);
  return r;
}

int GameService_trovcloud::UploadIcon(const std::string& localPath) {
  struct stat st {};
  // Checked apart from open so that a missing file gives -2, while one that exists but cannot be
  // opened reaches the loop with fd below 0 and gives -1006.
  if (::stat(localPath.c_str(), &st) != 0) {
    kxlog()->warn("upload game icon [{}], file not found.", localPath);
    return -2;
  }
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  ScopeGuard closeFile([fd] {
    if (fd >= 0) ::close(fd);
  });
  const size_t slash = localPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
  std::vector<uint8_t> block(kIconBlockBytes);
  int64_t sent = 0;
  for (bool end = false; !end;) {
    size_t n = 0;
    bool failed = fd < 0;
    // A read may return less than asked, so the block is filled until it is full or the file ends.
    // A file of 100,000 bytes goes out as 61,440 at offset 0 and 38,560 at offset 61,440. A file
    // of exactly 61,440 bytes is followed by an empty block, since its end shows only at the next
    // read.
    while (!failed && n < block.size()) {
      const ssize_t got = ::read(fd, block.data() + n, block.size() - n);
      if (got < 0 && errno == EINTR) continue;
      failed = got < 0;
      if (got <= 0) {
        end = true;
        break;
      }
      n += size_t(got);
    }
    // A read failure discards the count of accepted bytes, whereas a failed send below ends the
    // loop and keeps it.
    if (failed) {
      kxlog()->warn("upload game icon [{}], file failed.", localPath);
      return -1006;
    }
    if (SendIconBlocks(name, uint64_t(sent), block.data(), n) < 0) break;
    sent += int64_t(n);
  }
  // Capped so that a very large count cannot turn negative and look like an error.
  return sent > INT_MAX ? INT_MAX : int(sent);
}

int GameService_trovcloud::SendIconBlocks(const std::string& fileName, uint64_t offset, const uint8_t* data,
                                          size_t size) {
  trovcloud::CMD_LOCALGAMEICON_req req;
  const uint32_t pkgid = TickCountMs();
  req.set_pkgid(pkgid);
  req.set_iconame(fileName);
  req.set_offset(offset);
  req.set_size(uint64_t(size));
  req.set_data(data, size);
  const std::vector<uint8_t> package = buildPackage(CMD_LOCALGAMEICON, req);
  std::vector<uint8_t> reply;
  int r = Exchange(main_, bport_, package.data(), package.size(), reply);
  if (r < 0) r = Exchange(main_, bport_, package.data(), package.size(), reply);
  if (r <= 0) {
    kxlog()->warn("send/recv icon block[{}][{}].", fileName, r);
    // Here 0 would tell UploadIcon that the block was accepted, so an orderly close becomes -13.
    return r < 0 ? r : -13;
  }
  PackageReader reader(reply.data(), size_t(r));
  trovcloud::CMD_LOCALGAMEICON_ack ack;
  if (!reader.TryReadMessage(ack) || ack.pkgid() != pkgid) {
    kxlog()->warn("parse icon block[{}].", fileName);
    return -13;
  }
  return minusState(ack.state());
}

int GameService_trovcloud::NotifyRefresh() {
  {
    RwSpinGuard guard(refreshLock_, RwSpinGuard::Mode::Shared);
    const int64_t t = now();
    // The interval is in milliseconds and the clock in nanoseconds: 10,000 ms become
    // 10,000,000,000 ns. A call inside the interval returns 0 without sending.
    if (!firstRefresh_ && t - lastRefreshNs_ < options_.timing.refreshIntervalMs * 1000000) return 0;
    guard.upgrade();
    firstRefresh_ = false;
    // Recorded before the exchange, so a refresh that fails also uses up the interval. The guard
    // ends with this block, and no other caller waits on the lock during the network traffic.
    lastRefreshNs_ = now();
  }
  // A refresh has no message body; the header alone is the package.
  uint8_t package[kPkgHeaderSize];
  CPkgHelper pkg(package, sizeof package, CMD_LOCALGAME_REFRESH, PkgSubCommand(CMD_LOCALGAME_REFRESH));
  pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  std::vector<uint8_t> reply;
  return Exchange(main_, bport_, package, pkg.length(), reply);
}

int GameService_trovcloud::Exchange(const std::u16string& host, uint16_t port, const uint8_t* package,
                                    size_t length, std::vector<uint8_t>& reply) {
  // The length is tested first because the magic and length words are read from the header. All
  // this happens before a slot is taken.
  if (!package || length < kPkgHeaderSize || loadU32(package + kPkgOffMagic) != kPkgMagicRyv ||
      loadU32(package + kPkgOffLength) != length)
    return -87;
  ConnectorPool::Lease lease = pool_.Acquire(utf8(host), port);
  if (!lease.connector) return lease.error;
  // Gives the slot and connector back on every return below, failed connects included. It is
  // declared after the lease it refers to, so it runs before the lease is destroyed.
  ScopeGuard release([&] { pool_.Release(lease.endpoint, lease.connector); });
  TcpConnector& c = *lease.connector;
  // Two rounds at most: a second one follows only a 0 on a reused connection, which exchangeOn has
  // closed by then, so that round connects anew.
  for (int attempt = 0;; ++attempt) {
    const bool reused = c.isOpen();
    if (!reused) {
      if (const uint32_t code = c.connect(lease.endpoint->ip, port, options_.timing.connectMs, options_.timing.ioMs))
        return -int(code);
    }
    const int r = exchangeOn(c, package, length, reply);
    // A connection the server dropped while it sat idle ends orderly before the reply: once
    // more on a fresh one.
    if (r == 0 && reused && attempt == 0) continue;
    return r;
  }
}

int GameService_trovcloud::exchangeOn(TcpConnector& c, const uint8_t* package, size_t length,
                                      std::vector<uint8_t>& reply) {
  // The argument is evaluated before the call, so lastError is read before close runs. After an
  // orderly close by the server the code is 0, and so is the result.
  auto fail = [&](int result) {
    c.close();
    return result;
  };
  if (c.writeAll(package, length) != length) return fail(-int(c.lastError()));
  if (reply.size() < kPkgHeaderSize) reply.resize(kPkgHeaderSize);
  if (c.readAll(reply.data(), kPkgHeaderSize) != kPkgHeaderSize) return fail(-int(c.lastError()));
  const PkgHeader h = PkgHeader::parse(reply.data());
  // The length is checked before it sizes the buffer. The lower bound keeps the subtraction below
  // from wrapping, and the upper one limits the memory a reply can claim.
  if (h.magic != kPkgMagicRyv || h.status != 0 || h.totalLength < kPkgHeaderSize || h.totalLength > kMaxReplyBytes)
    return fail(-13);
  reply.resize(h.totalLength);
  const size_t rest = h.totalLength - kPkgHeaderSize;
  // A total length of 100 leaves 60 bytes to read; one of 40 is a bare header, and nothing more is
  // read.
  if (rest > 0 && c.readAll(reply.data() + kPkgHeaderSize, rest) != rest) return fail(-int(c.lastError()));
  return int(h.totalLength);
}

}  // namespace kestrix
