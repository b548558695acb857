/*
 * Signs data with one fixed Ed25519 key and gives out the public key that belongs to it. Both
 * functions rebuild the OpenSSL key from the same seed on each call, so signatures and public key
 * stay a pair. A failing OpenSSL call ends in a std::runtime_error.
 */
#include "testing/fake-engine/update_signing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace fakes {
namespace {

constexpr uint8_t kSeed[32] = {0x4f, 0xd2, 0x2f, 0xc5, 0xad, 0xa3, 0x0d, 0x32, 0x27, 0xf3, 0x09,
                               0x29, 0x2a, 0x14, 0x94, 0x5b, 0x12, 0xb1, 0x29, 0x37, 0x4d, 0x96,
                               0x86, 0x1b, 0x22, 0x65, 0x59, 0xcc, 0x01, 0xf6, 0x14, 0x6d};

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key privateKey() {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed, sizeof(kSeed)), EVP_PKEY_free);
  if (!key) throw std::runtime_error("test update key not loaded");
  return key;
}

}  // namespace

std::string SignWithUpdateTestKey(std::string_view data) {
  Key key = privateKey();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  // length goes in as the room in the buffer and comes back as the bytes written, hence the check
  // against 64 afterwards.
  size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      length != 64)
    throw std::runtime_error("test update signature failed");
  return signature;
}

std::array<uint8_t, 32> UpdateTestPublicKey() {
  Key key = privateKey();
  std::array<uint8_t, 32> out{};
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != 32)
    throw std::runtime_error("test update public key not read");
  return out;
}

}  // namespace fakes
