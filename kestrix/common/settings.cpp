/*
 * Reads and writes single values of one ini file through the platform's profile functions, keeping
 * nothing between calls, so a change to the file shows at the next read.
 */
#include "kestrix/common/settings.h"

#include <fmt/format.h>

#include "kestrix/common/log.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/win_error.h"

std::string ConfigIniPath() { return platform::joinPath(platform::dataDir(), "config.ini"); }

uint32_t GetConfigInt(std::string_view section, std::string_view key, int def)
{
    return platform::getProfileInt(section, key, def, ConfigIniPath());
}

std::string GetConfigString(std::string_view section, std::string_view key, std::string_view def,
                            std::size_t capacity)
{
    return platform::getProfileString(section, key, def, ConfigIniPath(), capacity);
}

uint32_t SetConfigInt(std::string_view key, uint32_t value)
{
    const std::string path = ConfigIniPath();
    // The cast makes 4294967295 print as -1, which converts back to the same 32 bits when read as
    // unsigned.
    const uint32_t rc =
        platform::writeProfileString("config", key, fmt::format("{}", static_cast<int32_t>(value)), path);
    if (rc != 0)
        kxlog()->error("write config key {} to {} failed: {} {}", key, path, rc, platform::winErrorText(rc));
    return rc;
}
