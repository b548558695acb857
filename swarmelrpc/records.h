// The fixed records of the folder-manager interface, laid out byte for byte as both ends and the
// client library's in-place views read them (little-endian). They cross the RPC as raw bytes.
// Plain data; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swarmelrpc {

struct Guid {
  uint8_t bytes[16];
};
static_assert(sizeof(Guid) == 16);

enum FolderStatus : uint32_t {
  kTorrentNotReady = 0,
  kTorrentReady = 1,
  kFolderComparingFinished = 2,
  kFolderDownloadingFinished = 3,
  kFolderCompleted = 4,
  kFolderSuspended = 8,
  kFolderError = 15,
};

struct ConnectionInformation {
  uint64_t TotalBytesReceived;
  uint64_t TotalBytesSent;
  uint32_t CurrentReceivingRate;
  uint32_t CurrentSendingRate;
  uint32_t MaximumReceiveRate;
  uint32_t MaximumSendRate;
  uint32_t CurrentReceivingConnections;
  uint32_t CurrentSendingConnections;
  uint32_t MaximumReceiveConnections;
  uint32_t MaximumSendConnections;
  uint32_t MaxReceiveRateLimit;
  uint32_t MaxSendRateLimit;
  uint32_t MaxReceiveConnectionLimit;
  uint32_t MaxSendConnectionLimit;
  uint64_t WorkingSetSize;
  uint64_t PeakWorkingSetSize;
  uint64_t PagefileUsage;
  uint64_t PeakPagefileUsage;
};
static_assert(sizeof(ConnectionInformation) == 96);
static_assert(offsetof(ConnectionInformation, CurrentReceivingRate) == 16);
static_assert(offsetof(ConnectionInformation, MaxReceiveRateLimit) == 48);
static_assert(offsetof(ConnectionInformation, MaxSendConnectionLimit) == 60);
static_assert(offsetof(ConnectionInformation, WorkingSetSize) == 64);
static_assert(offsetof(ConnectionInformation, PeakPagefileUsage) == 88);

struct DownloadProgress {
  Guid ContentId;
  uint64_t TotalBytes;
  uint64_t BytesTransferred;
  uint32_t DownloadRate;
  uint32_t TimeLeft;
  uint16_t Status;
  uint16_t DownloadConnections;
  uint16_t CompletePeers;
  uint16_t IncompletePeers;
};
static_assert(sizeof(DownloadProgress) == 48);
static_assert(offsetof(DownloadProgress, TotalBytes) == 16);
static_assert(offsetof(DownloadProgress, DownloadRate) == 32);
static_assert(offsetof(DownloadProgress, Status) == 40);
static_assert(offsetof(DownloadProgress, IncompletePeers) == 46);

#pragma pack(push, 4)
struct FolderInformation {
  Guid FolderId;
  Guid ContentId;
  uint64_t TotalBytes;
  uint64_t BytesToUpdate;
  uint8_t Status;
  uint8_t LastStatus;
  uint8_t Priority;
  uint8_t ComparingMode;
  uint32_t TimeStamp;
  uint32_t UpdateTime;
  uint32_t AccessTime;
  uint64_t OwnerId;
  uint16_t TmpFileByteLen;
  uint16_t LastTmpFileByteLen;
  uint16_t TrackerByteLen;
  uint16_t RootByteLen;
  uint16_t FolderRoot[960];  // the four packed texts
};
#pragma pack(pop)
static_assert(sizeof(FolderInformation) == 2000);
static_assert(alignof(FolderInformation) == 4);
static_assert(offsetof(FolderInformation, TotalBytes) == 32);
static_assert(offsetof(FolderInformation, Status) == 48);
static_assert(offsetof(FolderInformation, ComparingMode) == 51);
static_assert(offsetof(FolderInformation, TimeStamp) == 52);
static_assert(offsetof(FolderInformation, AccessTime) == 60);
static_assert(offsetof(FolderInformation, OwnerId) == 64);
static_assert(offsetof(FolderInformation, TmpFileByteLen) == 72);
static_assert(offsetof(FolderInformation, RootByteLen) == 78);
static_assert(offsetof(FolderInformation, FolderRoot) == 80);

// The folder information BSTR: 8 bytes left for the receiver, then the record; allocated with
// this many bytes whatever its length prefix says.
inline constexpr uint32_t kFolderInfoBstrBytes = 2008;
inline constexpr uint32_t kFolderInfoRecordOffset = 8;

// The bytes one packed record takes in a folder information block or a folder list: 8 for the
// receiver, the 80 bytes up to the texts, then the root, download path and last temporary file
// (UTF-16, each with its NUL padded to a multiple of 8) and the tracker text (8-bit, likewise).
// The next record of a list starts right after. 0 when a length is beyond its field (259
// characters, 359 bytes) or a UTF-16 length is odd: such a block is malformed.
inline uint32_t packedRecordBytes(const FolderInformation& fi) {
  constexpr uint32_t kWide = 2 * 259, kNarrow = 359;
  if (fi.RootByteLen > kWide || fi.TmpFileByteLen > kWide || fi.LastTmpFileByteLen > kWide ||
      fi.TrackerByteLen > kNarrow || ((fi.RootByteLen | fi.TmpFileByteLen | fi.LastTmpFileByteLen) & 1))
    return 0;
  const auto wide = [](uint32_t n) { return (n + 9) & ~7u; };
  return kFolderInfoRecordOffset + 80 + wide(fi.RootByteLen) + wide(fi.TmpFileByteLen) +
         wide(fi.LastTmpFileByteLen) + ((fi.TrackerByteLen + 8u) & ~7u);
}

}  // namespace swarmelrpc
