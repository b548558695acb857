/*
 * Checks an updater found in a folder and starts it detached when its signature verifies.
 * LaunchSelfUpdate is a chain of tests in which the first failure returns its outcome and no later
 * step runs: the file types, the signature's length, the program's size and content, then the
 * Ed25519 check. The key is the build's unless a test has set another; VerifyUpdateSignature looks
 * it up afresh at each call, under gKeyLock.
 */
#include "kestrix/download/thread/update_launch.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "kestrix/common/log.h"
#include "platform/process.h"

namespace kcore {
namespace {

std::mutex gKeyLock;
// Empty means the build's key applies. Read and written under gKeyLock.
std::optional<UpdatePublicKey> gTestKey;

UpdatePublicKey buildKey() {
  static constexpr char kHex[] = KX_UPDATE_PUBLIC_KEY;
  // 64 digits and the terminating zero make 65, so a setting of another length stops the build and
  // the loop below stays inside the array.
  static_assert(sizeof(kHex) == 65, "KX_UPDATE_PUBLIC_KEY is 64 hexadecimal digits");
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return uint8_t(c - 'A' + 10);  // the build checks the digits
  };
  UpdatePublicKey key{};
  // Two digits make one byte, the high half first: "a7" gives 10 << 4 | 7 = 167.
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(nibble(kHex[2 * i]) << 4 | nibble(kHex[2 * i + 1]));
  return key;
}

UpdatePublicKey keyInUse() {
  // The key leaves as a copy, so the caller can use it after the lock is gone.
  std::lock_guard<std::mutex> lock(gKeyLock);
  return gTestKey ? *gTestKey : buildKey();
}

// The whole file when it is at most `limit` bytes.
std::optional<std::string> readBounded(const std::filesystem::path& path, uint64_t limit) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  // Tested before the buffer is made, so an oversized file costs no memory; a size equal to the
  // limit passes.
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string data(size, '\0');
  // A file that shrank after file_size gives a short read, which sets the stream's fail state and
  // ends here.
  if (!in.read(data.data(), std::streamsize(size))) return std::nullopt;
  if (in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;  // grew meanwhile
  return data;
}

}  // namespace

void SetUpdatePublicKeyForTest(std::optional<UpdatePublicKey> key) {
  std::lock_guard<std::mutex> lock(gKeyLock);
  gTestKey = key;
}

bool VerifyUpdateSignature(std::string_view data, std::string_view signature) {
  if (signature.size() != 64) return false;
  const UpdatePublicKey key = keyInUse();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // The digest type stays null because Ed25519 does its own hashing; for the same reason the data
  // goes in whole, in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compare with 1: a mismatch gives 0, but other errors may be negative and would pass a plain
  // truth test.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

UpdateLaunchResult LaunchSelfUpdate(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path program = fs::path(folder) / kUpdateProgramName;
  const fs::path signatureFile = fs::path(folder) / kUpdateSignatureName;
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file is refused here too.
  if (!fs::is_regular_file(fs::symlink_status(program, ec))) return {UpdateLaunch::NoProgram, "no program file"};
  const std::optional<std::string> signature =
      fs::is_regular_file(fs::symlink_status(signatureFile, ec)) ? readBounded(signatureFile, 64) : std::nullopt;
  // readBounded only caps the size, so a shorter signature file still has to be refused here.
  if (!signature || signature->size() != 64)
    return {UpdateLaunch::NoSignature, "no 64-byte signature file beside it"};
  const std::optional<std::string> data = readBounded(program, kMaxUpdateProgramBytes);
  if (!data) return {UpdateLaunch::BadSignature, "the program cannot be read whole"};
  if (!VerifyUpdateSignature(*data, *signature))
    return {UpdateLaunch::BadSignature, "the signature does not verify under the update key"};
  struct stat st {};
  // Each read bit is copied to the execute bit of the same class: 0644 has the read bits 0444,
  // shifted to 0111, which gives 0755. A failure here is not reported; the spawn below decides the
  // outcome.
  if (::stat(program.c_str(), &st) == 0) ::chmod(program.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
  platform::SpawnOptions options;
  options.detach = true;
  pid_t pid = 0;
  const uint32_t code = platform::spawnProcess({program.string()}, options, pid);
  if (code != 0) return {UpdateLaunch::NotStarted, "start failed (" + std::to_string(code) + ")"};
  kxlog()->info("started {} (pid {})", program.string(), pid);
  return {UpdateLaunch::Started, {}};
}

}  // namespace kcore
