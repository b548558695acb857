/*
 * Puts an encrypting layer between SQLite and the default VFS. SQLite calls xOpen, which wraps the
 * default VFS's file object in a CodecFile and links a rollback journal to its database; xRead and
 * xWrite then run the pages of a keyed database and of its journal through that database's
 * PageCipher. The key arrives through setKey after opening, or through a thread-local pointer when
 * SQLite itself opens the target of VACUUM INTO. The cipher belongs to the database's CodecFile
 * and the journal only borrows it, so the database file must stay open while the journal is in
 * use.
 */
#include "kestrix/catalogue/db/codec_vfs.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "kestrix/catalogue/db/page_cipher.h"

namespace kxcodec {
namespace {

constexpr int kMaxPageSize = 65536;

// Key bytes for the next main database this thread opens (the target of VACUUM INTO).
thread_local const std::vector<uint8_t>* tlPendingKey = nullptr;

// base must stay first, since SQLite's sqlite3_file pointer is cast to CodecFile and back. xOpen
// zeroes the struct without running a constructor, so the members have to stay plain data; the
// objects owned here are raw pointers freed in xClose.
struct CodecFile {
  sqlite3_file base;
  sqlite3_file* real;          // the default VFS's file, stored right after this struct
  CodecFile* mainDb;           // main database: itself; its rollback journal: the database
  PageCipher* cipher;          // main database only; null while unkeyed
  std::vector<uint8_t>* password;  // main database only: the raw key bytes, for a salt change
  uint8_t* scratch;            // one page of work space
  int pageSize;                // main database: last full page size seen, 0 when unknown
};

// The default VFS's file follows right after ours; SQLite aligns file objects to 8 bytes.
static_assert(sizeof(CodecFile) % 8 == 0 && alignof(CodecFile) <= 8);

sqlite3_vfs* rootVfs() { return sqlite3_vfs_find(nullptr); }

// A power of two has a single bit set, so n & (n - 1) is 0: 4096 & 4095 gives 0, while 1000 & 999
// leaves 992.
bool isPageSize(int n) { return n >= 512 && n <= kMaxPageSize && (n & (n - 1)) == 0; }

uint32_t load32be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int realRead(CodecFile* f, void* buf, int n, sqlite3_int64 off) {
  return f->real->pMethods->xRead(f->real, buf, n, off);
}

int realWrite(CodecFile* f, const void* buf, int n, sqlite3_int64 off) {
  return f->real->pMethods->xWrite(f->real, buf, n, off);
}

// Allocated on first need at the largest page size, so a change of page size needs no new buffer.
// Null means out of memory, and the contents last only until the next use.
uint8_t* scratch(CodecFile* f) {
  if (!f->scratch) f->scratch = static_cast<uint8_t*>(sqlite3_malloc(kMaxPageSize));
  return f->scratch;
}

// Encrypts page `pgno` into f's work space and writes that at `off` of f.
int writeEncrypted(CodecFile* f, PageCipher& cipher, uint32_t pgno, const uint8_t* buf, int amount,
                   sqlite3_int64 off) {
  // SQLite goes on using its own page buffer after the write, so the ciphertext goes into the work
  // space and buf stays plain.
  uint8_t* out = scratch(f);
  if (!out) return SQLITE_IOERR_NOMEM;
  if (!cipher.encrypt(pgno, buf, out, amount)) return SQLITE_IOERR_WRITE;
  return realWrite(f, out, amount, off);
}

// Wipes the key bytes before freeing them and nulls both pointers, so a second call does nothing
// and xRead and xWrite treat the file as unkeyed.
void dropKey(CodecFile* f) {
  delete f->cipher;
  f->cipher = nullptr;
  if (f->password) {
    OPENSSL_cleanse(f->password->data(), f->password->size());
    delete f->password;
    f->password = nullptr;
  }
}

// Makes the cipher follow the salt stored in the file: a file that another connection
// created after this one was keyed carries a salt of its own.
bool followSalt(CodecFile* f, const uint8_t* rawPage1) {
  if (std::memcmp(rawPage1, f->cipher->salt(), kSaltBytes) == 0) return true;
  try {
    // Built before the old cipher is deleted: if the constructor throws, f->cipher still points to
    // a live object.
    auto* next = new PageCipher(f->password->data(), f->password->size(), rawPage1);
    delete f->cipher;
    f->cipher = next;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Decrypts page `pgno` read raw into `page`. A failed page 1 reads as zeros, which SQLite
// reports as "file is not a database"; any other page fails the read.
int decryptMainPage(CodecFile* f, uint32_t pgno, uint8_t* page, int pageSize) {
  // The salt check comes first because a cipher made with another salt could not decrypt this
  // page.
  if (pgno == 1 && !followSalt(f, page)) return SQLITE_NOMEM;
  if (f->cipher->decrypt(pgno, page, pageSize)) return SQLITE_OK;
  if (pgno == 1) {
    std::memset(page, 0, size_t(pageSize));
    return SQLITE_OK;
  }
  return SQLITE_IOERR_DATA;
}

// Serves two kinds of request: a whole page, decrypted in the caller's buffer, and a piece of a
// page, for which the complete page is read into the work space because decrypt works on complete
// pages only.
int readMain(CodecFile* f, uint8_t* buf, int amount, sqlite3_int64 off) {
  if (isPageSize(amount) && off % amount == 0) {
    // Remembered for isJournalPage, which recognises page images in the journal by this size.
    f->pageSize = amount;
    int rc = realRead(f, buf, amount, off);
    if (rc == SQLITE_IOERR_SHORT_READ) std::memset(buf, 0, size_t(amount));  // never half a page
    if (rc != SQLITE_OK) return rc;
    // Page numbers start at 1: offset 8192 with 4096-byte pages is page 3.
    return decryptMainPage(f, uint32_t(off / amount + 1), buf, amount);
  }
  // A read inside one page: the file-header reads of page 1. The page size is in the clear.
  uint8_t raw[2];
  int rc = realRead(f, raw, 2, 16);
  if (rc != SQLITE_OK) return realRead(f, buf, amount, off);  // empty or new file
  // The header stores the size big-endian in bytes 16 and 17, with 1 standing for 65536. The
  // shifts cover both: 0x10 0x00 gives 4096, and 0x00 0x01 gives 1 << 16 = 65536.
  int pageSize = raw[0] << 8 | raw[1] << 16;
  // A read that runs into the next page is refused, since just one page is decrypted below.
  if (!isPageSize(pageSize) || off % pageSize + amount > pageSize) return SQLITE_IOERR_READ;
  uint8_t* page = scratch(f);
  if (!page) return SQLITE_IOERR_NOMEM;
  // Start of the page that holds off: a 16-byte read at offset 24 gives pageOff 0 and is copied
  // from page + 24.
  sqlite3_int64 pageOff = off - off % pageSize;
  rc = realRead(f, page, pageSize, pageOff);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    std::memset(buf, 0, size_t(amount));
    return rc;
  }
  if (rc != SQLITE_OK) return rc;
  rc = decryptMainPage(f, uint32_t(pageOff / pageSize + 1), page, pageSize);
  if (rc == SQLITE_OK) std::memcpy(buf, page + (off - pageOff), size_t(amount));
  return rc;
}

int writeMain(CodecFile* f, const uint8_t* buf, int amount, sqlite3_int64 off) {
  if (!isPageSize(amount) || off % amount != 0) return SQLITE_IOERR_WRITE;
  uint32_t pgno = uint32_t(off / amount + 1);
  // Byte 20 of the database header is the number of reserved bytes per page. Checking page 1 is
  // enough because the value applies to the whole file.
  if (pgno == 1 && buf[20] < kReserveBytes) return SQLITE_IOERR_WRITE;  // no room for nonce/tag
  f->pageSize = amount;
  return writeEncrypted(f, *f->cipher, pgno, buf, amount, off);
}

// Journal records are: big-endian page number, page image, checksum. The header occupies whole
// sectors, so page images, and only they, are page-sized transfers at offsets 4 mod 8.
bool isJournalPage(const CodecFile* f, int amount, sqlite3_int64 off) {
  // Example with 4096-byte pages and a 512-byte header: the first record starts at 512, its image
  // at 516, and 516 % 8 is 4. A record takes 4 + 4096 + 4 = 4104 bytes, a multiple of 8, so the
  // next image at 4620 passes too. While the database's page size is unknown, any valid page size
  // is accepted.
  int pageSize = f->mainDb->pageSize;
  return isPageSize(amount) && (pageSize == 0 || amount == pageSize) && off >= 4 && off % 8 == 4;
}

int journalPageNumber(CodecFile* f, sqlite3_int64 off, uint32_t* pgno) {
  uint8_t raw[4];
  // The number sits in the clear right before the image. On the write path this relies on SQLite
  // writing the number before the image.
  int rc = realRead(f, raw, 4, off - 4);
  *pgno = load32be(raw);
  // A missing number is a hard error, whereas SQLite takes a short read during rollback as the end
  // of the journal.
  return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
}

// ---- io methods ----

int xClose(sqlite3_file* file) {
  auto* f = reinterpret_cast<CodecFile*>(file);
  dropKey(f);
  if (f->scratch) {
    // The work space may still hold a decrypted page.
    OPENSSL_cleanse(f->scratch, kMaxPageSize);
    sqlite3_free(f->scratch);
    f->scratch = nullptr;
  }
  int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->real->pMethods = nullptr;
  return rc;
}

int xRead(sqlite3_file* file, void* buf, int amount, sqlite3_int64 off) {
  auto* f = reinterpret_cast<CodecFile*>(file);
  CodecFile* db = f->mainDb;
  // Files without a database link and files of unkeyed databases pass straight through. The cipher
  // is looked up through mainDb on each call, so a key attached after the journal was opened still
  // applies to it.
  if (!db || !db->cipher) return realRead(f, buf, amount, off);
  if (f == db) return readMain(f, static_cast<uint8_t*>(buf), amount, off);
  int rc = realRead(f, buf, amount, off);
  if (rc != SQLITE_OK || !isJournalPage(f, amount, off)) return rc;
  uint32_t pgno = 0;
  rc = journalPageNumber(f, off, &pgno);
  if (rc != SQLITE_OK) return rc;
  if (db->cipher->decrypt(pgno, static_cast<uint8_t*>(buf), amount)) return SQLITE_OK;
  // An unauthentic record counts as the end of the journal, like a torn write.
  std::memset(buf, 0, size_t(amount));
  return SQLITE_IOERR_SHORT_READ;
}

int xWrite(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 off) {
  auto* f = reinterpret_cast<CodecFile*>(file);
  CodecFile* db = f->mainDb;
  if (!db || !db->cipher) return realWrite(f, buf, amount, off);
  if (f == db) return writeMain(f, static_cast<const uint8_t*>(buf), amount, off);
  // Journal headers, page numbers and checksums go out unchanged; only page images are encrypted.
  if (!isJournalPage(f, amount, off)) return realWrite(f, buf, amount, off);
  uint32_t pgno = 0;
  int rc = journalPageNumber(f, off, &pgno);
  if (rc != SQLITE_OK) return rc;
  return writeEncrypted(f, *db->cipher, pgno, static_cast<const uint8_t*>(buf), amount, off);
}

// Sizes and offsets need no translation, because an encrypted page is as long as the plain one.
// __VA_OPT__ drops the comma for methods without further arguments.
#define KX_FORWARD(name, ...)                                                   \
  auto* f = reinterpret_cast<CodecFile*>(file);                                 \
  return f->real->pMethods->name(f->real __VA_OPT__(, ) __VA_ARGS__)

int xTruncate(sqlite3_file* file, sqlite3_int64 size) { KX_FORWARD(xTruncate, size); }
int xSync(sqlite3_file* file, int flags) { KX_FORWARD(xSync, flags); }
int xFileSize(sqlite3_file* file, sqlite3_int64* size) { KX_FORWARD(xFileSize, size); }
int xLock(sqlite3_file* file, int lock) { KX_FORWARD(xLock, lock); }
int xUnlock(sqlite3_file* file, int lock) { KX_FORWARD(xUnlock, lock); }
int xCheckReservedLock(sqlite3_file* file, int* out) { KX_FORWARD(xCheckReservedLock, out); }
int xFileControl(sqlite3_file* file, int op, void* arg) { KX_FORWARD(xFileControl, op, arg); }
int xSectorSize(sqlite3_file* file) { KX_FORWARD(xSectorSize); }
int xDeviceCharacteristics(sqlite3_file* file) { KX_FORWARD(xDeviceCharacteristics); }

#undef KX_FORWARD

// Version 1: no shared memory (so no WAL) and no memory mapping (which would bypass xRead).
const sqlite3_io_methods kMethods = {
    1,     xClose,      xRead,      xWrite,         xTruncate,           xSync,
    xFileSize, xLock,   xUnlock,    xCheckReservedLock, xFileControl,   xSectorSize,
    xDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Tells this VFS's files from others by the address of the method table, so a foreign file object
// is never read as a CodecFile.
CodecFile* codecFileOf(sqlite3_file* file) {
  return file && file->pMethods == &kMethods ? reinterpret_cast<CodecFile*>(file) : nullptr;
}

// ---- vfs ----

int attachKey(CodecFile* f, const void* key, int keyLen) {
  // The old key goes first, so each early return below leaves the file unkeyed, and a null or
  // empty key simply removes it.
  dropKey(f);
  if (!key || keyLen <= 0) return SQLITE_OK;
  uint8_t salt[kSaltBytes];
  sqlite3_int64 size = 0;
  int rc = f->real->pMethods->xFileSize(f->real, &size);
  if (rc != SQLITE_OK) return rc;
  // A random salt is provisional: if another connection creates the file first, followSalt changes
  // to that file's salt when page 1 is read.
  if (size >= kSaltBytes) {
    rc = realRead(f, salt, kSaltBytes, 0);
    if (rc != SQLITE_OK) return rc;
  } else if (RAND_bytes(salt, kSaltBytes) != 1) {
    return SQLITE_ERROR;
  }
  try {
    auto* bytes = static_cast<const uint8_t*>(key);
    // If the cipher's constructor throws, the password is already attached; dropKey in the handler
    // wipes and frees it.
    f->password = new std::vector<uint8_t>(bytes, bytes + keyLen);
    f->cipher = new PageCipher(key, size_t(keyLen), salt);
  } catch (const std::exception&) {
    dropKey(f);
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* root = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* f = reinterpret_cast<CodecFile*>(file);
  std::memset(f, 0, sizeof *f);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  CodecFile* db = nullptr;
  if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) {
    db = codecFileOf(sqlite3_database_file_object(name));
    // A WAL file gets no mainDb link, so xWrite would store its frames in the clear; with a key
    // attached the open is refused instead.
    if ((flags & SQLITE_OPEN_WAL) && db && db->cipher) return SQLITE_CANTOPEN;
  }
  int rc = root->xOpen(root, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // SQLite does not call xClose on a file whose pMethods is null, as ours still is, so a real
    // file that was left open must be closed here.
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    return rc;
  }
  file->pMethods = &kMethods;
  if (flags & SQLITE_OPEN_MAIN_DB) {
    f->mainDb = f;
    if (tlPendingKey) {
      rc = attachKey(f, tlPendingKey->data(), int(tlPendingKey->size()));
      // Cleared even when attachKey failed, so the next database opened on this thread does not
      // inherit the key. The error is returned with pMethods set, which makes SQLite call xClose.
      tlPendingKey = nullptr;
    }
  } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
    f->mainDb = db;
  }
  return rc;
}

// This and the following forwarders pass the default VFS as first argument, since its methods
// expect their own object and not gVfs.
int xDelete(sqlite3_vfs* v, const char* n, int s) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xDelete(r, n, s);
}
int xAccess(sqlite3_vfs* v, const char* n, int fl, int* out) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xAccess(r, n, fl, out);
}
int xFullPathname(sqlite3_vfs* v, const char* n, int size, char* out) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xFullPathname(r, n, size, out);
}
void* xDlOpen(sqlite3_vfs* v, const char* n) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xDlOpen(r, n);
}
void xDlError(sqlite3_vfs* v, int n, char* msg) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  r->xDlError(r, n, msg);
}
void (*xDlSym(sqlite3_vfs* v, void* h, const char* s))(void) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xDlSym(r, h, s);
}
void xDlClose(sqlite3_vfs* v, void* h) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  r->xDlClose(r, h);
}
int xRandomness(sqlite3_vfs* v, int n, char* out) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xRandomness(r, n, out);
}
int xSleep(sqlite3_vfs* v, int us) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xSleep(r, us);
}
int xCurrentTime(sqlite3_vfs* v, double* out) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xCurrentTime(r, out);
}
int xGetLastError(sqlite3_vfs* v, int n, char* out) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  return r->xGetLastError ? r->xGetLastError(r, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
  auto* r = static_cast<sqlite3_vfs*>(v->pAppData);
  // The 64-bit clock exists only from interface version 2, so iVersion is tested before the field
  // is read. The fallback turns Julian days into milliseconds: 2440587.5 * 86400000 =
  // 210866760000000.
  if (r->iVersion >= 2 && r->xCurrentTimeInt64) return r->xCurrentTimeInt64(r, out);
  double day = 0;
  int rc = r->xCurrentTime(r, &day);
  *out = sqlite3_int64(day * 86400000.0);
  return rc;
}

