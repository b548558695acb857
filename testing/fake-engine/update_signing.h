// The test key of the program's own updater: the private half of the public key the tree's
// build setting KX_UPDATE_PUBLIC_KEY carries, so tests can sign a stand-in updater the way the
// publisher signs the real one. Never a key of a release.
//
// SignWithUpdateTestKey(data): the 64-byte Ed25519 signature of data. UpdateTestPublicKey():
// the matching public key.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fakes {

std::string SignWithUpdateTestKey(std::string_view data);
std::array<uint8_t, 32> UpdateTestPublicKey();

}  // namespace fakes
