#include "kestrix/download/procedure/download_procedure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/error_text.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/base/thread_ex.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/host_progress.h"
#include "kestrix/download/procedure/engine_loss.h"
#include "kestrix/download/procedure/folder_id_text.h"
#include "kestrix/download/procedure/progress_callbacks.h"
#include "kestrix/download/procedure/transfer_phase.h"
#include "kestrix/download/task/compare_slot.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "platform/free_space.h"
#include "platform/volume.h"

namespace kcore {
namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMiB = 1ull << 20;
// Below this much room a disk counts as full whatever the game still misses (a range is 512 KiB).
constexpr uint64_t kFullDiskBytes = kMiB;

// The status byte's low nibble; the word's high bytes are last status, priority and mode.
constexpr uint32_t kStatusMask = 0xF;
constexpr uint32_t kTorrentReady = 0x1;
constexpr uint32_t kComparingFinished = 0x2;
constexpr uint32_t kCompleted = 0x4;
constexpr uint32_t kSuspended = 0x8;
constexpr uint32_t kFolderError = 15;

std::string systemText(int code) { return fmt::format("({}){}", code, GetErrorText(code)); }

std::u16string foldAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// [config] diskleft in bytes; a negative setting counts as none.
uint64_t diskLeftBytes() {
  const int32_t gigabytes = int32_t(GetConfigInt("config", "diskleft", 20));
  return gigabytes > 0 ? uint64_t(gigabytes) * kGiB : 0;
}

// One run of the procedure with the values its steps share.
class Run {
 public:
  Run(TaskImpl& task, corvane_interface& engine)
      : task_(task), engine_(engine), gameId_(task.GetGameId()), head_(task.MessageHead()) {}

  bool Go() {
    watch_.Start();
    if (!SetUp()) return false;
    return Watch();
  }

 private:
  // --- failing ---
  bool Fail(const std::string& message) {
    NoteEngineLoss();
    ThreadEx::PassGate();
    task_.SetError(message, u"");
    TaskMessageLog::Instance().Append(message);
    return false;
  }
  bool RemoveAndFail(const std::string& message) {
    Remove();
    return Fail(message);
  }
  // The set-up's exit checks: the task is ending anyway, so only the message log hears of it.
  bool ExitCheck() {
    if (!task_.WaitExit(0)) return true;
    task_.SetStopped(true);
    ThreadEx::PassGate();
    TaskMessageLog::Instance().Append(fmt::format("{}  {}下载", head_, task_.Paused() ? "暂停" : "停止"));
    return false;
  }
  void Remove() {
    ThreadEx::PassGate();
    const int result = engine_.RemoveFolder(&folderId_);
    if (result != 0) kxlog()->warn("{} remove engine folder: {}", head_, result);
  }
  // The service that answered so far is gone: said once, with what the task last saw of it.
  void NoteEngineLoss() {
    const std::optional<EngineLoss> loss = watch_.Check();
    if (!loss) return;
    EngineLastState state;
    state.gameId = gameId_;
    state.folder = local_;
    state.folderStatus = lastStatus_;
    task_.WithRecords([&](TaskProp&, TaskProgress& p) {
      state.bytesTransferred = p.bytesTransferred;
      state.totalBytes = p.totalBytes;
      state.speed = p.speed;
      state.connections = p.connections;
    });
    kxlog()->error("{} {}", head_, EngineLossLine(*loss, state));
  }