// SQLite keeps the pointer it is given at registration, so this object needs static lifetime.
sqlite3_vfs gVfs;

void registerOnce() {
  sqlite3_initialize();
  sqlite3_vfs* root = rootVfs();
  gVfs.iVersion = 2;
  // SQLite allocates this many bytes per file, which makes room for the default VFS's object
  // behind the CodecFile.
  gVfs.szOsFile = int(sizeof(CodecFile)) + root->szOsFile;
  gVfs.mxPathname = root->mxPathname;
  gVfs.zName = "kxc";
  gVfs.pAppData = root;
  gVfs.xOpen = xOpen;
  gVfs.xDelete = xDelete;
  gVfs.xAccess = xAccess;
  gVfs.xFullPathname = xFullPathname;
  gVfs.xDlOpen = xDlOpen;
  gVfs.xDlError = xDlError;
  gVfs.xDlSym = xDlSym;
  gVfs.xDlClose = xDlClose;
  gVfs.xRandomness = xRandomness;
  gVfs.xSleep = xSleep;
  gVfs.xCurrentTime = xCurrentTime;
  gVfs.xGetLastError = xGetLastError;
  gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  // The 0 leaves the default VFS in place, so only connections that name this one use it.
  sqlite3_vfs_register(&gVfs, 0);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

int openDb(const std::string& path, int flags, DbHandle* out, std::string* error) {
  sqlite3* db = nullptr;
  // A failed open usually still yields a handle, which must be closed, so it goes into *out before
  // rc is looked at. Without a handle the text comes from sqlite3_errstr.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfsName());
  out->reset(db);
  if (rc != SQLITE_OK && error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return rc;
}

int fail(int rc, std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return rc;
}

}  // namespace

const char* vfsName() {
  static std::once_flag once;
  std::call_once(once, registerOnce);
  return gVfs.zName;
}

int setKey(sqlite3* db, const char* schema, const void* key, int keyLen) {
  vfsName();
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file) {
    return SQLITE_ERROR;
  }
  CodecFile* f = codecFileOf(file);
  if (!f || f->mainDb != f) return SQLITE_MISUSE;
  sqlite3_int64 size = 0;
  int rc = f->real->pMethods->xFileSize(f->real, &size);
  if (rc == SQLITE_OK) rc = attachKey(f, key, keyLen);
  // Removing the key ends here with SQLITE_OK, as no cipher is attached.
  if (rc != SQLITE_OK || !f->cipher) return rc;
  // An existing database already has its reserved size in its header; an empty one must be told
  // before SQLite lays out page 1, or writeMain would refuse that page.
  if (size == 0) {
    int reserve = kReserveBytes;
    sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  }
  // Temporary tables and statement journals would otherwise reach the disk in the clear.
  return sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
}

