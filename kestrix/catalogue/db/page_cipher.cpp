/*
 * Derives a page key once per object, then encrypts single database pages with it, or
 * authenticates and decrypts them. Both directions take the same path: oneTimeKey() turns the
 * page's nonce and number into a 64-byte block, whose halves feed tag() and keystream().
 * Encryption tags the finished ciphertext; decryption checks that tag before it changes a byte.
 * The OpenSSL contexts are reused from call to call, so calls on one object must not overlap.
 */
#include "kestrix/catalogue/db/page_cipher.h"

#include <cstring>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/little_endian.h"

namespace kxcodec {
namespace {

constexpr uint8_t kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                'o', 'r', 'm', 'a', 't', ' ', '3', 0};

}  // namespace

PageCipher::PageCipher(const void* password, size_t passwordLen, const uint8_t salt[kSaltBytes]) {
  std::memcpy(salt_, salt, kSaltBytes);
  if (PKCS5_PBKDF2_HMAC(static_cast<const char*>(password), int(passwordLen), salt_, kSaltBytes,
                        kKdfIterations, EVP_sha256(), kKeyBytes, key_) != 1) {
    // A constructor that throws gets no destructor call, so the key buffer is wiped here; the
    // OpenSSL pointers are still null.
    OPENSSL_cleanse(key_, sizeof key_);
    throw std::runtime_error("PBKDF2 failed");
  }
  chacha_ = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  cipherCtx_ = EVP_CIPHER_CTX_new();
  poly_ = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  macCtx_ = poly_ ? EVP_MAC_CTX_new(poly_) : nullptr;
  if (!chacha_ || !cipherCtx_ || !poly_ || !macCtx_) {
    // Frees whichever of the four objects were obtained, since the destructor will not run;
    // OpenSSL's free functions accept null.
    release();
    throw std::runtime_error("ChaCha20/Poly1305 not available");
  }
}

PageCipher::~PageCipher() { release(); }

void PageCipher::release() {
  OPENSSL_cleanse(key_, sizeof key_);
  EVP_MAC_CTX_free(macCtx_);
  EVP_MAC_free(poly_);
  EVP_CIPHER_CTX_free(cipherCtx_);
  EVP_CIPHER_free(chacha_);
  macCtx_ = nullptr;
  poly_ = nullptr;
  cipherCtx_ = nullptr;
  chacha_ = nullptr;
}

// XORs `len` bytes with the keystream. The block counter is a plain 32-bit word that wraps to
// 0; OpenSSL would carry into the nonce instead, so a run that crosses the wrap is split.
bool PageCipher::keystream(const uint8_t* key, const uint8_t* nonce12, uint32_t counter,
                           const uint8_t* in, uint8_t* out, size_t len) {
  while (len > 0) {
    // With counter 0xFFFFFFFF one block is left, so a 100-byte run is cut into 64 bytes at that
    // counter and 36 bytes at counter 0.
    uint64_t blocksToWrap = (uint64_t(1) << 32) - counter;
    size_t chunk = len;
    if (uint64_t(len) > blocksToWrap * 64) chunk = size_t(blocksToWrap * 64);
    uint8_t iv[16];
    platform::storeU32(iv, counter);
    std::memcpy(iv + 4, nonce12, 12);
    int outl = 0;
    if (EVP_EncryptInit_ex2(cipherCtx_, chacha_, key, iv, nullptr) != 1 ||
        EVP_EncryptUpdate(cipherCtx_, out, &outl, in, int(chunk)) != 1 || size_t(outl) != chunk) {
      return false;
    }
    in += chunk;
    out += chunk;
    len -= chunk;
    counter = 0;
  }
  return true;
}

bool PageCipher::tag(const uint8_t* otk, const uint8_t* data, size_t len, uint8_t out[16]) {
  size_t outl = 0;
  return EVP_MAC_init(macCtx_, otk, 32, nullptr) == 1 && EVP_MAC_update(macCtx_, data, len) == 1 &&
         EVP_MAC_final(macCtx_, out, &outl, 16) == 1 && outl == 16;
}

bool PageCipher::oneTimeKey(uint32_t pgno, const uint8_t* nonce, uint8_t otk[64], uint32_t* counter) {
  // XOR with zeros yields the bare keystream.
  static const uint8_t zeros[64] = {};
  *counter = platform::loadU32(nonce + 12) ^ pgno;
  return keystream(key_, nonce, *counter, zeros, otk, 64);
}

bool PageCipher::encrypt(uint32_t pgno, const uint8_t* in, uint8_t* out, int pageSize) {
  const int n = pageSize - kReserveBytes;
  const int skip = pgno == 1 ? kPage1PlainBytes : 0;
  uint8_t* nonce = out + n;
  // A fresh nonce per write keeps two versions of a page from sharing a keystream. In a 4096-byte
  // page it fills bytes 4064-4079 and the tag 4080-4095.
  if (RAND_bytes(nonce, 16) != 1) return false;
  uint8_t otk[64];
  uint32_t counter = 0;
  bool ok = oneTimeKey(pgno, nonce, otk, &counter);
  if (ok) {
    std::memcpy(out, in, size_t(skip));
    // The copy above brought the plain magic along; the salt must replace it before tag() runs, as
    // the tag covers these bytes.
    if (pgno == 1) std::memcpy(out, salt_, kSaltBytes);
    ok = keystream(otk + 32, nonce, counter + 1, in + skip, out + skip, size_t(n - skip)) &&
         tag(otk, out, size_t(n) + 16, out + n + 16);
  }
  OPENSSL_cleanse(otk, sizeof otk);
  return ok;
}

bool PageCipher::decrypt(uint32_t pgno, uint8_t* page, int pageSize) {
  const int n = pageSize - kReserveBytes;
  const int skip = pgno == 1 ? kPage1PlainBytes : 0;
  const uint8_t* nonce = page + n;
  uint8_t otk[64];
  uint8_t expected[16];
  uint32_t counter = 0;
  bool ok = oneTimeKey(pgno, nonce, otk, &counter) && tag(otk, page, size_t(n) + 16, expected) &&
            CRYPTO_memcmp(expected, page + n + 16, 16) == 0;
  if (ok) ok = keystream(otk + 32, nonce, counter + 1, page + skip, page + skip, size_t(n - skip));
  // The tag was computed with the salt in these bytes, so the magic may go back only after the
  // check.
  if (ok && pgno == 1) std::memcpy(page, kMagic, sizeof kMagic);
  OPENSSL_cleanse(otk, sizeof otk);
  return ok;
}

}  // namespace kxcodec
