// SrvTiming: every time constant of the transfer service in one record, each field holding the
// service's value as its default, plus where the live log meets its viewer. Unit tests shorten
// fields in process; end-to-end scripts write the INI file named by KX_TIMING_FILE, whose
// [swarmelsrv] section is read once at start.
//
// Contract:
//  - loadSrvTiming(file, t, error): reads the [swarmelsrv] section of file into t. Keys are the
//    field names (case-insensitive). Time values are plain decimal numbers of at most 10 digits
//    up to 4294967295; liveLogPort is 1..65535; liveLogAddress a dotted IPv4 address;
//    liveLogGate a name of 1..200 bytes. A missing file is 2; an unknown key 87; a malformed
//    value 13. On failure t is unchanged and error names the file, the key and the value.
//  - describeSrvTiming(t): every field as "name=value" lines in the file's own form (the
//    address dotted), so a script can see the record a process runs with.
//  - srvTimingFromEnvironment(t, error): leaves t alone (0) when KX_TIMING_FILE is unset or
//    empty; otherwise loadSrvTiming on that file.
//
// The ring log writes synchronously here, so its wait of 10,240 ms for an earlier overlapped
// write has no field.
//
// Thread-safety: a record is plain data; loading touches only the record given.
#pragma once

#include <cstdint>
#include <string>

namespace swarmelsrv {

struct SrvTiming {
  // Process life cycle.
  uint32_t shutdownTimeoutMs = 5000;   // delayed shutdown of the local server; the monitor waits twice this
  uint32_t shutdownPauseMs = 1000;     // pause after the class objects are revoked
  uint32_t instanceWaitMs = 30000;     // a starting instance waits this long for one on its way out
  uint32_t linkStatePollMs = 100;      // connection library login/logoff state polls
  uint32_t rpcStallMs = 10000;         // an RPC connection without its hello, or inside a call, this long is closed

  // Download thread.
  uint32_t downloadWaitMs = 500;       // completion-port wait of the loop
  uint32_t portProbeWaitMs = 256;      // waits for the start-up probe entry (download and server)
  uint32_t portDrainWaitMs = 300;      // waits while draining the port at exit (download and server)
  uint32_t passIntervalMs = 1000;      // bandwidth pass (download) and per-second pass (server)
  uint32_t rateSampleMs = 3072;        // age after which a rate window takes a new sample
  uint32_t rateStaleMs = 10000;        // a window without a sample this recent reports rate 0
  uint32_t progressStaleMs = 12345;    // progress reports a rate only with a sample this recent
  uint32_t connectingUnitMs = 1024;    // connect time-out log: maxconnecting x this
  uint32_t operationActiveMs = 130048; // an outstanding operation counts as active this long
  uint32_t retryStepMs = 131072;       // next connect attempt: retry count x this
  uint32_t relayedRetryMs = 327680;    // a relayed connection is retried no earlier than this
  uint32_t slowPeerAgeMs = 458752;     // connections younger than this are never slow peers

  // Server thread.
  uint32_t serverWaitMs = 500;           // completion-port wait of the loop
  uint32_t clientIdleMs = 196608;        // an outstanding receive without activity closes the client
  uint32_t slowClientAgeMs = 4194304;    // age after which a slow client is closed
  uint32_t folderCacheIdleMs = 102400;   // an open folder unused this long leaves the cache
  uint32_t targetAdjustMs = 327680;      // least time between sending-target adjustments
  uint32_t admitFastAgeMs = 458752;      // type-3 admission age of a server node
  uint32_t admitSlowAgeMs = 720896;      // type-3 admission age of other nodes
  uint32_t firstRequestMs = 30000;       // a connection with no request this long after its hello is closed
  uint32_t connectionsPerAddress = 16;   // sending connections one peer address may hold (a count, not a time)

  // Tracker threads and protocol.
  uint32_t trackerWakeMs = 3210;           // loop wait
  uint32_t forcedPassMs = 64512;           // a forced announce pass when more peers are wanted
  uint32_t goodbyeWaitMs = 1232;           // wait for the goodbye reply
  uint32_t trackerReceiveWaitMs = 1000;    // one of the waits of a TCP reply (30 of them)
  uint32_t registrationRetryMs = 1000;     // sleep before trying the registration again
  uint32_t statisticsDelayMs = 196608;     // statistics delay before its jitter
  uint32_t statisticsJitterStepMs = 6;     // statistics delay += this x the random draw
  uint32_t peakWindowMs = 134217728;       // window of the peak statistics
  uint32_t announceIntervalUnitMs = 512;   // tracker interval values count in this unit
  uint32_t clientQueryWaitMs = 30000;      // the client library's tracker queries 256 and 258

  // Live log: the viewer's UDP address and the gate event it sets while it listens.
  uint32_t liveLogAddress = 0x7F000001;    // host order
  uint16_t liveLogPort = 61166;
  std::string liveLogGate = "Global\\qmlogserver";
};

uint32_t loadSrvTiming(const std::string& file, SrvTiming& t, std::string& error);
uint32_t srvTimingFromEnvironment(SrvTiming& t, std::string& error);
std::string describeSrvTiming(const SrvTiming& t);

}  // namespace swarmelsrv