int encryptPlainFile(const std::string& src, const std::string& dst, const void* key, int keyLen,
                     std::string* error) {
  if (!key || keyLen <= 0) return fail(SQLITE_MISUSE, error, "no key");
  if (FILE* existing = std::fopen(dst.c_str(), "rb")) {
    std::fclose(existing);
    return fail(SQLITE_CANTOPEN, error, "target exists");
  }
  DbHandle plain;
  int rc = openDb(src, SQLITE_OPEN_READWRITE, &plain, error);
  if (rc != SQLITE_OK) return rc;
  // The copy takes its page layout from the source: ask for room for nonce and tag.
  int reserve = kReserveBytes;
  sqlite3_file_control(plain.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  const auto* bytes = static_cast<const uint8_t*>(key);
  std::vector<uint8_t> pending(bytes, bytes + keyLen);
  char* sql = sqlite3_mprintf("VACUUM INTO %Q", dst.c_str());
  // Set only after src is open, so xOpen gives the key to the database that VACUUM INTO opens and
  // not to the source.
  tlPendingKey = &pending;
  rc = sqlite3_exec(plain.get(), sql, nullptr, nullptr, nullptr);
  // Needed although xOpen clears it as well: the statement can fail before opening a file, and the
  // pointer would then outlive pending.
  tlPendingKey = nullptr;
  sqlite3_free(sql);
  OPENSSL_cleanse(pending.data(), pending.size());
  if (rc != SQLITE_OK) {
    // Copied before plain is closed, because sqlite3_errmsg points into the connection.
    std::string text = sqlite3_errmsg(plain.get());
    plain.reset();
    std::remove(dst.c_str());
    return fail(rc, error, text);
  }
  plain.reset();

  // Check the copy: it must be encrypted and open with the key.
  DbHandle copy;
  rc = openDb(dst, SQLITE_OPEN_READONLY, &copy, error);
  std::string text;
  if (rc == SQLITE_OK) rc = setKey(copy.get(), "main", key, keyLen);
  sqlite3_stmt* stmt = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(copy.get(), "PRAGMA quick_check", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (rc == SQLITE_ROW && result && std::strcmp(result, "ok") == 0) {
      rc = SQLITE_OK;
    } else {
      text = rc == SQLITE_ROW && result ? result : sqlite3_errmsg(copy.get());
      // A row other than "ok" describes damage, and SQLITE_DONE means no row came. Neither is an
      // error code, so both become SQLITE_CORRUPT.
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_CORRUPT;
    }
  } else if (copy) {
    text = sqlite3_errmsg(copy.get());
  }
  sqlite3_finalize(stmt);
  copy.reset();
  if (rc == SQLITE_OK) {
    // A copy that reads back but was written in the clear would mean the key never took.
    char header[16] = {};
    if (FILE* fp = std::fopen(dst.c_str(), "rb")) {
      size_t got = std::fread(header, 1, sizeof header, fp);
      std::fclose(fp);
      // The 16 bytes include the string's terminating zero. A file shorter than that is rejected
      // too.
      if (got != sizeof header || std::memcmp(header, "SQLite format 3", 16) == 0) {
        rc = SQLITE_ERROR;
        text = "copy is not encrypted";
      }
    } else {
      rc = SQLITE_CANTOPEN;
      text = "copy cannot be read";
    }
  }
  if (rc != SQLITE_OK) {
    std::remove(dst.c_str());
    return fail(rc, error, text.empty() ? sqlite3_errstr(rc) : text);
  }
  return SQLITE_OK;
}

}  // namespace kxcodec
