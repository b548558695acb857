/*
 * Reads the catalogue settings through the configuration helpers on each call, passing the default
 * that belongs to each key.
 */
#include "kestrix/catalogue/sync/catalog_config.h"

#include "kestrix/common/settings.h"

namespace kestrix {

uint32_t catalogueRefreshType() { return GetConfigInt("config", "refreshtype", 1); }

std::string catalogueVersionCheckUrl() { return GetConfigString("config", "szUrl", kDefaultVersionCheckUrl); }

std::string catalogueDownloadBaseUrl() { return GetConfigString("config", "Plurl", kDefaultDownloadBaseUrl); }

}  // namespace kestrix