  // --- set-up ---
  bool SetUp() {
    task_.SetState(uint32_t(TaskState::DownloadIndex));
    task_.compareStageMark = 0;
    ThreadEx::PassGate();
    task_.Database().UpdateGameStatus(gameId_, int32_t(GameStatus::Downloading));

    std::string why;
    if (WideField(task_.GetProp().downloadPath).empty() && !task_.ChooseDownloadFolder(&why))
      return Fail(head_ + "  下载目录出错" + (why.empty() ? "" : "：" + why));
    const TaskProp prop = task_.GetProp();
    path_ = WideField(prop.downloadPath);
    temp_ = WideField(prop.tempFolder);
    ThreadEx::PassGate();
    TaskMessageLog::Instance().Append(fmt::format("{}  下载路径={}", head_, WideToUtf8(path_)));
    std::u16string shown = path_;
    if (!shown.empty() && shown.back() == u'\\') shown.pop_back();
    task_.WithRecords([&](TaskProp&, TaskProgress& p) { SetWideField(p.downloadPath, shown); });
    if (!ExitCheck()) return false;

    const platform::DriveMap drives = task_.Drives();
    if (!ToLocal(drives, path_, local_)) return Fail(head_ + "  下载目录出错");
    MakeFolder(local_);
    if (!temp_.empty()) {
      if (!ToLocal(drives, temp_, localTemp_) || (MakeFolder(localTemp_), !EnoughSpace(localTemp_, kMinimumFreeBytes)))
        return Fail(fmt::format("{}  剩余空间低于指定阈值{:0.2f}GB", head_, double(kMinimumFreeBytes) / double(kGiB)));
    }
    diskLeft_ = diskLeftBytes();
    const uint64_t need = std::max(diskLeft_, kMinimumFreeBytes);
    if (!EnoughSpace(local_, need))
      return Fail(fmt::format("{}  剩余空间低于指定阈值{:0.2f}GB", head_, double(need) / double(kGiB)));

    torrent_ = WideField(prop.torrent);
    if (torrent_.empty()) return Fail(head_ + "  索引为空。刷新中心游戏列表后重试。");
    if (!ExitCheck()) return false;

    uint64_t timeStamp = 0;
    const int cracked = EngineCrackTorrentString(torrent_.c_str(), &folderId_, &timeStamp, &contentId_);
    const uint64_t number = FolderIdNumber(folderId_);
    if (cracked != 0 || number != gameId_)
      return Fail(fmt::format("[{}:{}:{}]:  索引不正确。刷新中心游戏列表后重试, 错误码:{}, 获取的folderid:{}, time stamp:{}, "
                              "contentid:{}",
                              gameId_, WideToUtf8(WideField(prop.name)), WideToUtf8(torrent_), cracked, number,
                              timeStamp, GuidText(contentId_)));
    mode_ = prop.force ? 4 : 9;

    const bool reused = ReuseExisting();
    if (!ExitCheck()) return false;
    if (reused) return true;
    return AddFolder();
  }

  bool ToLocal(const platform::DriveMap& drives, const std::u16string& path, std::string& local) {
    const platform::DriveMap::Translation t = drives.toLocal(WideToUtf8(path));
    if (t.error != 0) {
      kxlog()->error("{} folder {} has no place on this machine: {}", head_, WideToUtf8(path), t.message);
      return false;
    }
    local = t.path;
    return true;
  }

  // A file in the folder's place goes; the folder is made with its parents. A failure shows in
  // the free-space check that follows, which cannot read a missing folder.
  void MakeFolder(const std::string& local) {
    namespace fs = std::filesystem;
    std::error_code ec;
    ThreadEx::PassGate();
    const fs::file_status st = fs::symlink_status(local, ec);
    if (fs::exists(st) && !fs::is_directory(fs::status(local, ec))) fs::remove(local, ec);
    ec.clear();
    fs::create_directories(local, ec);
    if (ec) kxlog()->error("{} cannot create {}: {}", head_, local, ec.message());
  }

  bool EnoughSpace(const std::string& local, uint64_t need) {
    uint64_t available = 0;
    const uint32_t error = platform::queryFreeBytes(local, available);
    if (error != 0) kxlog()->error("{} free space of {} unreadable: {}", head_, local, error);
    return error == 0 && available > need;
  }

