// The offline page: what it says, when it retries, and that the address it
// retries cannot break out of its script or its text.

#include <gtest/gtest.h>

#include "content/offline_page.h"

namespace korvel::content {
namespace {

TEST(OfflinePage, RetriesLaterEachTimeUpToFiveMinutes) {
  std::vector<int> delays;
  for (int failures : {0, 1, 2, 3, 4, 5, 6, 7, 100}) delays.push_back(retryDelaySeconds(failures));
  EXPECT_EQ(delays, (std::vector<int>{5, 5, 10, 20, 40, 80, 160, 300, 300}));
}

TEST(OfflinePage, SaysWhyAndRetriesTheFailedAddress) {
  std::string page = offlinePage("Korvel", "https://app.korvel.com/login?next=%2F", platform::NetworkFailure::NameNotResolved, 2);
  EXPECT_NE(page.find("<title>Korvel</title>"), std::string::npos);
  EXPECT_NE(page.find("The Korvel service cannot be reached."), std::string::npos);
  EXPECT_NE(page.find(std::string(networkFailureText(platform::NetworkFailure::NameNotResolved))), std::string::npos);
  EXPECT_NE(page.find("var target = \"https://app.korvel.com/login?next=%2F\";"), std::string::npos);
  EXPECT_NE(page.find("var left = 10;"), std::string::npos);
  EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
}

TEST(OfflinePage, AnEngineThatStoppedIsSaidSoAndRetriedOnlyByTheButton) {
  std::string page = engineStoppedPage("Korvel", "https://app.korvel.com/home");
  EXPECT_NE(page.find("<h2>The Korvel window stopped working.</h2>"), std::string::npos);
  EXPECT_NE(page.find("<p>" + engineStoppedText("Korvel") + "</p>"), std::string::npos);
  EXPECT_NE(page.find("engine that shows Korvel stopped"), std::string::npos);
  EXPECT_NE(page.find("var target = \"https://app.korvel.com/home\";"), std::string::npos);
  EXPECT_NE(page.find("var left = null;"), std::string::npos) << "no retry by itself: the engine could stop again";
  EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
}

TEST(OfflinePage, HostileTextStaysText) {
  std::string page = offlinePage("K<b>\"&", "http://x/\"</script><script>alert(1)//\u2028", platform::NetworkFailure::Other, 1);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("</script><"), page.rfind("</script><"));  // only the page's own end
  EXPECT_NE(page.find("\\\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)//"), std::string::npos);
  EXPECT_NE(page.find("<h1>K&lt;b&gt;&quot;&amp;</h1>"), std::string::npos);
}

}  // namespace
}  // namespace korvel::content
