// The block function comes from libcrypto, whose assembly is the fastest one at hand.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "enginecommon/md5.h"

#include <openssl/md5.h>

// The opaque state array must hold and align an MD5_CTX, since ossl() reinterprets it in place. A
// library context larger than 96 bytes stops the build here, where it would otherwise overwrite
// the caller's memory.
static_assert(sizeof(MD5_CTX) <= sizeof(md5_context::state));
static_assert(alignof(MD5_CTX) <= alignof(md5_context));

namespace {
MD5_CTX* ossl(md5_context* ctx) { return reinterpret_cast<MD5_CTX*>(ctx->state); }
}  // namespace

void md5_init(md5_context* ctx) { MD5_Init(ossl(ctx)); }

void md5_update(md5_context* ctx, const void* data, size_t len) { MD5_Update(ossl(ctx), data, len); }

void md5_final(md5_context* ctx, uint8_t out[16]) { MD5_Final(out, ossl(ctx)); }

void md5_digest(const void* data, size_t len, uint8_t out[16]) {
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, data, len);
  md5_final(&ctx, out);
}

md5_hash md5_digest(const void* data, size_t len) {
  md5_hash h;
  md5_digest(data, len, h.data());
  return h;
}

std::string md5_hex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first, so digest byte 0xd4 becomes 'd' at 2 * i and '4' right after it.
    s[2 * i] = kDigits[digest[i] >> 4];
    s[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return s;
}
