/*
 * Answers the folder manager's calls by turning their arguments into work for the engine's store,
 * download queue, counters and limits. Apart from SetConnectionLimit, GetLastChange and
 * corvane_datatypes, the methods begin with running(), which yields the engine or the code to
 * answer with. Failures travel as plain Win32 codes in the HRESULT, not wrapped. Blocks and texts
 * handed out are BSTRs that pass to the caller. The options can replace the sources of figures,
 * time, memory counters and the port mapping link.
 */
#include "swarmelsrv/service/folder_manager_service.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/little_endian.h"
#include "platform/win_error.h"
#include "swarmelsrv/service/folder_blocks.h"
#include "swarmelsrv/service/root_argument.h"

namespace swarmelsrv {
namespace {

constexpr HRESULT kNotReady = platform::kErrorNotReady;
constexpr HRESULT kNoFolders = platform::kErrorNotSupported;
constexpr uint32_t kNoRate = 0x76543210;

// A BSTR argument as the C text the methods read: up to its first NUL.
std::u16string_view textOf(Bstr b) {
  if (!b) return {};
  const std::u16string_view all(b, platform::sysStringLen(b));
  // Without a NUL, find gives npos and the whole text stays. The view points into the argument and
  // is valid only as long as that is.
  return all.substr(0, all.find(u'\0'));
}

uint64_t monotonicMs() {
  // The steady clock does not jump when the system time is set, so differences between two ticks
  // stay meaningful.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The two transfer threads' counters, each with the rate it computed at its last sample.
TransferFigures engineFigures(TransferEngine& e) {
  // Each counter is read on its own without ordering, so the figures of one snapshot may come from
  // slightly different moments.
  constexpr auto relaxed = std::memory_order_relaxed;
  const ServerCounters& s = e.objects().server.counters();
  TransferFigures f;
  // Without download counters the receive figures stay zero and receiveRate stays unset.
  // GetConnectionInformation then asks currentRate about an empty window, which also gives 0.
  if (const DownloadCore::Counters* d = e.objects().download.counters()) {
    f.bytesReceived = d->bytes_received.load(relaxed);
    f.receiveRate = d->rate.load(relaxed);
    f.maxReceiveRate = d->max_rate.load(relaxed);
    f.receivingConnections = d->active.load(relaxed);
    f.maxReceivingConnections = d->max_active.load(relaxed);
  }
  f.bytesSent = s.bytes_sent.load(relaxed);
  f.sendRate = s.send_rate.load(relaxed);
  f.maxSendRate = s.highest_rate.load(relaxed);
  f.sendingConnections = s.sending.load(relaxed);
  f.maxSendingConnections = s.highest_sending.load(relaxed);
  return f;
}

}  // namespace

FolderManagerService::FolderManagerService(EngineControl& control, FolderManagerOptions options)
    : control_(control), options_(std::move(options)) {
  if (!options_.portMapLink) {
    // The node id is fetched whenever the link asks for it, because the engine may be released
    // during this object's life; 0 stands for no engine. The lambda holds this, so the link must
    // not outlive the service, which ownLink_ sees to.
    ownLink_ = std::make_unique<VnetPortMapLink>([this]() -> uint64_t {
      TransferEngine* e = control_.engine().transfer();
      return e ? e->values().node_id.load(std::memory_order_relaxed) : 0;
    });
    options_.portMapLink = ownLink_.get();
  }
}

FolderManagerService::~FolderManagerService() = default;

TransferEngine* FolderManagerService::running(HRESULT* hr) const {
  // The state word is tested before the engine is touched, so a call during start or stop is
  // refused with kNotReady. An engine that runs but has no folders gives kNoFolders. The caller
  // returns *hr whenever the result is null.
  if (control_.state().read() != kEngineRunning) {
    *hr = kNotReady;
    return nullptr;
  }
  TransferEngine* e = control_.engine().transfer();
  *hr = e ? 0 : kNoFolders;
  return e;
}

HRESULT FolderManagerService::SetConnectionLimit(uint32_t, uint32_t, uint32_t maxReceiveRate, uint32_t maxSendRate) {
  TransferEngine* e = control_.engine().transfer();
  // This method does not look at the state word: it needs only the engine object, and without one
  // it answers success and changes nothing.
  if (!e) return 0;
  // A rate of kNoRate or more is stored as 0; smaller ones are kept as given.
  const uint32_t receive = maxReceiveRate >= kNoRate ? 0 : maxReceiveRate;
  uint32_t send = maxSendRate >= kNoRate ? 0 : maxSendRate;
  EngineValues& v = e->values();
  constexpr auto relaxed = std::memory_order_relaxed;
  const uint32_t mode = v.limit_mode.load(relaxed);
  // The mode decides what becomes of the caller's send rate, while the receive rate is taken over
  // in every mode but 2.
  switch (mode) {
    case 0:
    case 1:
      send = 0;
      break;
    case 2:
      // Mode 2 leaves both stored limits as they were, the receive limit included.
      return 0;
    case 3:
      // Lifts rates between the two bounds to the upper one: 5000 becomes 4194304, while 4096 and
      // less, 0 among them, stay.
      if (send > 4096 && send < 0x400000) send = 0x400000;
      break;
    default:
      // The mode itself sets the send rate and the caller's value is dropped. Mode 10 gives
      // 10485760; from 2047 up the mode is used unmultiplied, so the product stays within 32 bits.
      send = mode >= 2047 ? mode : mode * 1048576u;
  }
  v.receive_rate_limit.store(receive, relaxed);
  v.send_rate_limit.store(send, relaxed);
  return 0;
}

HRESULT FolderManagerService::GetConnectionInformation(swarmelrpc::ConnectionInformation* info) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  const TransferFigures f = options_.figures ? options_.figures() : engineFigures(*e);
  const uint64_t now = options_.tickMs ? options_.tickMs() : monotonicMs();
  const MemoryFigures m = (options_.memory ? *options_.memory : e->memory()).next();
  const EngineValues& v = e->values();
  constexpr auto relaxed = std::memory_order_relaxed;
  info->TotalBytesReceived = f.bytesReceived;
  info->TotalBytesSent = f.bytesSent;
  // A rate the thread computed itself wins, even when it is 0; the window is evaluated only when
  // none was handed over.
  info->CurrentReceivingRate = f.receiveRate ? *f.receiveRate : currentRate(f.receive, now);
  info->CurrentSendingRate = f.sendRate ? *f.sendRate : currentRate(f.send, now);
  info->MaximumReceiveRate = f.maxReceiveRate;
  info->MaximumSendRate = f.maxSendRate;
  info->CurrentReceivingConnections = f.receivingConnections;
  info->CurrentSendingConnections = f.sendingConnections;
  info->MaximumReceiveConnections = f.maxReceivingConnections;
  info->MaximumSendConnections = f.maxSendingConnections;
  info->MaxReceiveRateLimit = v.receive_rate_limit.load(relaxed);
  info->MaxSendRateLimit = v.send_rate_limit.load(relaxed);
  info->MaxReceiveConnectionLimit = v.max_receive_connections.load(relaxed);
  info->MaxSendConnectionLimit = v.max_send_connections.load(relaxed);
  info->WorkingSetSize = m.workingSet;
  info->PeakWorkingSetSize = m.peakWorkingSet;
  info->PagefileUsage = m.pagefile;
  info->PeakPagefileUsage = m.peakPagefile;
  return 0;
}

HRESULT FolderManagerService::GetLastChange(uint32_t* change) {
  // Tests the state word directly instead of calling running(), so an engine without folders can
  // still report its change counter.
  if (control_.state().read() != kEngineRunning) return kNotReady;
  *change = control_.engine().lastChange();
  return 0;
}

HRESULT FolderManagerService::GetFolderList(uint64_t, uint32_t getAll, Bstr* folderList, uint32_t* folderCount) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  FolderStore& store = e->store();
  // The store's packed total sizes the first allocation; records added since then only make the
  // writer grow.
  FolderListWriter writer(store.packed_total());
  store.for_each_folder([&](const FolderRecord& r) {
    // Any nonzero getAll takes in completed folders too. The result of append can be ignored
    // because the writer remembers a failure and take() then gives null and a count of 0, the same
    // answer as for a list without matches.
    if (getAll != 0 || r.status() != swarmelrpc::kFolderCompleted) writer.append(r);
  });
  *folderList = writer.take(folderCount);
  return 0;
}

