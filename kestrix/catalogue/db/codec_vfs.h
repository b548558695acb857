// Encrypting SQLite file system ("kxc"): a shim over the system's default VFS that encrypts and
// authenticates every page of a keyed database and of its rollback journal (page format in
// page_cipher.h).
//
// Contract:
//  - Open a database with vfsName() (sqlite3_open_v2's last argument), then call setKey()
//    before the first statement. Without a key the file is read and written in the clear.
//  - A new file gets a random salt and 32 reserved bytes per page. An existing file takes its
//    salt from its first 16 bytes.
//  - A wrong key (or a plain file opened with a key) fails the first statement with
//    SQLITE_NOTADB, "file is not a database". A page whose tag does not match fails the read
//    of that page with SQLITE_IOERR_DATA; it is never returned as data. A journal page whose
//    tag does not match ends the rollback there, as a torn journal would.
//  - WAL and memory-mapped I/O are not offered for keyed files (the journal stays a rollback
//    journal); the connection keeps its temporary tables and statement journals in memory.
//  - The derived key and the key bytes are wiped when the file closes.
//
// Thread-safety: vfsName() registers the VFS once, safely from any thread. setKey() follows the
// connection's rules (call it from the thread that uses the connection). encryptPlainFile() may
// run on any thread.
#pragma once

#include <string>

struct sqlite3;

namespace kxcodec {

// Registers the VFS on first use and returns its name.
const char* vfsName();

// Attaches `keyLen` raw key bytes to the database file of `schema` ("main" or an attached
// name); keyLen 0 removes the key. Returns an SQLite result code: SQLITE_MISUSE when the file
// was not opened through vfsName(), SQLITE_ERROR for an unknown schema.
int setKey(sqlite3* db, const char* schema, const void* key, int keyLen);

// Writes an encrypted copy of the unencrypted database `src` into the new file `dst` (which
// must not exist), then opens the copy with the key and checks it. On failure `dst` is removed,
// `error` tells why and the SQLite result code is returned; `src` is never changed.
int encryptPlainFile(const std::string& src, const std::string& dst, const void* key, int keyLen,
                     std::string* error);

}  // namespace kxcodec