  // What the game still misses by the last progress read (0 before any).
  uint64_t MissingBytes() {
    int64_t total = 0, transferred = 0;
    task_.WithRecords([&](TaskProp&, TaskProgress& p) {
      total = p.totalBytes;
      transferred = p.bytesTransferred;
    });
    return total > transferred ? uint64_t(total - transferred) : 0;
  }

  // After a failed download: when the game disk has less room than the game still misses (or
  // almost none), the message log says so beside the status line. The disk is read as it really
  // stands (platform/volume.h), not through the free-space seam of the checks above, which may
  // have been told to let a small disk pass.
  void NoteFullDisk(uint64_t missing) {
    platform::VolumeFacts disk;
    if (const uint32_t error = platform::queryVolume(local_, disk)) {
      kxlog()->error("{} the disk of {} cannot be read after the failure: {}", head_, local_, systemText(int(error)));
      return;
    }
    if (disk.availableBytes >= std::max(missing, kFullDiskBytes)) return;
    kxlog()->warn("{} game disk full: {}; the game still misses {} bytes", head_, platform::describeVolume(disk), missing);
    const std::string drive = path_.empty() ? std::string() : WideToUtf8(path_.substr(0, 1));
    ThreadEx::PassGate();
    TaskMessageLog::Instance().Append(fmt::format("{}  游戏盘已满:{} 剩余{:0.2f}MB, 还需{:0.2f}MB", head_, drive,
                                                  double(disk.availableBytes) / double(kMiB), double(missing) / double(kMiB)));
  }

  // An engine folder already there is taken over when it is this download's; otherwise it goes.
  // False: the folder is to be added anew.
  bool ReuseExisting() {
    uint32_t word = 0;
    ThreadEx::PassGate();
    if (engine_.GetFolderStatus(&folderId_, &word) != 0) return false;
    const uint32_t status = word & kStatusMask;
    if ((status & kCompleted) != 0 || status == kFolderError) {
      Remove();
      return false;
    }
    CFolderInfo* view = nullptr;
    ThreadEx::PassGate();
    if (engine_.GetFolderInfo(&folderId_, &view) != 0 || !view) {
      Remove();
      return false;
    }
    const std::u16string root(view->GetFolderRoot() ? view->GetFolderRoot() : u"", view->GetFolderRootLength());
    const std::u16string tmp(view->GetTmpFile() ? view->GetTmpFile() : u"", view->GetTmpFileLength());
    // The engine reports the root in its long form, which only a path that begins with two
    // backslashes can equal: a folder under a drive-letter path is always added anew.
    const bool reuse = path_.rfind(u"\\\\", 0) == 0 && foldAscii(root) == foldAscii(path_) &&
                       foldAscii(tmp) == foldAscii(temp_) && (!task_.GetProp().force || view->GetComparingMode() == mode_);
    const int64_t bytesToUpdate = int64_t(view->GetBytesToUpdate());
    view->Release();
    if (!reuse) {
      Remove();
      return false;
    }
    task_.WithRecords([&](TaskProp&, TaskProgress& p) { p.bytesToUpdate = bytesToUpdate; });
    return true;
  }

  bool AddFolder() {
    const std::u16string tracker = Utf8ToWide(TrackerHost());
    const std::u16string native = Utf8ToWide(local_);
    const std::u16string nativeTemp = Utf8ToWide(localTemp_);
    corvane_id added{};
    ThreadEx::PassGate();
    const int result = engine_.AddFolderFromTorrentString(torrent_.c_str(), tracker.c_str(), native.c_str(),
                                                          temp_.empty() ? nullptr : nativeTemp.c_str(), 0, &added);
    if (result != 0) return Fail(fmt::format("{}  获取索引错误:{}", head_, systemText(result)));
    return true;
  }

