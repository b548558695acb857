/*
 * Feeds bytes through an OpenSSL digest context that each Md5 object owns, and can spell the
 * 16-byte result as UTF-16 hex text.
 */
#include "kestrix/common/md5.h"

#include <new>
#include <stdexcept>

#include <openssl/evp.h>

namespace {

void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 not available");
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  // The destructor does not run for a constructor that throws, so the context is freed here.
  try {
    start(ctx_);
  } catch (...) {
    EVP_MD_CTX_free(ctx_);
    throw;
  }
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(ctx_, data, size);
}

std::array<uint8_t, 16> Md5::final() {
  std::array<uint8_t, 16> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest.data(), &len);
  EVP_MD_CTX_reset(ctx_);  // wipes the state
  // The reset also drops the chosen algorithm; without this the next update() would have no digest
  // to feed.
  start(ctx_);
  return digest;
}

char16_t* Md5Hex(const void* data, int32_t size, char16_t* out) {
  if (size < 0) throw std::invalid_argument("Md5Hex: negative size");
  static const char16_t digits[] = u"0123456789abcdef";
  Md5 md5;
  md5.update(data, size_t(size));
  auto digest = md5.final();
  for (size_t i = 0; i < digest.size(); ++i) {
    // High half first: byte 0x3A at i = 0 gives '3', then 'a'.
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  out[32] = u'\0';
  return out;
}
