// Deployment values of the tracker protocol, fixed when the service is built (CMake cache
// settings KX_TRACKER_REG_NAME, KX_TRACKER_CREDENTIAL, KX_TRACKER_DEFAULT_HOST). The source tree
// holds test values only.
//
//  - trackerLoginName(): the login name the connection library and the registration use.
//  - trackerRegistrationName(): the 16 ASCII bytes of a registration body: the login name, '/'
//    and the seven letters of the deployment.
//  - trackerCredential(): the 8-character credential of a login with credential (UTF-16, as the
//    connection library takes it).
//  - defaultTrackerHost(): the tracker used when the settings name none.
//
// Thread-safety: constants.
#pragma once

#include <string>
#include <string_view>

namespace swarmelsrv {

inline constexpr std::string_view kTrackerLoginName = "oejyvcyc";

std::string trackerRegistrationName();
std::u16string trackerCredential();
std::string defaultTrackerHost();

}  // namespace swarmelsrv