  // --- watch loop ---
  bool Watch() {
    task_.zeroSpeedSince = -1;
    startTick_ = TickMs();
    for (;;) {
      if (task_.WaitExit(downloadTiming().poll_interval_ms)) return Exit();
      uint32_t word = 0;
      ThreadEx::PassGate();
      const int result = engine_.GetFolderStatus(&folderId_, &word);
      NoteEngineLoss();
      if (result != 0) return RemoveAndFail(fmt::format("{}  获取文件状态错误: {}", head_, systemText(result)));
      const uint32_t status = word & kStatusMask;
      lastStatus_ = status;
      if (status == kFolderError) {
        const uint64_t missing = MissingBytes();
        RemoveAndFail(fmt::format("{}  下载出错: ({})", head_, status));
        NoteFullDisk(missing);
        return false;
      }
      if (status & kSuspended) {
        startTick_ = TickMs();
        ThreadEx::PassGate();
        const int restarted = engine_.RestartFolder(&folderId_);
        if (restarted != 0) kxlog()->warn("{} restart engine folder: {}", head_, restarted);
        continue;
      }
      if (status & kCompleted) return true;
      std::optional<bool> end;
      if ((status & 3) == 3)
        end = Commit();
      else if (status & kComparingFinished)
        end = DownloadPhase();
      else if (status & kTorrentReady)
        end = Plan();
      else
        end = IndexPhase();
      if (end) return *end;
    }
  }

  bool Exit() {
    task_.SetStopped(true);
    kxlog()->info("◎ download proc break by exit event,gid={}", gameId_);
    ThreadEx::PassGate();
    if (task_.Paused()) {
      engine_.StopFolder(&folderId_);
      return Fail(head_ + "  暂停下载");
    }
    engine_.RemoveFolder(&folderId_);
    return Fail(head_ + "  收到退出下载通知");
  }

  // The service's progress of the folder; nullopt (both percents 0) when it cannot be read.
  std::optional<corvane_download_progress> ReadProgress() {
    corvane_download_progress record{};
    record.content_id = contentId_;
    ThreadEx::PassGate();
    const int result = engine_.GetDownloadProgress(&record);
    NoteEngineLoss();  // before the records take what a new service reports
    if (result == 0) return record;
    task_.WithRecords([](TaskProp&, TaskProgress& p) {
      p.percent = 0;
      p.percentF = 0;
    });
    return std::nullopt;
  }

  int32_t ElapsedMs() const { return int32_t(std::min<uint64_t>(TickMs() - startTick_, INT32_MAX)); }

  // Passes while the speed is non-zero or has been zero for no longer than the time-out.
  bool ZeroSpeedCheck(uint32_t speed, int64_t timeoutSeconds) {
    if (speed != 0) {
      task_.zeroSpeedSince = -1;
      return true;
    }
    const int64_t now = NowSeconds();
    if (task_.zeroSpeedSince == -1) task_.zeroSpeedSince = now;
    return now - task_.zeroSpeedSince <= timeoutSeconds;
  }

  // Status 0: the service is fetching the torrent.
  std::optional<bool> IndexPhase() {
    const std::optional<corvane_download_progress> record = ReadProgress();
    if (!record) return std::nullopt;
    const uint64_t tick = TickMs();
    if (!windowOpen_) {
      windowOpen_ = true;
      windowTick_ = tick;
      windowBytes_ = record->bytes_transferred;
    } else if (tick - windowTick_ >= downloadTiming().speed_window_ms) {
      // A count that went back (the service started over) gives no speed rather than a huge one.
      const uint64_t gained = record->bytes_transferred > windowBytes_ ? record->bytes_transferred - windowBytes_ : 0;
      const double rate = double(gained) / (double(tick - windowTick_) / 1000.0);
      speed_ = uint32_t(std::min(rate, double(UINT32_MAX)));
      windowTick_ = tick;
      windowBytes_ = record->bytes_transferred;
    }
    const int32_t elapsed = ElapsedMs();
    task_.WithRecords([&](TaskProp&, TaskProgress& p) {
      p.connections = record->download_connections;
      p.timeLeft = record->time_left;
      p.totalBytes = int64_t(record->total_bytes);
      p.bytesTransferred = int64_t(record->bytes_transferred);
      p.elapsed = elapsed;
      const double percent =
          record->total_bytes == 0 ? 0 : double(record->bytes_transferred) / double(record->total_bytes) * 100.0;
      p.percentF = float(std::min(percent, 100.0));
      p.percent = int32_t(p.percentF);
      SetWideField(p.errorText, u"");
      p.speed = speed_;
    });
    if (ZeroSpeedCheck(speed_, task_.IndexTimeoutSeconds())) return std::nullopt;
    Remove();
    return Fail(head_ + (ChangedSinceStart() ? "  下载种子超时。任务取消" : "  下载种子长时间没有速度。检查kestrix/tarnelservice服务"));
  }

