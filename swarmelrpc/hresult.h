// HRESULT values of the folder-manager RPC. Results the service gives (Win32 codes, 0 for
// success) travel unchanged; the RPC itself reports its failures as negative values, the ones the
// Windows object model gives for the same cases, so callers treat every negative value as a lost
// or refused connection.
// Plain constants; safe from any thread.
#pragma once

#include <cstdint>

namespace swarmelrpc {

using HRESULT = int32_t;

constexpr HRESULT hresultOf(uint32_t bits) { return static_cast<HRESULT>(bits); }
// HRESULT_FROM_WIN32: 0 stays 0, a Win32 code becomes 0x8007xxxx.
constexpr HRESULT hresultFromWin32(uint32_t code) {
  return code == 0 ? 0 : hresultOf(0x80070000u | (code & 0xFFFFu));
}

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kEFail = hresultOf(0x80004005u);
inline constexpr HRESULT kEAccessDenied = hresultOf(0x80070005u);
inline constexpr HRESULT kEOutOfMemory = hresultOf(0x8007000Eu);
inline constexpr HRESULT kEInvalidArg = hresultOf(0x80070057u);
inline constexpr HRESULT kRegdbEClassNotReg = hresultOf(0x80040154u);      // no class record
inline constexpr HRESULT kCoEServerExecFailure = hresultOf(0x80080005u);   // the server did not come up
inline constexpr HRESULT kRpcEDisconnected = hresultOf(0x80010108u);       // the connection broke
inline constexpr HRESULT kRpcSServerUnavailable = hresultOf(0x800706BAu);  // nobody listens
inline constexpr HRESULT kRpcSProcNumOutOfRange = hresultOf(0x800706D1u);  // no such slot
inline constexpr HRESULT kRpcXNullRefPointer = hresultOf(0x800706F4u);     // a required pointer is null
inline constexpr HRESULT kRpcXBadStubData = hresultOf(0x800706F7u);        // a malformed call or reply

}  // namespace swarmelrpc
