/*
 * Registers, reads, lists and removes class and AppID records in a store that keeps one file per
 * id under clsid and appid. The first test follows records through their life. The second passes
 * bad values through the calls and then writes bad files straight to disk, where reading must
 * refuse them as well. Each test has its own temporary root.
 */
#include "platform/registration_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/tests/test_dir.h"

namespace platform {
namespace {


// Given in lower case, it must be found by either spelling, while the store uses upper case for
// its file name and list entry. The AppID differs from it in one digit, 4F0A against 4F08.
const std::string kClsid = "{3b7e91c4-2d5a-4f08-9c61-e4a07b2d58f3}";
const std::string kAppId = "{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}";

TEST(RegistrationStore, ClassAndAppIdRoundTripAndRemoval) {
  platform_test::TestDir root;
  RegistrationStore reg(root.path());
  ClassRegistration c;
  EXPECT_EQ(reg.readClass(kClsid, c), kErrorFileNotFound);

  ASSERT_EQ(reg.registerClass(kClsid, "\"/opt/k/tarnelservice/swarmelsrv\"", kAppId), 0u);
  ASSERT_EQ(reg.registerAppId(kAppId, std::nullopt), 0u);
  ASSERT_EQ(reg.readClass("{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}", c), 0u);  // case does not matter
  EXPECT_EQ(c.localServer, "\"/opt/k/tarnelservice/swarmelsrv\"");
  EXPECT_EQ(c.appId, kAppId);
  AppIdRegistration a;
  ASSERT_EQ(reg.readAppId(kAppId, a), 0u);
  EXPECT_FALSE(a.localService.has_value());

  // Installing as a service adds LocalService; registering again as a plain server drops it.
  ASSERT_EQ(reg.registerAppId(kAppId, std::string("swarmelsrv")), 0u);
  ASSERT_EQ(reg.readAppId(kAppId, a), 0u);
  EXPECT_EQ(a.localService, std::optional<std::string>("swarmelsrv"));
  ASSERT_EQ(reg.registerAppId(kAppId, std::nullopt), 0u);
  ASSERT_EQ(reg.readAppId(kAppId, a), 0u);
  EXPECT_FALSE(a.localService.has_value());

  EXPECT_EQ(reg.listClasses(), std::vector<std::string>{"{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}"});
  ASSERT_EQ(reg.unregisterClass(kClsid), 0u);
  EXPECT_EQ(reg.unregisterClass(kClsid), kErrorFileNotFound);
  EXPECT_EQ(reg.readClass(kClsid, c), kErrorFileNotFound);
  ASSERT_EQ(reg.unregisterAppId(kAppId), 0u);
  EXPECT_TRUE(reg.listAppIds().empty());

  // Another root sees none of it.
  platform_test::TestDir other;
  // An empty AppID is accepted, so a class need not belong to one.
  ASSERT_EQ(reg.registerClass(kClsid, "/opt/a", ""), 0u);
  EXPECT_EQ(RegistrationStore(other.path()).readClass(kClsid, c), kErrorFileNotFound);
}

TEST(RegistrationStore, RefusesMalformedInputAndUnsafeStore) {
  platform_test::TestDir root;
  RegistrationStore reg(root.path());
  // The calls run while the array is being filled, and the loop only compares their results. If
  // the line break were let through, it would add a second AppID line to the record.
  struct Case {
    const char* what;
    uint32_t rc;
  } cases[] = {
      {"guid without braces", reg.registerClass("3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3", "/opt/a", "")},
      {"guid with a bad digit", reg.registerClass("{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58FG}", "/opt/a", "")},
      {"path traversal as guid", reg.registerClass("../../../../etc/passwd", "/opt/a", "")},
      {"line break in value", reg.registerClass(kClsid, "/opt/a\nAppID=x", "")},
      {"empty server", reg.registerClass(kClsid, "", "")},
      {"bad service name", reg.registerAppId(kAppId, std::string("a/b"))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rc, kErrorInvalidParameter) << c.what;

  // Damaged records on disk: a class without a program, an AppID naming no valid service.
  ASSERT_EQ(reg.registerClass(kClsid, "/opt/a", kAppId), 0u);
  ASSERT_EQ(reg.registerAppId(kAppId, std::string("swarmelsrv")), 0u);
  platform_test::writeFile(root.path() + "/clsid/" + "{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}", "LocalServer=\n");
  platform_test::writeFile(root.path() + "/appid/" + kAppId, "LocalService=../../etc\n");
  ClassRegistration damagedClass;
  AppIdRegistration damagedApp;
  EXPECT_EQ(reg.readClass(kClsid, damagedClass), kErrorInvalidData);
  // The program is valid this time, so the refusal must come from the AppID, which is no GUID.
  platform_test::writeFile(root.path() + "/clsid/" + "{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}",
                           "LocalServer=/opt/a\nAppID=../appid\n");
  EXPECT_EQ(reg.readClass(kClsid, damagedClass), kErrorInvalidData);
  EXPECT_EQ(reg.readAppId(kAppId, damagedApp), kErrorInvalidData);

  // A root that anyone may write is refused for reading too. This comes last because the store is
  // unusable from here on.
  ASSERT_EQ(::chmod(root.path().c_str(), 0777), 0);
  EXPECT_EQ(reg.registerClass(kClsid, "/opt/a", ""), kErrorAccessDenied);
  ClassRegistration c;
  EXPECT_EQ(reg.readClass(kClsid, c), kErrorAccessDenied);
}

}  // namespace
}  // namespace platform
