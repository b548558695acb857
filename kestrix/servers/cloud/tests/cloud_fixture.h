// Shared set-up of the cloud service tests: fake cloud menus on 127.0.0.x (one description port
// and one icon port each, the same port numbers on every address), a game row whose folder lies
// on drive D of a test folder, and a service built over them with short waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/cloud/game_service_trovcloud.h"
#include "platform/tests/test_dir.h"
#include "testing/fake-cloudmenu/fake_cloudmenu.h"
#include "testing/netns/private_network.h"

namespace cloud_test {

// A header-only refresh request.
inline std::vector<uint8_t> refreshPackage(uint32_t totalLength = 40) {
  std::vector<uint8_t> p(40);
  kestrix::PkgHeader h;
  h.magic = kestrix::kPkgMagicRyv;
  h.version = kestrix::kPkgVersionRyv;
  h.command = kestrix::CMD_LOCALGAME_REFRESH;
  h.subCommand = 4;
  h.totalLength = totalLength;
  h.write(p.data());
  return p;
}

struct Menu {
  std::unique_ptr<fakes::FakeCloudMenu> d, b;
};

class CloudTest : public ::testing::Test {
 protected:
  // One menu per address; the first one fixes the two port numbers for the others.
  void startMenus(const std::vector<std::string>& addresses, const fakes::CloudMenuScript& script = {}) {
    for (const auto& a : addresses) {
      Menu m;
      m.d = std::make_unique<fakes::FakeCloudMenu>(a, dport ? dport : testing::testPort(11550), script);
      m.b = std::make_unique<fakes::FakeCloudMenu>(a, bport ? bport : testing::testPort(12000), script);
      dport = m.d->port();
      bport = m.b->port();
      menus[a] = std::move(m);
    }
  }
  // A port number no menu listens on (connections are refused), for addresses without a menu.
  void pickPortsWithoutMenus() {
    fakes::FakeCloudMenu probe("127.0.0.1", 0);
    dport = bport = probe.port();
  }

  std::unique_ptr<kestrix::GameService_trovcloud> service(const std::string& main,
                                                          const std::vector<std::string>& broadcast = {}) {
    std::vector<std::u16string> pieces;
    for (const auto& b : broadcast) pieces.push_back(Utf8ToWide(b));
    kestrix::CloudOptions options;
    options.timing = timing;
    options.nowNs = [this] { return nowNs.load(); };
    const std::string root = dir.path();
    options.drives = [root] {
      platform::DriveMap m;
      m.set('D', root);
      return m;
    };
    return std::make_unique<kestrix::GameService_trovcloud>(Utf8ToWide(main), pieces, dport, bport, options);
  }

  // Game `gid` in "D:\games\<gid>\"; with icon bytes, "<gid>.ico" is written there.
  std::shared_ptr<dbformat> row(uint32_t gid, std::optional<std::string> icon = std::string(100, 'i')) {
    auto r = std::make_shared<dbformat>();
    r->gid = gid;
    CopyDbFormatText(r->gname, u"Game " + Utf8ToWide(std::to_string(gid)));
    const std::u16string folder = u"D:\\games\\" + Utf8ToWide(std::to_string(gid)) + u"\\";
    CopyDbFormatText(r->gsvrpath, folder);
    r->gupdatetime = 1700000000;
    r->svrver = 7;
    r->gsize = 0xFFFFFFFFu;
    CopyDbFormatText(r->torrent, u"torrent-id");
    CopyDbFormatText(r->grungame, u"run.exe");
    const auto local = std::filesystem::path(dir.path()) / "games" / std::to_string(gid);
    std::filesystem::create_directories(local);
    if (icon) platform_test::writeFile((local / (std::to_string(gid) + ".ico")).string(), *icon);
    return r;
  }

  std::string iconName(uint32_t gid) { return std::to_string(gid) + ".ico"; }

  platform_test::TestDir dir;
  uint16_t dport = 0, bport = 0;
  std::map<std::string, Menu> menus;
  kestrix::CloudTiming timing{1000, 2000, 10000};  // the protocol's waits
  std::atomic<int64_t> nowNs{1'000'000'000'000};
};

}  // namespace cloud_test