HRESULT FolderManagerService::infoBlock(const std::function<uint32_t(const FolderStore::Visit&)>& lookup,
                                        Bstr* folderInfo) {
  Bstr block = nullptr;
  // The record is packed inside the visit, so no reference to it is kept after the lookup returns.
  // A lookup that succeeds but leaves no block means the allocation failed. The output is written
  // on success only.
  const uint32_t rc = lookup([&block](const FolderRecord& r) { block = makeFolderInfo(r); });
  if (rc != 0) return static_cast<HRESULT>(rc);
  if (!block) return platform::kErrorNotEnoughMemory;
  *folderInfo = block;
  return 0;
}

HRESULT FolderManagerService::GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  std::u16string_view root;
  // A path that rootArgument refuses ends the call with its code before the store is asked.
  if (const uint32_t rc = rootArgument(folderRoot, root)) return static_cast<HRESULT>(rc);
  return infoBlock([&](const FolderStore::Visit& v) { return e->store().read_by_root(root, v); }, folderInfo);
}

HRESULT FolderManagerService::GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  return infoBlock([&](const FolderStore::Visit& v) { return e->store().read_by_folder_id(folderId->bytes, v); },
                   folderInfo);
}

HRESULT FolderManagerService::GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  return infoBlock([&](const FolderStore::Visit& v) { return e->store().read_by_content_id(contentId->bytes, v); },
                   folderInfo);
}

