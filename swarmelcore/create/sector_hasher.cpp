#include "swarmelcore/create/sector_hasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "enginecommon/positioned_io.h"
#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

constexpr uint64_t kSmallFile = 65536;
// A job reads up to this many bytes, or this many files, before it is handed to a thread.
constexpr uint64_t kJobBytes = 1 << 20;
constexpr size_t kJobFiles = 4;

struct SourceFile {
  int fd = -1;
  std::string path;
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
  }
};

// One read: `length` bytes at `offset`, filling the record `sector` (and the next one when the
// read is longer than a sector).
struct Request {
  uint64_t offset;
  uint32_t length;
  uint32_t sector;
};

// Consecutive requests of one file, read with one call.
struct Span {
  std::shared_ptr<SourceFile> file;
  std::vector<Request> requests;
};

struct Job {
  std::vector<Span> spans;
  uint64_t bytes = 0;
};

// What the jobs in flight share with the caller.
struct Flight {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned in_flight = 0;
  SectorPair totals;
  uint32_t error = 0;
};

struct Scratch {
  SectorSigner signer;
  std::vector<uint8_t> buffer;
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Reads and signs the job's requests. Returns 0 or the first read error (logged).
uint32_t run_job(const Job& job, uint8_t* records, SectorPair& sum) {
  Scratch& s = thread_scratch();
  for (const Span& span : job.spans) {
    const uint64_t start = span.requests.front().offset;
    const uint64_t length = span.requests.back().offset + span.requests.back().length - start;
    if (s.buffer.size() < length) s.buffer.resize(length);
    // A file that shrank since the walk ends early: 38.
    if (uint32_t rc = read_at(span.file->fd, s.buffer.data(), length, start)) {
      log_error(rc, "read", span.file->path);
      return rc;
    }
    for (const Request& q : span.requests) {
      const uint8_t* data = s.buffer.data() + (q.offset - start);
      uint8_t* rec = records + uint64_t{kSectorRecordSize} * q.sector;
      SectorPair a, b;
      if (q.length > kSectorBytes) {
        a = s.signer.sign(data, kSectorBytes, rec);
        b = s.signer.sign_tail(data, q.length, rec + kSectorRecordSize);
      } else {
        a = s.signer.sign(data, q.length, rec);
      }
      sum.raw += a.raw + b.raw;
      sum.packed += a.packed + b.packed;
    }
  }
  return 0;
}

uint32_t open_source(const std::string& path, std::shared_ptr<SourceFile>& out) {
  // O_NONBLOCK: a FIFO put in place of the file since the walk must not hold the open.
  // O_NOFOLLOW: nor may a link put there lead the read out of the folder.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return platform::errnoToWin32ForPath(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return platform::kErrorOpenFailed;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  out = std::make_shared<SourceFile>();
  out->fd = fd;
  out->path = path;
  return 0;
}

class Dispatcher {
 public:
  Dispatcher(uint8_t* records, unsigned threads) : records_(records), flight_(std::make_shared<Flight>()) {
    // The arena draws its threads from oneTBB's pool, which holds one worker fewer than the
    // machine has cores; asking for more would only draw a warning.
    const unsigned pool = static_cast<unsigned>(std::max(tbb::info::default_concurrency() - 1, 0));
    const unsigned workers = std::min(threads, pool);
    if (threads > 1 && workers >= 1) {
      // No slot is kept for the caller: it only issues, the arena's threads read and sign.
      arena_ = std::make_unique<tbb::task_arena>(static_cast<int>(workers), 0);
      limit_ = 2 * workers + 2;
    }
  }

  ~Dispatcher() { drain(); }

  bool failed() {
    std::lock_guard lock(flight_->mutex);
    return flight_->error != 0;
  }

  void submit(Job&& job) {
    if (job.spans.empty()) return;
    if (!arena_) {
      SectorPair sum;
      uint32_t rc = run_job(job, records_, sum);
      add(*flight_, rc, sum);
      return;
    }
    {
      std::unique_lock lock(flight_->mutex);
      flight_->changed.wait(lock, [&] { return flight_->in_flight < limit_; });
      ++flight_->in_flight;
    }
    arena_->enqueue([flight = flight_, records = records_, job = std::move(job)] {
      SectorPair sum;
      uint32_t rc = run_job(job, records, sum);
      std::lock_guard lock(flight->mutex);
      add(*flight, rc, sum);
      --flight->in_flight;
      flight->changed.notify_all();
    });
  }

  // Waits for every job in flight; returns the first error and the sums.
  uint32_t drain(SectorPair* totals = nullptr) {
    std::unique_lock lock(flight_->mutex);
    flight_->changed.wait(lock, [&] { return flight_->in_flight == 0; });
    if (totals) *totals = flight_->totals;
    return flight_->error;
  }

 private:
  static void add(Flight& f, uint32_t rc, const SectorPair& sum) {
    f.totals.raw += sum.raw;
    f.totals.packed += sum.packed;
    if (rc != 0 && f.error == 0) f.error = rc;
  }

  uint8_t* records_;
  std::shared_ptr<Flight> flight_;
  unsigned limit_ = 0;
  std::unique_ptr<tbb::task_arena> arena_;
};

// Appends the request to the job, opening a new span when the file changes.
void add_request(Job& job, const std::shared_ptr<SourceFile>& file, const Request& q) {
  if (job.spans.empty() || job.spans.back().file != file) job.spans.push_back({file, {}});
  job.spans.back().requests.push_back(q);
  job.bytes += q.length;
}

}  // namespace

uint32_t hash_sectors(const std::vector<HashFile>& files, uint8_t* records, unsigned threads,
                      fs_progress* progress, SectorPair& totals) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  Dispatcher dispatch(records, threads);
  Job job;
  bool cancelled = false;
  uint32_t open_error = 0;

  for (const HashFile& f : files) {
    if (progress->status == -1 || dispatch.failed()) break;
    ++progress->items_done;
    if (f.size == 0) continue;  // its one sector record stays zero
    std::shared_ptr<SourceFile> file;
    if ((open_error = open_source(f.path, file)) != 0) {
      log_error(open_error, "open", f.path);
      break;
    }
    uint64_t offset = 0;
    uint32_t sector = f.first_sector;
    while (offset < f.size) {
      const uint64_t rest = f.size - offset;
      const uint32_t length = static_cast<uint32_t>(rest < kSmallFile ? rest : kSectorBytes);
      add_request(job, file, {offset, length, sector});
      offset += length;
      sector += length > kSectorBytes ? 2 : 1;
      if (job.bytes >= kJobBytes || job.spans.size() >= kJobFiles) dispatch.submit(std::move(job)), job = {};
      progress->bytes_done += length;
      if (progress_step(progress) != 0) progress->status = -1;
      if (progress->status == -1) {
        cancelled = true;
        break;
      }
    }
    if (cancelled) break;
  }
  // After a cancel the requests already issued still complete and count towards the ratio.
  if (open_error == 0) dispatch.submit(std::move(job));
  const uint32_t read_error = dispatch.drain(&totals);
  if (open_error != 0) return open_error;
  if (read_error != 0) return read_error;
  if (cancelled || progress->status == -1) return platform::kErrorCancelled;
  return 0;
}

}  // namespace swarmel