  // Whether the service's store moved at all; a service that cannot answer counts as moving.
  bool ChangedSinceStart() {
    uint32_t change = 0;
    ThreadEx::PassGate();
    return engine_.GetLastChange(&change) != 0 || change != 0;
  }

  // Status 1: the torrent is there; the update is planned, one game at a time.
  std::optional<bool> Plan() {
    task_.SetState(uint32_t(TaskState::WaitCompare));
    const int64_t requested = task_.StopRequestTime();
    if (requested != -1) {
      if (NowSeconds() - requested < int64_t(downloadTiming().stop_request_grace_s)) return std::nullopt;
      task_.ClearStopRequest();
    }
    if (!CompareSlot::Instance().TryAcquire(gameId_)) return std::nullopt;
    task_.WithRecords([](TaskProp&, TaskProgress& p) {
      p.percent = 0;
      p.percentF = 0;
    });
    task_.zeroSpeedSince = -1;
    task_.compareStageMark = 0;
    HostProgress block;
    block.context = reinterpret_cast<uintptr_t>(&task_);
    block.callback = PlanningProgress;
    int result = 0;
    try {
      ThreadEx::PassGate();
      result = engine_.CreateUpdateInformation(&folderId_, mode_, AsFsProgress(&block));
    } catch (const ThreadAbandoned&) {
      throw;
    } catch (...) {
      kxlog()->error("Create Incremental Update Information fail");
      return false;
    }
    CompareSlot::Instance().Release(gameId_);
    if (result != 0) return RemoveAndFail(fmt::format("{}  创建下载失败: {}", head_, systemText(result)));
    const uint64_t toUpdate = block.bytes_complete < block.bytes_total ? block.bytes_total - block.bytes_complete : 0;
    task_.WithRecords([&](TaskProp&, TaskProgress& p) { p.bytesToUpdate = int64_t(toUpdate); });

    uint64_t totalFree = 0;
    const uint32_t error = platform::queryTotalFreeBytes(local_, totalFree);
    if (error != 0) kxlog()->error("{} total free bytes of {} unreadable: {}", head_, local_, error);
    if (error != 0 || totalFree < saturatingAdd(diskLeft_, toUpdate)) {
      const std::string drive = path_.empty() ? std::string() : WideToUtf8(path_.substr(0, 1));
      return RemoveAndFail(fmt::format("{}  磁盘空间不够:{}", head_, drive));
    }
    ThreadEx::PassGate();
    result = engine_.BeginFolderDownload(&folderId_, block.bytes_total, toUpdate, uint32_t(block.status));
    if (result != 0) return RemoveAndFail(fmt::format("{}  开始下载失败:{}", head_, systemText(result)));
    startTick_ = TickMs();
    transfer_.Begin(block.bytes_total - toUpdate, block.bytes_total, startTick_);
    return std::nullopt;
  }

