#include "commands/toast.h"

#include <gtest/gtest.h>

namespace korvel::commands {
namespace {

TEST(Toast, DocumentEscapesTheFiveCharactersAndIsSilentAndShort) {
  EXPECT_EQ(toastXml("<b>Tom & 'Jerry' \"x\"</b>", "", 10),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text id=\"1\">&lt;b&gt;Tom &amp; &apos;Jerry&apos; &quot;x&quot;&lt;/b&gt;</text>"
            "<text id=\"2\"></text><text id=\"3\"></text></binding></visual><audio silent=\"true\"/></toast>");
  EXPECT_EQ(toastXml("T", "body", 6),
            "<toast duration=\"short\"><visual><binding template=\"ToastText04\">"
            "<text id=\"1\">T</text><text id=\"2\"></text><text id=\"3\">body</text></binding></visual>"
            "<audio silent=\"true\"/></toast>");
  EXPECT_NE(toastXml("T", "", 7).find("\"ToastGeneric\""), std::string::npos);
}

TEST(Toast, DevelopmentBuildsPostUnderThePowerShellIdentity) {
  const std::string powershell(kPowerShellIdentity);
  struct Case {
    std::string exe;
    std::string identity;
  } cases[] = {
      {"\\\\?\\C:\\src\\korvel\\build\\dev\\korvel.exe", powershell},
      {"\\\\?\\C:\\src\\korvel\\build\\asan\\korvel.exe", powershell},
      {"\\\\?\\C:\\src\\korvel\\build\\windows\\korvel.exe", powershell},
      {"\\\\?\\Z:\\work\\korvel\\build\\dev\\korvel", powershell},
      {"\\\\?\\C:\\Program Files\\Korvel\\korvel.exe", "com.korvel.app"},
      {"\\\\?\\C:\\src\\korvel\\build\\dev\\tests\\korvel-e2e", "com.korvel.app"},
      {"\\\\?\\C:\\src\\mybuild\\dev\\korvel.exe", "com.korvel.app"},
      {"\\\\?\\C:\\build\\devx\\korvel.exe", "com.korvel.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(toastIdentity(c.exe, "com.korvel.app"), c.identity) << c.exe;
}

}  // namespace
}  // namespace korvel::commands
