/*
 * Reads the catalogue's refresh type and two URLs from the "config" section of config.ini in the
 * data directory. Each getter asks the profile reader again and passes a default along; no value
 * is cached here.
 */
#include "kestrix/catalogue/catalog_config.h"

#include "platform/ini.h"
#include "platform/paths.h"

namespace kestrix {

namespace {

constexpr size_t kUrlChars = 260;  // room for 259 characters and the terminator

std::string configFile() { return platform::joinPath(platform::dataDir(), "config.ini"); }

}  // namespace

uint32_t catalogueRefreshType() { return platform::getProfileInt("config", "refreshtype", 1, configFile()); }

std::string catalogueVersionCheckUrl() {
  return platform::getProfileString("config", "szUrl", kDefaultVersionCheckUrl, configFile(), kUrlChars);
}

std::string catalogueDownloadBaseUrl() {
  return platform::getProfileString("config", "Plurl", kDefaultDownloadBaseUrl, configFile(), kUrlChars);
}

}  // namespace kestrix
