/*
 * Asks spdlog for its default logger at each call, so a replaced default takes effect at once.
 */
#include "kestrix/common/log.h"

std::shared_ptr<spdlog::logger> kxlog() { return spdlog::default_logger(); }
