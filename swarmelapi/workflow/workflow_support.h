// What the folder workflows share: the service calls they make the same way (the owner tag,
// empty tracker list and download path of every AddFolder), the values they derive, and the
// BSTRs of their paths.
//
// Contract:
//  - resource_id_of(id): the id's bytes read as ASCII decimal digits up to the first other
//    byte; 0 when any byte after that is not zero or the value passes 999,999,999,999,999.
//  - torrent_time_stamp(t): t when 0x12345678 <= t <= 0x123456789, else the current time in
//    seconds since 1970.
//  - bstr_of(text, out): a BSTR of the text; E_OUTOFMEMORY (negative) when none can be made.
//  - add_folder(...): AddFolder with the guard's retry, as every workflow adds.
//  - remove_folder(...): RemoveFolder once.
//  - progress_block(given, local): the caller's block, or local (zeroed, a callback that never
//    cancels) when it gave none.
//
// Thread-safety: on the interface object's owner thread, like the workflows.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bstr.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelcore/base/fs_progress.h"

namespace swarmelapi {

inline constexpr uint64_t kMaxResourceId = 999'999'999'999'999ull;
inline constexpr uint64_t kFirstTimeStamp = 0x12345678ull;
inline constexpr uint64_t kLastTimeStamp = 0x123456789ull;

uint64_t resource_id_of(const corvane_id& id);
uint64_t torrent_time_stamp(uint64_t requested);
int bstr_of(std::u16string_view text, platform::BstrPtr& out);

int add_folder(corvane_class& registered, const corvane_id& folder_id, const corvane_id& content_id,
               uint64_t total_bytes, uint32_t time_stamp, platform::Bstr folder_path, uint32_t priority);
int remove_folder(corvane_class& registered, const corvane_id& folder_id, platform::Bstr folder_path,
                  const corvane_id& content_id);

fs_progress* progress_block(fs_progress* given, fs_progress& local);

}  // namespace swarmelapi
