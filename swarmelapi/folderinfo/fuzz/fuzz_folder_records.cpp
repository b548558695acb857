// libFuzzer target over the checks of folder records and folder lists: the first 4 bytes are a
// record count, the rest the block, in an allocation of exactly its size (so that a read past
// the block is seen). Whatever passes a check gets views, and every byte a view's accessors
// hand out (texts by their lengths) is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/little_endian.h"
#include "swarmelapi/folderinfo/folder_info_view.h"
#include "swarmelapi/folderinfo/folder_record.h"

using namespace swarmelapi;

namespace {

volatile uint32_t sink;

void readAll(CFolderInfo* v) {
  uint32_t sum = v->GetFolderId()->bytes[15] + v->GetContentId()->bytes[15];
  sum += static_cast<uint32_t>(v->GetTotalBytes() + v->GetBytesToUpdate() + v->GetOwnerId());
  sum += v->GetTimeStamp() + v->GetUpdateTime() + v->GetBaseStatus() + v->GetStatus() + v->GetLastStatus();
  sum += v->GetPriority() + v->GetComparingMode() + v->IsError() + v->IsSuspended();
  const char16_t* texts[] = {v->GetFolderRoot(), v->GetTmpFile(), v->GetLastTmpFile()};
  const uint32_t lengths[] = {v->GetFolderRootLength(), v->GetTmpFileLength(), v->GetLastTmpFileLength()};
  for (int t = 0; t < 3; ++t)
    for (uint32_t i = 0; i < lengths[t]; ++i) sum += texts[t][i];
  const char* tracker = v->GetTrackerList();
  for (uint32_t i = 0; i < v->GetTrackerListByteLength(); ++i) sum += static_cast<uint8_t>(tracker[i]);
  sum += v->IsRecentlyRefreshed(sum);
  sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t count = platform::loadU32(data);
  const size_t bytes = size - 4;
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes ? bytes : 1]);
  if (bytes) std::memcpy(block.get(), data + 4, bytes);

  if (check_record(block.get(), bytes) == 0) readAll(view_over_record(block.get()));
  if (bytes) std::memcpy(block.get(), data + 4, bytes);
  if (check_list(block.get(), bytes, count) == 0) {
    uint8_t* record = block.get();
    for (uint32_t i = 0; i < count; ++i) {
      CFolderInfo* v = view_over_record(record);
      record += record_size(record);
      readAll(v);
    }
  }
  return 0;
}
