// peer_loop: a downloading peer played in-process against a complete folder, through the same
// exports and IFolder slots the transfer service uses: the leech plans its wanted ranges, the
// seed reads them, the leech accepts them and its writer reports through a completion port.
// Used by "fstool xfer" and by the tests of the range I/O.
//
// Contract:
//  - prepare_leech(seed, leech): when the leech has no ".fpt" yet, installs it fresh as an
//    update does: the seed's ".tor" copied byte for byte into the leech, then the update plan
//    (mode 0), which creates the folder tree, writes the files of 36 bytes or less and the
//    sectors of patterns, and writes the ".fpt" with each file's count of travelling sectors.
//    The plan's free-space margin applies. An existing ".fpt" is used as it is. Returns 0 or a
//    Win32 error.
//  - run_peer_loop(seed, leech, options, stats): the seed runs in a child process of its own
//    (two engines on one machine: each has its own open folders, although both folders carry
//    the same id) and answers range requests over a socket pair with read_range; the leech,
//    opened writable with write-behind, plans, prepares, receives into the prepared buffers,
//    accepts and collects completions (at most options.window ranges in flight) until nothing
//    is missing or a round makes no progress.
//    Checks that each completion carries the key and overlapped value of an outstanding range.
//    Returns 0 when the leech ends complete (its present bitmap full and every file final),
//    every completion matched and no range failed;
//    otherwise the first error seen (13 for a mismatched completion or an incomplete leech;
//    32 when the calling process already has the folder's id open).
//
// Thread-safety: one loop per pair of folders at a time.
#pragma once

#include <cstdint>
#include <string>

struct peer_loop_options {
  uint32_t window = 32;     // ranges queued at most
  int shuffle_runs = 0;     // passed to get_wanted_ranges
};

struct peer_loop_stats {
  uint64_t bytes = 0;             // raw bytes accepted and written
  uint64_t ranges = 0;            // ranges accepted
  uint64_t failed_ranges = 0;     // refused by the slots or failed in the writer
  uint64_t completions = 0;
  uint64_t mismatched_keys = 0;
  uint32_t rounds = 0;
  bool complete = false;          // the leech's present bitmap is full and every file final
  double seconds = 0;
};

uint32_t prepare_leech(const std::string& seed, const std::string& leech);
uint32_t run_peer_loop(const std::string& seed, const std::string& leech, const peer_loop_options& options,
                       peer_loop_stats* stats);
