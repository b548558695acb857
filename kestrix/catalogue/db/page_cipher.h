// Page cipher of the encrypted database file: ChaCha20 encryption with a Poly1305 tag per page.
//
// File format (the "chacha20" page format of the database codec at its default settings):
//  - The key is PBKDF2-HMAC-SHA256 of the raw key bytes with a 16-byte salt, 64,007 rounds.
//  - The salt is the first 16 bytes of the file (they replace "SQLite format 3\0" on disk);
//    bytes 16-23 of page 1 (page size, versions, reserve) stay in the clear so that the
//    page size can be read before anything is decrypted.
//  - Every page ends in 32 reserved bytes: a random 16-byte nonce, then the 16-byte tag.
//  - Per page a one-time key block of 64 bytes is the ChaCha20 keystream under the derived
//    key, nonce bytes 0-11 and the block counter LE32(nonce[12..15]) XOR page number.
//    Its bytes 32-63 key the encryption of the page data (counter + 1; page 1 from byte 24,
//    other pages from byte 0, up to the reserve); its bytes 0-31 key Poly1305 over the page
//    as stored, from byte 0 up to and including the nonce.
//
// Thread-safety: one PageCipher serves one file of one connection; SQLite calls a file from
// one thread at a time. Distinct objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

namespace kxcodec {

inline constexpr int kReserveBytes = 32;
inline constexpr int kSaltBytes = 16;
inline constexpr int kKeyBytes = 32;
inline constexpr int kKdfIterations = 64007;
// Bytes of page 1 that are never encrypted: salt (0-15) and page size .. reserve (16-23).
inline constexpr int kPage1PlainBytes = 24;

class PageCipher {
 public:
  // Derives the page key from the raw key bytes and the file's salt. Throws std::runtime_error
  // when OpenSSL cannot provide the primitives.
  PageCipher(const void* password, size_t passwordLen, const uint8_t salt[kSaltBytes]);
  ~PageCipher();  // wipes the derived key
  PageCipher(const PageCipher&) = delete;
  PageCipher& operator=(const PageCipher&) = delete;

  const uint8_t* salt() const { return salt_; }

  // Encrypts page `pgno` (1-based) of `pageSize` bytes from `in` into `out` (may not overlap).
  // The last kReserveBytes of `in` are ignored. Returns false when OpenSSL fails.
  bool encrypt(uint32_t pgno, const uint8_t* in, uint8_t* out, int pageSize);

  // Checks the tag and decrypts `page` in place; page 1 gets its "SQLite format 3" magic back.
  // Returns false (page left untouched) when the tag does not match or OpenSSL fails.
  bool decrypt(uint32_t pgno, uint8_t* page, int pageSize);

 private:
  void release();
  bool keystream(const uint8_t* key, const uint8_t* nonce12, uint32_t counter, const uint8_t* in,
                 uint8_t* out, size_t len);
  bool tag(const uint8_t* otk, const uint8_t* data, size_t len, uint8_t out[16]);
  bool oneTimeKey(uint32_t pgno, const uint8_t* nonce, uint8_t otk[64], uint32_t* counter);

  uint8_t key_[kKeyBytes];
  uint8_t salt_[kSaltBytes];
  EVP_CIPHER* chacha_ = nullptr;
  EVP_CIPHER_CTX* cipherCtx_ = nullptr;
  EVP_MAC* poly_ = nullptr;
  EVP_MAC_CTX* macCtx_ = nullptr;
};

}  // namespace kxcodec
