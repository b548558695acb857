/*
 * Runs real SQLite databases through the encrypting VFS and checks both sides of it: what SQL
 * returns through a connection and which raw bytes lie on disk. Db opens and keys a connection,
 * fill() writes rows with a searchable marker, and the tests then read, damage or copy the file.
 * Where a test looks at raw bytes, the writing connection sits in an inner block so that it is
 * closed first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>
#include <string>

#include "kestrix/catalogue/db/codec_vfs.h"
#include "platform/tests/test_dir.h"

namespace {

// The two keys differ in one byte, index 6; the bytes after it are zero.
const std::array<uint8_t, 32> kKey = {'k', 0, 'e', 0, 'y', 0, '1', 0};
const std::array<uint8_t, 32> kOtherKey = {'k', 0, 'e', 0, 'y', 0, '2', 0};

// One connection, closed at scope end. A null key leaves it unkeyed, and a null vfs selects
// SQLite's default VFS, which is how the tests make plain files. Checks are EXPECT because ASSERT
// cannot return from a constructor.
struct Db {
  explicit Db(const std::string& path, const std::array<uint8_t, 32>* key = &kKey,
              const char* vfs = kxcodec::vfsName()) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
    if (key) {
      EXPECT_EQ(kxcodec::setKey(handle, "main", key->data(), 32), SQLITE_OK);
    }
  }
  ~Db() { sqlite3_close(handle); }
  int exec(const std::string& sql) { return sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr); }
  // First column of every row, joined with ','; errors come back as "!<extended code>".
  std::string column(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr);
    std::string out;
    // Each row resets rc to SQLITE_OK to keep the loop going, so after the loop SQLITE_DONE means
    // the rows were read to the end and another code is an error from prepare or step.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out += (out.empty() ? "" : ",") + std::string(t ? t : "");
      rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? out : "!" + std::to_string(sqlite3_extended_errcode(handle));
  }
  sqlite3* handle = nullptr;
};

// Values are the marker plus the row number padded to 200 digits, so 100 rows with a 10-letter
// marker take about 21,000 bytes and spread over several pages.
void fill(Db& db, int rows, const char* marker) {
  ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
  ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
  for (int i = 1; i <= rows; ++i) {
    ASSERT_EQ(db.exec("INSERT INTO t VALUES(" + std::to_string(i) + ", '" + marker + "' || printf('%0200d', " +
                      std::to_string(i) + "))"),
              SQLITE_OK);
  }
  ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
}

// XOR with 1 makes a second call at the same offset restore the byte. The seek between get and put
// is required when a file stream turns from reading to writing.
void flipByte(const std::string& path, long offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.get(c);
  f.seekp(offset);
  f.put(char(c ^ 0x01));
}

TEST(CodecVfs, KeyedFileIsEncryptedAndReadsBackOnlyWithItsKey) {
  platform_test::TestDir dir;
  const std::string path = dir.file("a.db");
  {
    Db db(path);
    fill(db, 100, "SECRETMARK");
  }
  std::string raw = platform_test::readFile(path);
  ASSERT_GT(raw.size(), 4096u);
  EXPECT_EQ(raw.find("SECRETMARK"), std::string::npos);
  EXPECT_NE(raw.substr(0, 16), std::string("SQLite format 3\0", 16));
  // The header stores the page size big-endian: 0x10 0x00 is 4096.
  EXPECT_EQ(uint8_t(raw[16]), 0x10);  // page size 4096, in the clear
  EXPECT_EQ(uint8_t(raw[20]), 32);    // reserved bytes per page

  Db again(path);
  EXPECT_EQ(again.column("SELECT count(*) FROM t"), "100");
  EXPECT_EQ(again.column("SELECT substr(v, 1, 10) FROM t WHERE id = 77"), "SECRETMARK");
  EXPECT_EQ(again.column("PRAGMA integrity_check"), "ok");

  for (const auto* key : {&kOtherKey, static_cast<const std::array<uint8_t, 32>*>(nullptr)}) {
    // Opening still succeeds here; a wrong or absent key shows up at the first read.
    Db wrong(path, key);
    EXPECT_EQ(wrong.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
    EXPECT_STREQ(sqlite3_errmsg(wrong.handle), "file is not a database");
  }
}

// A connection keyed while the file was still empty picked a salt of its own; it must take the
// salt of whoever wrote the file first.
TEST(CodecVfs, ConnectionKeyedOnAnEmptyFileFollowsTheWritersSalt) {
  platform_test::TestDir dir;
  const std::string path = dir.file("a.db");
  Db early(path);
  {
    Db creator(path);
    fill(creator, 10, "x");
  }
  EXPECT_EQ(early.column("SELECT count(*) FROM t"), "10");
  // Writing with the adopted salt is checked by a third connection, which must read all 11 rows.
  EXPECT_EQ(early.exec("INSERT INTO t VALUES(11, 'y')"), SQLITE_OK);
  Db later(path);
  EXPECT_EQ(later.column("SELECT count(*) FROM t"), "11");
}

TEST(CodecVfs, PlainFileOpenedWithAKeyIsNotADatabase) {
  platform_test::TestDir dir;
  const std::string path = dir.file("plain.db");
  {
    Db plain(path, nullptr, nullptr);
    fill(plain, 3, "x");
  }
  Db keyed(path);
  EXPECT_EQ(keyed.exec("SELECT 1 FROM t"), SQLITE_NOTADB);
}

TEST(CodecVfs, TamperedPageFailsItsReadAndNeverReturnsData) {
  platform_test::TestDir dir;
  const std::string path = dir.file("a.db");
  {
    Db db(path);
    fill(db, 200, "ROW");  // about 12 pages
  }
  // Offset 17384 lies in bytes 16384-20479, which is page 5 as pages count from 1.
  flipByte(path, 4 * 4096 + 1000);  // inside page 5's data
  {
    Db db(path);
    EXPECT_EQ(db.column("SELECT count(*) FROM t WHERE id < 3"), "2");  // other pages still read
    // group_concat must fetch each v, so the scan reaches the damaged page and the whole query
    // fails rather than returning a partial text.
    EXPECT_EQ(db.column("SELECT group_concat(v) FROM t"), "!" + std::to_string(SQLITE_IOERR_DATA));
  }
  // Undoes the first flip, so the last check sees damage in page 1 alone; failure there is
  // reported as SQLITE_NOTADB, not SQLITE_IOERR_DATA.
  flipByte(path, 4 * 4096 + 1000);
  flipByte(path, 4096 - 20);  // page 1's tag
  Db db(path);
  EXPECT_EQ(db.exec("SELECT 1 FROM t"), SQLITE_NOTADB);
}

// A writer killed in the middle of a transaction leaves a hot journal; the next open must roll
// it back, and neither the file nor the journal may hold the rows in the clear.
TEST(CodecVfs, KilledTransactionRollsBackOnNextOpen) {
  platform_test::TestDir dir;
  const std::string path = dir.file("a.db");
  {
    Db db(path);
    fill(db, 300, "OLDMARK");
  }
  const std::string committed = platform_test::readFile(path);
  // No connection is open at this point, since SQLite connections must not be carried across a
  // fork.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Db db(path);
    db.exec("PRAGMA cache_size=5");  // spill changed pages into the file before commit
    db.exec("BEGIN");
    db.exec("UPDATE t SET v = 'NEWMARK' || v");
    db.exec("INSERT INTO t SELECT id + 1000, v FROM t");
    // SIGKILL skips destructors and SQLite's rollback, so the journal stays on disk.
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string journal = platform_test::readFile(path + "-journal");
  ASSERT_GT(journal.size(), 4096u);  // hot journal left behind
  // The journal keeps pages as they were before the update, hence the old marker is searched here
  // and the new one in the spilled file.
  EXPECT_EQ(journal.find("OLDMARK"), std::string::npos);
  const std::string spilled = platform_test::readFile(path);
  EXPECT_NE(spilled, committed);  // changed pages reached the file before the kill
  EXPECT_EQ(spilled.find("NEWMARK"), std::string::npos);

  Db db(path);
  EXPECT_EQ(db.column("SELECT count(*) FROM t"), "300");
  EXPECT_EQ(db.column("SELECT count(*) FROM t WHERE v LIKE 'OLDMARK%'"), "300");
  EXPECT_EQ(db.column("PRAGMA integrity_check"), "ok");
}

TEST(CodecVfs, EncryptPlainFileCopiesRowsAndLeavesTheSourceAlone) {
  platform_test::TestDir dir;
  const std::string src = dir.file("plain.db"), dst = dir.file("enc.db");
  {
    Db plain(src, nullptr, nullptr);
    fill(plain, 50, "PLAINMARK");
    plain.exec("CREATE INDEX iv ON t(v)");
  }
  const std::string before = platform_test::readFile(src);
  std::string error;
  ASSERT_EQ(kxcodec::encryptPlainFile(src, dst, kKey.data(), 32, &error), SQLITE_OK) << error;
  EXPECT_EQ(platform_test::readFile(src), before);
  EXPECT_EQ(platform_test::readFile(dst).find("PLAINMARK"), std::string::npos);
  Db enc(dst);
  EXPECT_EQ(enc.column("SELECT count(*) FROM t WHERE v LIKE 'PLAINMARK%'"), "50");
  // The index shows that schema objects are copied along with the rows.
  EXPECT_EQ(enc.column("SELECT name FROM sqlite_schema WHERE type = 'index'"), "iv");

  // An existing target is refused and kept; a source that is no database leaves no target.
  EXPECT_NE(kxcodec::encryptPlainFile(src, dst, kKey.data(), 32, &error), SQLITE_OK);
  EXPECT_TRUE(std::filesystem::exists(dst));
  const std::string junk = dir.file("junk"), out = dir.file("out.db");
  platform_test::writeFile(junk, std::string(8192, 'j'));
  EXPECT_NE(kxcodec::encryptPlainFile(junk, out, kKey.data(), 32, &error), SQLITE_OK);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
