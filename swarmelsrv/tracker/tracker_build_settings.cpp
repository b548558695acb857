/*
 * Turns the build-time macros into strings on each call; the credential is widened one char to one
 * UTF-16 unit.
 */
#include "swarmelsrv/tracker/tracker_build_settings.h"

namespace swarmelsrv {

std::string trackerRegistrationName() { return std::string(kTrackerLoginName) + "/" + KX_TRACKER_REG_NAME; }

std::u16string trackerCredential() {
  const std::string text = KX_TRACKER_CREDENTIAL;
  return std::u16string(text.begin(), text.end());
}

std::string defaultTrackerHost() { return KX_TRACKER_DEFAULT_HOST; }

}  // namespace swarmelsrv
