// libFuzzer target: any block of bytes through open, describe and read of its first entries.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrix/common/zip/zip_archive.h"
#include "kestrix/common/zip/zip_result.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto zip = kestrix::ZipArchive::OpenMemory(data, size);
  if (!zip) return 0;
  for (int i = 0; i < 4; ++i) {
    kestrix::ZipEntryInfo info;
    if (zip->GetEntry(i, info) == kestrix::kZipBadArgument) break;
    std::string whole;
    zip->ExtractEntry(i, whole, 1u << 20);
    // Piecewise reads, bounded so that a large declared size cannot stall the run.
    char piece[4096];
    uint32_t got = 0;
    for (int n = 0; n < 64 && zip->ReadEntry(i, piece, sizeof piece, &got) == kestrix::kZipMore; ++n) {
    }
  }
  zip->Close();
  return 0;
}
