// The program's logger: every module of kestrix writes through kxlog() ("{}" formats).
//
// kxlog() returns spdlog's default logger, so whatever sinks the program (or a test) installs as
// the default apply everywhere. Thread-safety: the returned logger is thread-safe; replacing the
// default logger while other threads log is spdlog's business (do it at start-up only).
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

std::shared_ptr<spdlog::logger> kxlog();
