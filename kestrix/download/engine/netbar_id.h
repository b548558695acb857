// The café's netbar id, asked of the game-menu server ("trovgamemgr64", on this PC or at the
// "serverip" of its settings) over the café servers' package protocol, and kept in [config]
// netbarid of "config.ini".
//
// Contract:
//  - FetchNetbarId(value): false and nothing logged when the game-menu service is not installed
//    (QueryServiceState gives 0) or no connection comes about within
//    DownloadTiming::netbar_connect_ms (2 s) on port 13000. Otherwise one 44-byte "ryv." package
//    (command 3, sub-command 1, version 257, a u32 body 0) goes out and the reply comes back into
//    a 65,536-byte buffer; the connection is closed right after. A failed exchange logs "get
//    netbarid fail,net err"; a reply with a status, a length or a body that is not right logs
//    "get netbarid fail,status err" (ReadNetbarReply); both give false. A reply without the
//    "uuserid" option gives false with nothing logged. Else true with the option's text.
//  - FetchNetbarIdFrom(host, port, value): the same exchange with a given dotted address and port,
//    without the service check (tests outside a private network, kxtool).
//  - FetchAndKeepNetbarId(): the netbar id the engine is initialised with: 0 unless
//    FetchNetbarId succeeds with a text that ParseNetbarId accepts; such a text is then written
//    to [config] netbarid. Any other text is neither used nor written (it could carry line ends
//    into config.ini): a warning names its length only.
//
// Thread-safety: safe from any thread; runs once at start-up on the UI thread, blocking it for
// the connect time-out plus the transport's waits.
#pragma once

#include <cstdint>
#include <string>

namespace kcore {

inline constexpr uint16_t kGameMenuPort = 13000;
inline constexpr size_t kNetbarReplyCapacity = 65536;

bool FetchNetbarId(std::string& value);
bool FetchNetbarIdFrom(const std::string& host, uint16_t port, std::string& value);
uint32_t FetchAndKeepNetbarId();

}  // namespace kcore
