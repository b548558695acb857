/*
 * Opens the engine libraries through the current loader and copies the addresses of their exports
 * into the entry point tables, which the rest of the program calls through. Both bindings share
 * the helpers that log a failure, and both give up at the first one. They close no handle, because
 * the stored addresses are valid only while the library stays loaded.
 */
#include "kestrix/download/engine/library_binding.h"

#include <string>

#include "kestrix/common/log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/engine_home.h"
#include "kestrix/download/engine/file_store_entry_points.h"
#include "kestrix/download/engine/library_loader.h"

namespace kcore {

namespace {

// The lookup order of the client library's names: the tracker totals come before the peers of
// one folder, unlike the export order.
constexpr ClientEntry kClientLookupOrder[] = {
    ClientEntry::Initialize,
    ClientEntry::InitializeEx,
    ClientEntry::Uninitialize,
    ClientEntry::CreateInterface,
    ClientEntry::ReleaseInterface,
    ClientEntry::CombineTorrentStringW,
    ClientEntry::CrackTorrentStringW,
    ClientEntry::GetTotalFoldersAndPeersOnTracker,
    ClientEntry::GetTotalPeersOfFolder,
    ClientEntry::SetAccountId,
};

// LastError is read straight after the failed Open, before another loader call can replace the
// text.
void* open(LibraryLoader& loader, const std::string& path) {
  void* library = loader.Open(path);
  if (!library) kxlog()->error("load {} fail:{}", path, loader.LastError());
  return library;
}

void* lookUp(LibraryLoader& loader, void* library, const char* name) {
  void* address = loader.Symbol(library, name);
  if (!address) {
    // Read once into a local because dlerror clears its text when read. An empty text means the
    // name exists but its address is null, which is refused as well.
    const std::string why = loader.LastError();
    kxlog()->error("bind {} fail:{}", name, why.empty() ? "null address" : why);
  }
  return address;
}

}  // namespace

uint32_t BindClientLibrary() {
  LibraryLoader& loader = CurrentLibraryLoader();
  const std::string folder = EngineHomeFolder() + kEngineFolder + "/";
  // The handle is only tested: this load puts the file store in the process before the client
  // library is opened.
  if (!open(loader, folder + kFileStoreLibraryFile)) return kErrorModNotFound;
  void* api = open(loader, folder + kClientLibraryFile);
  if (!api) return kErrorModNotFound;
  for (ClientEntry entry : kClientLookupOrder) {
    void* address = lookUp(loader, api, ClientEntryName(entry));
    if (!address) return kErrorProcNotFound;
    // Stored before the next lookup, so a result of 127 can leave the table partly bound: with the
    // fourth name missing, the first three are set.
    SetClientEntryAddress(entry, address);
  }
  return 0;
}

uint32_t BindFileStoreLibrary() {
  LibraryLoader& loader = CurrentLibraryLoader();
  const std::string home = EngineHomeFolder();
  void* core = open(loader, home + kEngineFolder + "/" + kFileStoreLibraryFile);
  // The first attempt has already logged its error by now, even if this one succeeds.
  if (!core) core = open(loader, home + kFileStoreLibraryFile);
  if (!core) return kErrorModNotFound;
  for (int i = 0; i < kFileStoreEntryCount; ++i) {
    // Relies on the enumerators running from 0 without gaps.
    const auto entry = FileStoreEntry(i);
    void* address = lookUp(loader, core, FileStoreEntryName(entry));
    if (!address) return kErrorProcNotFound;
    SetFileStoreEntryAddress(entry, address);
  }
  return 0;
}

}  // namespace kcore
