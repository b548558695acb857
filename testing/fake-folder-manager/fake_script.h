// The script of the fake folder manager: what its calls answer, read once at its start.
//
// One directive a line; blank lines and lines starting with '#' are skipped. Numbers are
// decimal (a leading '-' allowed where a result is meant) or hex after "0x". <folder> is 32
// hex digits (the 16 bytes) or a text of 1 to 16 bytes taken as its bytes, zero-padded (the
// UTF-8 form of a FolderId: "8006").
//   result <Method> <r1> [<r2> ...]  the results of the method's next calls, in order. A
//                                    non-zero one is returned without doing the call's work;
//                                    0, and every call after the list, does the work.
//   change <n>                       the change counter GetLastChange reports (default 0)
//   status <folder> <s1> [<s2> ...]  what GetFolderStatusByFolderId answers for that folder,
//                                    in order, the last one repeating (result 0)
//   drop <n>                         the process's n-th call (1-based, over all connections)
//                                    closes its connection without an answer (may repeat)
//   memory <working-set> <pagefile>  the memory counters of GetConnectionInformation
//   engine stopped                   the engine starts stopped
//   ignore-sigterm                   the stop control (SIGTERM) is ignored
//   folder <folder> <content> <status> <priority> <total-bytes> <root>
//                                    a folder present at start; <content> is 32 hex digits,
//                                    <root> the rest of the line
// <Method> is an IFolderManager method name (SetConnectionLimit ... corvane_datatypes).
//
// Contract: parseScript(text, out, error) fills out and returns true, or returns false with
// "line N: why" in error. Texts longer than kMaxScriptBytes are refused.
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "swarmelrpc/records.h"

namespace fakefm {

inline constexpr size_t kMaxScriptBytes = 1 << 20;

struct FolderSeed {
  swarmelrpc::Guid folderId{};
  swarmelrpc::Guid contentId{};
  uint8_t status = 0;
  uint8_t priority = 0;
  uint64_t totalBytes = 0;
  std::u16string root;
};

struct Script {
  std::map<uint32_t, std::vector<int32_t>> results;                 // by slot
  std::map<std::string, std::vector<uint32_t>> statuses;            // by the 16 FolderId bytes
  std::vector<uint64_t> dropAt;
  uint32_t change = 0;
  uint64_t workingSet = 0;
  uint64_t pagefile = 0;
  bool engineStopped = false;
  bool ignoreSigterm = false;
  std::vector<FolderSeed> folders;
};

bool parseScript(std::string_view text, Script& out, std::string& error);

// The slot of a method name (3..19), 0 when there is none; and back ("?" outside 3..19).
uint32_t slotOfMethod(std::string_view name);
const char* methodOfSlot(uint32_t slot);

// A <folder> argument as its 16 bytes; false when it is neither form.
bool parseFolderId(std::string_view text, swarmelrpc::Guid& out);
std::string hexOf(const swarmelrpc::Guid& g);

}  // namespace fakefm
