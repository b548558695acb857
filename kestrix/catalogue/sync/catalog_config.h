// Settings of the catalogue sync in "config.ini" beside the program, section [config]:
// "refreshtype" (0: the libcurl transport, anything else: the plain-HTTP transport; default 1),
// "szUrl" (the version-check URL) and "Plurl" (the download base URL), each cut to 259
// characters.
//
// The file is read anew on every call (the administrator may change it while the program runs).
// Thread-safety: safe from any thread; dataDir() reads the environment (see platform/paths.h).
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

inline constexpr char kDefaultVersionCheckUrl[] = "http://check.catalogue.lan:9099/login/checkVersion";
inline constexpr char kDefaultDownloadBaseUrl[] = "http://files.catalogue.lan:8099/xml/";
inline constexpr int kRefreshTypeCurl = 0;

uint32_t catalogueRefreshType();
std::string catalogueVersionCheckUrl();
std::string catalogueDownloadBaseUrl();

}  // namespace kestrix