  // Status 2: the transfer runs.
  std::optional<bool> DownloadPhase() {
    task_.SetState(uint32_t(TaskState::Downloading));
    const std::optional<corvane_download_progress> record = ReadProgress();
    if (!record) return std::nullopt;
    const uint64_t now = TickMs();
    if (transfer_.Observe(record->bytes_transferred, record->total_bytes, now))
      kxlog()->info("{} transfer: first bytes {} ms after begin ({} of {} bytes there)", head_,
                    transfer_.Finish(now).waitMs, record->bytes_transferred, record->total_bytes);
    const int32_t elapsed = ElapsedMs();
    task_.WithRecords([&](TaskProp&, TaskProgress& p) {
      SetWideField(p.errorText, u"");
      p.timeLeft = record->time_left;
      p.totalBytes = int64_t(record->total_bytes);
      p.speed = record->download_rate;
      p.connections = record->download_connections;
      p.bytesTransferred = int64_t(record->bytes_transferred);
      p.elapsed = elapsed;
      const uint64_t toUpdate = p.bytesToUpdate > 0 ? uint64_t(p.bytesToUpdate) : 0;
      const uint64_t missing = record->total_bytes > record->bytes_transferred
                                   ? record->total_bytes - record->bytes_transferred
                                   : record->bytes_transferred - record->total_bytes;
      if (toUpdate > 0 && record->total_bytes > 0 && toUpdate >= missing) {
        const double percent = std::min(100.0, double(toUpdate - missing) / double(toUpdate) * 100.0);
        p.percentF = float(percent);
        p.percent = int32_t(percent);
      }
    });
    if (ZeroSpeedCheck(record->download_rate, task_.ZeroSpeedTimeoutSeconds())) return std::nullopt;
    Remove();
    return Fail(head_ + "  长时间没有下载速度。" + (ChangedSinceStart() ? "下载取消" : "请检查kestrix/tarnelservice服务"));
  }

  // Status 3: every byte is there; the update is committed.
  bool Commit() {
    LogTransferDone();
    HostProgress block;
    block.context = reinterpret_cast<uintptr_t>(&task_);
    block.callback = CommitProgress;
    ThreadEx::PassGate();
    const int result = engine_.CommitFolderUpdate(&folderId_, nullptr, AsFsProgress(&block));
    if (result == 0) return true;
    return RemoveAndFail(fmt::format("{}  合并文件出错: {}", head_, systemText(result)));
  }

  // The phase's figures, the one line that times the transfer itself (benchmarks read it).
  void LogTransferDone() {
    const TransferPhase::Figures f = transfer_.Finish(TickMs());
    const double mbps = f.transferMs > 0 ? double(f.bytes) / 1e3 / double(f.transferMs) : 0.0;
    kxlog()->info("{} transfer done: {} bytes in {} ms from the {} ({:.1f} MB/s)", head_, f.bytes, f.transferMs,
                  f.sawFirst ? "first bytes" : "begin", mbps);
  }

  TaskImpl& task_;
  corvane_interface& engine_;
  const uint32_t gameId_;
  const std::string head_;
  std::u16string path_;   // drive form, as stored
  std::u16string temp_;   // drive form; empty: none
  std::string local_;     // the download folder on this machine
  std::string localTemp_;
  std::u16string torrent_;
  corvane_id folderId_{};
  corvane_id contentId_{};
  uint32_t mode_ = 9;
  uint64_t diskLeft_ = 0;
  uint64_t startTick_ = 0;
  bool windowOpen_ = false;
  uint64_t windowTick_ = 0;
  uint64_t windowBytes_ = 0;
  uint32_t speed_ = 0;
  EngineWatch watch_;
  std::optional<uint32_t> lastStatus_;  // the folder status the service last reported
  TransferPhase transfer_;
};

}  // namespace

bool RunDownloadProcedure(TaskImpl& task, corvane_interface& engine) { return Run(task, engine).Go(); }

void InstallDownloadProcedure() { TaskImpl::SetDownloadProcedure(RunDownloadProcedure); }

}  // namespace kcore
