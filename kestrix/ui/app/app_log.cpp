/*
 * Moves spdlog's process-wide default logger through the program's life: stderr first, then a
 * daily file, and at the end a sink that writes nowhere. The functions keep no state of their own;
 * what they change is spdlog's registry. The file logger is built completely before the old
 * loggers are dropped, so a failure on the way leaves logging as it was.
 */
#include "kestrix/ui/app/app_log.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/paths.h"
#include "platform/win_error.h"

void UseStderrLog() {
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
}

uint32_t InstallDailyLog(const std::string& folder, const std::string& app) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      const uint32_t rc = platform::errnoToWin32(ec.value());
      std::fprintf(stderr, "log folder %s not made: %s\n", folder.c_str(), ec.message().c_str());
      return rc;
    }
  }
  std::shared_ptr<spdlog::logger> logger;
  try {
    auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(platform::joinPath(folder, app + ".log"), 0, 0);
    // The café's tools read these files on Windows: CR LF, whatever this system's line end is.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\r\n"));
    logger = std::make_shared<spdlog::logger>("", std::move(sink));
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "log file in %s not opened: %s\n", folder.c_str(), e.what());
    return platform::kErrorOpenFailed;
  }
  // This also clears the default logger, so nothing may log between here and set_default_logger
  // below.
  spdlog::drop_all();
  spdlog::flush_on(spdlog::level::info);
  // The registry's flush level does not reach a logger that is not registered yet, so this one
  // gets its own.
  logger->flush_on(spdlog::level::info);
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
  return 0;
}

void SetDebugLogLevel() { spdlog::set_level(spdlog::level::debug); }

void EndLogging() {
  spdlog::shutdown();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));
}
