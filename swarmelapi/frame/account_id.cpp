// Entry point 10: the café account text for the service's ipx.ini.
#include <sys/stat.h>

#include <string>

#include "enginecommon/log_writer.h"
#include "enginecommon/make_long_path.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "swarmelapi/config/library_state.h"
#include "swarmelapi/swarmelapi.h"

int corvane_SetAccountId(const char* account_text) {
  using namespace swarmelapi;
  ::mkdir(library_file("appdata").c_str(), 0755);
  ::mkdir(library_file("appdata/conf").c_str(), 0755);
  std::string path = library_file("appdata/conf/ipx.ini");
  if (platform::utf8ToUtf16(path).size() > kLongPathMaxUnits) {
    log_printf(2, "ipx.ini not written: its path is too long (%u).\r\n", 206u);
    return 0;
  }
  // A null text removes the key, as the profile functions do. A text with a line break is
  // refused by the INI layer: it would add lines of its own to the service's file.
  uint32_t rc = account_text ? platform::writeProfileString("account", "nid", account_text, path)
                             : platform::deleteProfileKey("account", "nid", path);
  if (rc != 0) log_printf(2, "ipx.ini [account] nid not written (%u).\r\n", rc);
  return 0;
}
