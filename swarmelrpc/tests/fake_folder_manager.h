// A folder manager for the RPC's tests: answers each slot with fixed, recognisable outputs and
// keeps the arguments it was given.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "swarmelrpc/folder_manager.h"

namespace swarmelrpc_test {

using namespace swarmelrpc;

// Implements the folder manager interface with canned answers, so that tests can check what the
// RPC layer carries in both directions. Each method adds one text line with its arguments to seen,
// then sets fixed outputs and returns a fixed result, some of them positive codes such as 2 or 183
// that must reach the caller unchanged. Blocks handed out are newly allocated for each call. The
// helpers before the class build GUIDs with known bytes and turn a BSTR into comparable text.
inline Guid guidOf(uint8_t first) {
  Guid g{};
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(first + i);
  return g;
}

// A null BSTR becomes the text <null>, so it stays apart from an empty one. The length comes from
// the prefix, not from a terminating zero.
inline std::u16string textOf(Bstr b) { return b ? std::u16string(b, platform::sysStringLen(b)) : u"<null>"; }

class FakeFolderManager : public IFolderManager {
 public:
  // Tests compare the whole list, so a lost, doubled or reordered call shows up as well as a wrong
  // argument.
  std::vector<std::string> seen;  // one line per call with its arguments

  HRESULT SetConnectionLimit(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    note("limit " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    return 0;
  }
  HRESULT GetConnectionInformation(ConnectionInformation* info) override {
    note("info");
    info->TotalBytesReceived = 0x1122334455667788ull;
    info->MaxSendConnectionLimit = 60;
    info->PeakPagefileUsage = 88;
    return 0;
  }
  HRESULT GetLastChange(uint32_t* change) override {
    note("last");
    *change = 77;
    return 0;
  }
  HRESULT GetFolderList(uint64_t owner, uint32_t all, Bstr* list, uint32_t* count) override {
    note("list " + std::to_string(owner) + " " + std::to_string(all));
    // The outputs are deliberately not written here: the caller's variables become null and 0 only
    // if the RPC layer sets them.
    if (!all) return 0;  // nothing selected: null and 0
    *list = platform::sysAllocStringByteLen(nullptr, 4096);
    // The byte depends on its position, modulo 256: index 37 gives 259, stored as 3. Zero bytes
    // occur inside the block, so it must travel by length.
    for (int i = 0; i < 4096; ++i) reinterpret_cast<uint8_t*>(*list)[i] = static_cast<uint8_t>(i * 7);
    *count = 2;
    return 0;
  }
  HRESULT GetFolderInfoByPath(Bstr root, Bstr* info) override {
    note("path " + narrow(textOf(root)));
    // A null root turns into <null>, differs from the expected path and also ends here with 2.
    if (textOf(root) != u"D:\\games\\x") return 2;
    *info = folderInfo();
    return 0;
  }
  HRESULT GetFolderInfoByFolderId(const Guid* id, Bstr* info) override {
    note("byid " + std::to_string(id->bytes[0]));
    *info = folderInfo();
    return 0;
  }
  HRESULT GetFolderInfoByContentId(const Guid* id, Bstr*) override {
    // The last byte of the GUID is noted, where other methods note the first: guidOf(9) gives 9 +
    // 15 = 24.
    note("bycontent " + std::to_string(id->bytes[15]));
    return 2;
  }
  HRESULT GetDownloadProgressByContentId(DownloadProgress* p) override {
    // The record goes both ways: ContentId is the input, and the fields set below are the answer.
    note("progress " + std::to_string(p->ContentId.bytes[0]));
    p->TotalBytes = 1000;
    p->BytesTransferred = 250;
    p->IncompletePeers = 46;
    return 0;
  }
  HRESULT GetFolderStatusByFolderId(const Guid* id, uint32_t* status) override {
    note("status " + std::to_string(id->bytes[0]));
    *status = 0x00030004;
    return 0;
  }
  HRESULT AddFolder(uint64_t owner, const Guid* fid, const Guid* cid, uint64_t total, uint32_t ts, Bstr trackers,
                    Bstr path, Bstr download, uint32_t prio) override {
    note("add " + std::to_string(owner) + " " + std::to_string(fid->bytes[0]) + " " + std::to_string(cid->bytes[0]) +
         " " + std::to_string(total) + " " + std::to_string(ts) + " " + narrow(textOf(trackers)) + " " +
         narrow(textOf(path)) + " " + narrow(textOf(download)) + " " + std::to_string(prio));
    return 183;
  }
  HRESULT BeginFolderDownload(const Guid* id, uint64_t total, uint64_t update, uint32_t mode) override {
    note("begin " + std::to_string(id->bytes[0]) + " " + std::to_string(total) + " " + std::to_string(update) + " " +
         std::to_string(mode));
    return 2;
  }
  HRESULT EndFolderDownload(const Guid* id) override { return simple("end", id, 0); }
  HRESULT StopFolder(const Guid* id) override { return simple("stop", id, 0); }
  HRESULT RestartFolder(const Guid* id) override { return simple("restart", id, 2); }
  HRESULT RemoveFolder(const Guid* fid, Bstr path, const Guid* cid) override {
    note(std::string("remove ") + (fid ? std::to_string(fid->bytes[0]) : "-") + " " + narrow(textOf(path)) + " " +
         (cid ? std::to_string(cid->bytes[0]) : "-"));
    return 0;
  }
  HRESULT TestPortMapping(int32_t port, Bstr* message, Bstr server) override {
    note("port " + std::to_string(port) + " " + narrow(textOf(server)));
    *message = platform::sysAllocStringLen(nullptr, 640);
    // 20 characters of two bytes each go into a block of 640, so the text is far shorter than the
    // length the prefix states.
    std::memcpy(*message, u"portmapping not set.", 20 * 2);
    return 642;
  }
  HRESULT corvane_datatypes(FolderStatus** s, FolderInformation** i) override {
    note(std::string("datatypes ") + (s && i ? "ptrs" : "null"));
    return 3;
  }

  // A folder information block as the service returns it: 2008 bytes allocated, the prefix the
  // used size (root of 10 characters, other texts empty).
  static Bstr folderInfo() {
    Bstr b = platform::sysAllocStringByteLen(nullptr, kFolderInfoBstrBytes);
    auto* fi = reinterpret_cast<FolderInformation*>(reinterpret_cast<uint8_t*>(b) + kFolderInfoRecordOffset);
    fi->FolderId = guidOf(1);
    fi->Status = 4;
    fi->Priority = 3;
    fi->RootByteLen = 20;
    std::memcpy(fi->FolderRoot, u"D:\\games\\x", 20);
    // Done last: the allocation keeps its full size and only the prefix shrinks to 136, so length
    // and allocated size differ.
    platform::setSysStringByteLen(b, 136);
    return b;
  }

 private:
  // Each UTF-16 unit is cut to one char, which keeps the text intact only for ASCII.
  static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
  void note(const std::string& line) { seen.push_back(line); }
  HRESULT simple(const char* what, const Guid* id, HRESULT hr) {
    note(std::string(what) + " " + std::to_string(id->bytes[0]));
    return hr;
  }
};

}  // namespace swarmelrpc_test
