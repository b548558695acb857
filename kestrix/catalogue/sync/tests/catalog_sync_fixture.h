// Test fixture of the catalogue sync: a data folder of its own (KX_DATA_DIR), the fake catalogue
// service on the fixed port of the version check, a config.ini pointing at it, a captured log
// and recording stand-ins for the merger and the server writer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/zip/tests/zip_builder.h"
#include "platform/ini.h"
#include "platform/tests/test_dir.h"
#include "testing/fake-catalogue/fake_catalogue.h"
#include "testing/netns/private_network.h"

using kestrix::CatalogueMap;

inline std::string catalogueZip(const std::string& xml) {
  kestrix::test::ZipBuildEntry entry;
  entry.name = "list.xml";
  entry.data = xml;
  return kestrix::test::buildZip({entry});
}

// The number after "?version=" of a request target, -1 without one.
inline int64_t versionOf(const std::string& target) {
  const size_t at = target.find("?version=");
  return at == std::string::npos ? -1 : std::atoll(target.c_str() + at + 9);
}

inline std::string withBase(std::string text, const std::string& base) {
  if (size_t at = text.find("{base}"); at != std::string::npos) text.replace(at, 6, base);
  return text;
}

inline void writeHistory(const std::string& bytes) {
  platform_test::writeFile(kestrix::CatalogSync::HistoryPath(), bytes);
}

struct RecordingMerger : kestrix::ICatalogMerger {
  int MergeCatalogue(kestrix::CatalogSync& sync) override {
    std::lock_guard<std::recursive_mutex> lock(sync.catalogueLock());
    ++merges;
    mergedGames = sync.catalogue().size();
    return failedRows;
  }
  void MarkSpecialGamesForUpdate() override { ++specialMarks; }
  void RemoveWithdrawnGames(kestrix::CatalogSync&) override { ++removals; }
  std::atomic<int> merges{0}, specialMarks{0}, removals{0};
  size_t mergedGames = 0;
  int failedRows = 0;
};

struct RecordingWriter : kestrix::ICatalogServerWriter {
  void WriteCatalogueToServer(kestrix::CatalogSync&) override { ++writes; }
  std::atomic<int> writes{0};
};

class CatalogSyncTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kServicePort = 9099;

  // One refresh set-up: a fresh data folder, the fake and a sync object wired to recorders.
  struct Scene {
    Scene(CatalogSyncTest&, int refreshType, kestrix::CatalogSyncTimings timings = {})
        : fake("127.0.0.1", testing::testPort(kServicePort)), sync(timings) {
      setenv("KX_DATA_DIR", dir.path().c_str(), 1);
      const std::string ini = dir.file("config.ini");
      platform::writeProfileString("config", "szUrl", fake.baseUrl() + "/login/checkVersion", ini);
      platform::writeProfileString("config", "Plurl", fake.baseUrl() + "/xml/", ini);
      platform::writeProfileString("config", "refreshtype", std::to_string(refreshType), ini);
      sync.SetMerger(merger);
      sync.SetServerWriter(writer);
    }
    ~Scene() { unsetenv("KX_DATA_DIR"); }
    std::vector<fakes::CatalogueRequest> requests(const std::string& method) const {
      std::vector<fakes::CatalogueRequest> out;
      for (auto& r : fake.requests())
        if (r.method == method) out.push_back(r);
      return out;
    }

    platform_test::TestDir dir;
    fakes::FakeCatalogue fake;
    LogCapture log;
    std::shared_ptr<RecordingMerger> merger = std::make_shared<RecordingMerger>();
    std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
    kestrix::CatalogSync sync;
  };
};