HRESULT FolderManagerService::GetDownloadProgressByContentId(swarmelrpc::DownloadProgress* progress) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  // The content id goes out in a queue message and the answer comes back in the same message, so
  // pg must stay alive across the post.
  QueueMessage pg = QueueMessage::make(kTagProgress, true, progress->ContentId.bytes);
  const uint32_t posted = e->ports().post_download(pg);
  // A failed post takes precedence, because the message's answer word counts only once the message
  // was taken.
  const uint32_t answer = posted != 0 ? posted : pg.word();
  if (answer != 0) return static_cast<HRESULT>(answer);
  // Fills the 32 bytes after the 16-byte content id, which stays as the caller sent it.
  std::memcpy(reinterpret_cast<uint8_t*>(progress) + 16, pg.bytes + 24, 32);
  return 0;
}

HRESULT FolderManagerService::GetFolderStatusByFolderId(const Guid* folderId, uint32_t* status) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  return static_cast<HRESULT>(e->store().folder_status(folderId->bytes, status));
}

HRESULT FolderManagerService::AddFolder(uint64_t ownerId, const Guid* folderId, const Guid* contentId,
                                        uint64_t totalBytes, uint32_t timeStamp, Bstr, Bstr folderPath,
                                        Bstr downloadPath, uint32_t downloadPriority) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  FolderStore::NewFolder f;
  // Checked before anything else is filled in, so a refused root never reaches the store.
  if (const uint32_t rc = rootArgument(folderPath, f.root)) return static_cast<HRESULT>(rc);
  f.owner_id = ownerId;
  f.folder_id = folderId->bytes;
  f.content_id = contentId->bytes;
  f.total_bytes = totalBytes;
  f.time_stamp = timeStamp;
  f.download_path = textOf(downloadPath);
  // Only the low eight bits are kept: 257 becomes 1.
  f.priority = static_cast<uint8_t>(downloadPriority);
  return static_cast<HRESULT>(e->store().add_folder(f));
}

HRESULT FolderManagerService::BeginFolderDownload(const Guid* folderId, uint64_t totalBytes, uint64_t bytesToUpdate,
                                                  uint32_t comparingMode) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  // The store judges the id and the folder's state, and its code is the answer; the three methods
  // below work the same way.
  return static_cast<HRESULT>(e->store().begin_folder_download(folderId->bytes, totalBytes, bytesToUpdate,
                                                               comparingMode));
}

HRESULT FolderManagerService::EndFolderDownload(const Guid* folderId) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  return static_cast<HRESULT>(e->store().end_folder_download(folderId->bytes));
}

HRESULT FolderManagerService::StopFolder(const Guid* folderId) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  return static_cast<HRESULT>(e->store().stop_folder(folderId->bytes));
}

HRESULT FolderManagerService::RestartFolder(const Guid* folderId) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  return static_cast<HRESULT>(e->store().restart_folder(folderId->bytes));
}

HRESULT FolderManagerService::RemoveFolder(const Guid* folderId, Bstr path, const Guid* contentId) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  // A root that cannot name one folder refuses the whole call: removing by the other keys while
  // ignoring the root the caller meant would be a partial success reported as none.
  std::u16string_view root;
  if (const uint32_t rc = rootArgument(path, root)) return static_cast<HRESULT>(rc);
  FolderStore& store = e->store();
  // Each key given is tried by itself, so keys that name different folders can remove several. The
  // results are dropped, so a key that matches nothing does not fail the call.
  if (folderId) store.remove_by_folder_id(folderId->bytes);
  if (!root.empty()) store.remove_by_root(root);
  if (contentId) store.remove_by_content_id(contentId->bytes);
  return 0;
}

HRESULT FolderManagerService::TestPortMapping(int32_t portNumber, Bstr* message, Bstr) {
  HRESULT hr;
  TransferEngine* e = running(&hr);
  if (!e) return hr;
  // Allocated and handed out before the test runs, so the caller gets the text, and has to free
  // it, even when the test answers with a failure code.
  Bstr text = platform::sysAllocStringLen(nullptr, kPortMappingTextChars);
  if (!text) return platform::kErrorNotEnoughMemory;
  *message = text;
  return static_cast<HRESULT>(
      runPortMappingTest(*options_.portMapLink, e->dir() + "appdata/conf/vnet.ini", portNumber, text));
}

// Uses neither argument: the call stops the engine. The caller whose request wins gets 3 once the
// engine has stopped; others get the state found and stop nothing. There is no running() gate, so
// a repeated call gets a state instead of kNotReady.
HRESULT FolderManagerService::corvane_datatypes(swarmelrpc::FolderStatus**, swarmelrpc::FolderInformation**) {
  return static_cast<HRESULT>(control_.stopEngine());
}

}  // namespace swarmelsrv
