/*
 * Backs a table of client entry points with plain functions that log each call and answer from
 * shared state. Because the table holds bare function pointers, the engine, the scripted result
 * and the log live at file scope, guarded by one mutex. A test calls Use() first, then scripts a
 * result, runs the code that goes through the table, and reads the log back.
 */
#include "testing/fake-engine/fake_library.h"

#include <mutex>

#include "swarmelapi/torrent/torrent_string.h"

namespace fakes {

namespace {

std::mutex mutex;
FakeEngine* engine = nullptr;
int initializeResult = 0;
std::vector<std::string> calls;

// Takes the mutex itself, so call it before locking: the mutex is not recursive, and logging with
// it held could hang.
void record(std::string line) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back(std::move(line));
}

int initialize(uint32_t account) {
  record("corvane_initialize " + std::to_string(account));
  // A second, separate lock: a Use() that slips in after the logging clears that entry and resets
  // the result to 0.
  std::lock_guard<std::mutex> lock(mutex);
  return initializeResult;
}

int initializeEx(uint32_t account, int noUpload) {
  record("corvane_initialize_ex " + std::to_string(account) + " " + std::to_string(noUpload));
  std::lock_guard<std::mutex> lock(mutex);
  return initializeResult;
}

int uninitialize() {
  record("corvane_uninitialize");
  return 0;
}

int createInterface(const char16_t*, corvane_interface** out) {
  record("corvane_create_interface");
  std::lock_guard<std::mutex> lock(mutex);
  // The call is already logged here, so a rejected null pointer still shows in the log.
  if (!out) return 87;
  *out = engine;
  return engine ? 0 : kcore::kEngineNotBound;
}

int releaseInterface(corvane_interface*) {
  record("corvane_release_interface");
  return 0;
}

int combine(const corvane_id* folderId, uint64_t timeStamp, const corvane_id* contentId, char16_t* out) {
  record("corvane_CombineTorrentStringW");
  if (!out) return 0;
  // A missing id yields an empty string and still 0, so callers must look at the text, not the
  // result.
  if (!folderId || !contentId) {
    out[0] = 0;
    return 0;
  }
  return swarmelapi::combine_torrent_string(*folderId, timeStamp, *contentId, out);
}

int crack(const char16_t* text, corvane_id* folderId, uint64_t* timeStamp, corvane_id* contentId) {
  record("corvane_CrackTorrentStringW");
  if (!text || !folderId || !timeStamp || !contentId) return 87;
  return swarmelapi::crack_torrent_string(text, *folderId, *timeStamp, *contentId);
}

int peersOfFolder(const char*, const char*, const corvane_id*, uint32_t* first, uint32_t* second) {
  record("corvane_GetTotalPeersOfFolder");
  if (first) *first = 0;
  if (second) *second = 0;
  return 0;
}

int foldersAndPeers(const char*, const char*, uint32_t* folders, uint32_t* peers) {
  record("corvane_GetTotalFoldersAndPeersOnTracker");
  if (folders) *folders = 0;
  if (peers) *peers = 0;
  return 0;
}

int setAccountId(const char* text) {
  // Null is logged like empty text, leaving the name and a trailing space.
  record(std::string("corvane_SetAccountId ") + (text ? text : ""));
  return 0;
}

}  // namespace

kcore::ClientEntryPoints FakeLibrary::EntryPoints() {
  kcore::ClientEntryPoints p;
  p.initialize = &initialize;
  p.initialize_ex = &initializeEx;
  p.uninitialize = &uninitialize;
  p.create_interface = &createInterface;
  p.release_interface = &releaseInterface;
  p.CombineTorrentStringW = &combine;
  p.CrackTorrentStringW = &crack;
  p.GetTotalPeersOfFolder = &peersOfFolder;
  p.GetTotalFoldersAndPeersOnTracker = &foldersAndPeers;
  p.SetAccountId = &setAccountId;
  return p;
}

void FakeLibrary::Use(FakeEngine* e) {
  std::lock_guard<std::mutex> lock(mutex);
  engine = e;
  // Wipes an earlier SetInitializeResult(), so script the result after Use().
  initializeResult = 0;
  calls.clear();
}

void FakeLibrary::SetInitializeResult(int result) {
  std::lock_guard<std::mutex> lock(mutex);
  initializeResult = result;
}

std::vector<std::string> FakeLibrary::Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  // The copy is made before the lock is released.
  return calls;
}

}  // namespace fakes
