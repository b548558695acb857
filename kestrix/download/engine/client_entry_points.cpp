/*
 * Holds the client library's entry points in one process-wide table of atomic pointers and makes
 * the calls through it. Binding or a test fills the slots, one by one or as a set; each Engine
 * call loads its own slot, then either forwards its arguments or returns kEngineNotBound. The
 * slots hold untyped addresses, so the enum value and the function type used with it must match on
 * both the storing and the loading side.
 */
#include "kestrix/download/engine/client_entry_points.h"

#include <array>
#include <atomic>

namespace kcore {

namespace {

// Indexed by ClientEntry, so the order must follow the enum. A missing name would still compile
// and leave a null pointer at the end.
const char* const kNames[kClientEntryCount] = {
    "corvane_initialize",
    "corvane_initialize_ex",
    "corvane_uninitialize",
    "corvane_create_interface",
    "corvane_release_interface",
    "corvane_CombineTorrentStringW",
    "corvane_CrackTorrentStringW",
    "corvane_GetTotalPeersOfFolder",
    "corvane_GetTotalFoldersAndPeersOnTracker",
    "corvane_SetAccountId",
};

// A local static is built on first use, which makes the table usable from other static
// initialisers. The braces start every slot at null.
std::array<std::atomic<void*>, kClientEntryCount>& slots() {
  static std::array<std::atomic<void*>, kClientEntryCount> table{};
  return table;
}

template <class Fn>
Fn load(ClientEntry entry) {
  // Acquire pairs with the release in the stores: a thread that sees an address also sees what the
  // storing thread wrote before it. Nothing checks that Fn fits the entry.
  return reinterpret_cast<Fn>(slots()[size_t(entry)].load(std::memory_order_acquire));
}

template <class Fn>
void store(ClientEntry entry, Fn fn) {
  slots()[size_t(entry)].store(reinterpret_cast<void*>(fn), std::memory_order_release);
}

}  // namespace

// Count and values outside the enum give an empty string instead of reading past the table.
const char* ClientEntryName(ClientEntry entry) {
  const int i = int(entry);
  return i >= 0 && i < kClientEntryCount ? kNames[i] : "";
}

// The slots are read one after another, so a snapshot taken while a setter runs may mix old and
// new addresses.
ClientEntryPoints CurrentClientEntryPoints() {
  ClientEntryPoints p;
  p.initialize = load<corvane_initialize_fn>(ClientEntry::Initialize);
  p.initialize_ex = load<corvane_initialize_ex_fn>(ClientEntry::InitializeEx);
  p.uninitialize = load<corvane_uninitialize_fn>(ClientEntry::Uninitialize);
  p.create_interface = load<corvane_create_interface_fn>(ClientEntry::CreateInterface);
  p.release_interface = load<corvane_release_interface_fn>(ClientEntry::ReleaseInterface);
  p.CombineTorrentStringW = load<corvane_CombineTorrentStringW_fn>(ClientEntry::CombineTorrentStringW);
  p.CrackTorrentStringW = load<corvane_CrackTorrentStringW_fn>(ClientEntry::CrackTorrentStringW);
  p.GetTotalPeersOfFolder = load<corvane_GetTotalPeersOfFolder_fn>(ClientEntry::GetTotalPeersOfFolder);
  p.GetTotalFoldersAndPeersOnTracker =
      load<corvane_GetTotalFoldersAndPeersOnTracker_fn>(ClientEntry::GetTotalFoldersAndPeersOnTracker);
  p.SetAccountId = load<corvane_SetAccountId_fn>(ClientEntry::SetAccountId);
  return p;
}

// Replaces the whole set: a member left null in p unbinds its entry.
void SetClientEntryPoints(const ClientEntryPoints& p) {
  store(ClientEntry::Initialize, p.initialize);
  store(ClientEntry::InitializeEx, p.initialize_ex);
  store(ClientEntry::Uninitialize, p.uninitialize);
  store(ClientEntry::CreateInterface, p.create_interface);
  store(ClientEntry::ReleaseInterface, p.release_interface);
  store(ClientEntry::CombineTorrentStringW, p.CombineTorrentStringW);
  store(ClientEntry::CrackTorrentStringW, p.CrackTorrentStringW);
  store(ClientEntry::GetTotalPeersOfFolder, p.GetTotalPeersOfFolder);
  store(ClientEntry::GetTotalFoldersAndPeersOnTracker, p.GetTotalFoldersAndPeersOnTracker);
  store(ClientEntry::SetAccountId, p.SetAccountId);
}

void ClearClientEntryPoints() { SetClientEntryPoints(ClientEntryPoints{}); }

bool ClientEntryBound(ClientEntry entry) {
  const int i = int(entry);
  return i >= 0 && i < kClientEntryCount && slots()[size_t(i)].load(std::memory_order_acquire) != nullptr;
}

// Takes the raw address, so the caller vouches that it has the signature of this entry's function
// type. An entry out of range is ignored.
void SetClientEntryAddress(ClientEntry entry, void* address) {
  const int i = int(entry);
  if (i >= 0 && i < kClientEntryCount) slots()[size_t(i)].store(address, std::memory_order_release);
}

int EngineInitialize(uint32_t account) {
  // Loaded once into a local, so the null check and the call use the same address even if the
  // table is cleared in between. The other Engine calls do the same.
  auto fn = load<corvane_initialize_fn>(ClientEntry::Initialize);
  return fn ? fn(account) : kEngineNotBound;
}

// Has its own slot and does not fall back to the plain initialize when only that one is bound.
int EngineInitializeEx(uint32_t account, int noUpload) {
  auto fn = load<corvane_initialize_ex_fn>(ClientEntry::InitializeEx);
  return fn ? fn(account, noUpload) : kEngineNotBound;
}

int EngineUninitialize() {
  auto fn = load<corvane_uninitialize_fn>(ClientEntry::Uninitialize);
  return fn ? fn() : kEngineNotBound;
}

// When unbound, out is left as it was, so the result must be checked before the pointer is used.
int EngineCreateInterface(const char16_t* clientName, corvane_interface** out) {
  auto fn = load<corvane_create_interface_fn>(ClientEntry::CreateInterface);
  return fn ? fn(clientName, out) : kEngineNotBound;
}

// When unbound, the object is not released and the caller's pointer is unchanged.
int EngineReleaseInterface(corvane_interface* object) {
  auto fn = load<corvane_release_interface_fn>(ClientEntry::ReleaseInterface);
  return fn ? fn(object) : kEngineNotBound;
}

int EngineCombineTorrentString(const corvane_id* folderId, uint64_t timeStamp, const corvane_id* contentId,
                               char16_t* out) {
  auto fn = load<corvane_CombineTorrentStringW_fn>(ClientEntry::CombineTorrentStringW);
  return fn ? fn(folderId, timeStamp, contentId, out) : kEngineNotBound;
}

// The three outputs hold whatever the caller put there if the entry is unbound; only the result
// tells.
int EngineCrackTorrentString(const char16_t* text, corvane_id* folderId, uint64_t* timeStamp,
                             corvane_id* contentId) {
  auto fn = load<corvane_CrackTorrentStringW_fn>(ClientEntry::CrackTorrentStringW);
  return fn ? fn(text, folderId, timeStamp, contentId) : kEngineNotBound;
}

int EngineGetTotalPeersOfFolder(const char* host, const char* service, const corvane_id* folderId, uint32_t* first,
                                uint32_t* second) {
  auto fn = load<corvane_GetTotalPeersOfFolder_fn>(ClientEntry::GetTotalPeersOfFolder);
  return fn ? fn(host, service, folderId, first, second) : kEngineNotBound;
}

// Unbound, the two counts are not set to 0, so they must not be read as an empty tracker.
int EngineGetTotalFoldersAndPeersOnTracker(const char* host, const char* service, uint32_t* folders,
                                           uint32_t* peers) {
  auto fn = load<corvane_GetTotalFoldersAndPeersOnTracker_fn>(ClientEntry::GetTotalFoldersAndPeersOnTracker);
  return fn ? fn(host, service, folders, peers) : kEngineNotBound;
}

int EngineSetAccountId(const char* accountText) {
  auto fn = load<corvane_SetAccountId_fn>(ClientEntry::SetAccountId);
  return fn ? fn(accountText) : kEngineNotBound;
}

}  // namespace kcore
