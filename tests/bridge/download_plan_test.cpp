// Which downloads may ask the user where to save, and the names they suggest.

#include <gtest/gtest.h>

#include "base/utf.h"
#include "bridge/download_plan.h"
#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

using bridge::FileNameRules;

TEST(DownloadPlan, OnlyTheTopDocumentOfAnAdmittedPageMayDownload) {
  struct Case {
    const char* label;
    const char* page;
    bool fromTop;
    bool allowed;
  } cases[] = {
      {"main", "https://app.korvel.com/login", true, true},
      {"main", "https://korvel.localhost/index.html", true, true},  // the shell's own content
      {"main", "https://app.korvel.com/login", false, false},       // a frame of the listed page
      {"main", "https://korvel.localhost/index.html", false, false},
      {"main", "https://unlisted.example/", true, false},
      {"other", "https://app.korvel.com/login", true, false},  // the entry names another window
      {"main", "about:blank", true, false},                    // the offline page and other generated documents
      {"main", "", true, false},                               // nothing loaded yet
  };
  auto descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl(kLocalOrigin));
  for (const auto& c : cases) {
    platform::DownloadRequest request{c.page, c.fromTop, "https://files.example/r.pdf", "dir/r.pdf"};
    auto plan = bridge::planDownload(access, c.label, request, FileNameRules::Posix);
    EXPECT_EQ(plan.allowed, c.allowed) << c.label << " " << c.page << " " << c.fromTop;
    if (plan.allowed) {
      EXPECT_EQ(plan.fileName, "r.pdf");
      EXPECT_EQ(plan.warning, "");
    } else {
      EXPECT_EQ(plan.fileName, "");
      EXPECT_EQ(plan.warning, std::string(bridge::kDownloadCancelled) + "https://files.example/r.pdf");
    }
  }
}

TEST(DownloadPlan, SuggestedNamesBecomePlainFileNames) {
  struct Case {
    std::string suggested;
    std::string posix, windows;
  } cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc", "bashrc"},
      {"C:\\Users\\Ann\\Desktop\\x.txt", "x.txt", "x.txt"},
      {"/etc/passwd", "passwd", "passwd"},
      {"...hidden", "hidden", "hidden"},
      {" .profile ", "profile", "profile"},
      {"a.txt...", "a.txt", "a.txt"},
      {"", "download", "download"},
      {"../", "download", "download"},
      {". .", "download", "download"},
      {"line\nbreak\t.txt", "line_break_.txt", "line_break_.txt"},
      {"a<b>c:d\"e|f?g*h.txt", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"CON", "_CON", "_CON"},
      {"nul.txt", "_nul.txt", "_nul.txt"},
      {"Com1 .tar.gz", "_Com1 .tar.gz", "_Com1 .tar.gz"},
      {"lpt\xC2\xB9.log", "_lpt\xC2\xB9.log", "_lpt\xC2\xB9.log"},
      {"console.log", "console.log", "console.log"},
      {"com10.txt", "com10.txt", "com10.txt"},
      {"evil.URL", "evil.URL", "evil.URL.download"},
      {"x.lnk", "x.lnk", "x.lnk.download"},
      {"share.scf", "share.scf", "share.scf.download"},
      {"Desktop.INI", "Desktop.INI", "Desktop.INI.download"},
      {"lib.Library-ms", "lib.Library-ms", "lib.Library-ms.download"},
      {"s.searchConnector-ms", "s.searchConnector-ms", "s.searchConnector-ms.download"},
      {"x.lnk.", "x.lnk", "x.lnk.download"},  // Windows drops the trailing dot: still a shortcut
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt", "bad\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::downloadFileName(c.suggested, FileNameRules::Posix), c.posix) << c.suggested;
    EXPECT_EQ(bridge::downloadFileName(c.suggested, FileNameRules::Windows), c.windows) << c.suggested;
  }
  // Long names keep their extension and whole characters within 255 bytes.
  const std::string longName = std::string(300, 'a') + ".pdf";
  EXPECT_EQ(bridge::downloadFileName(longName, FileNameRules::Posix), std::string(251, 'a') + ".pdf");
  const std::string wideName = std::string(1, 'a') + [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xE2\x82\xAC";
    return s;
  }() + ".pdf";
  const std::string cut = bridge::downloadFileName(wideName, FileNameRules::Posix);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(base::isValidUtf8(cut)) << cut;
  EXPECT_TRUE(cut.ends_with("\xE2\x82\xAC.pdf")) << cut;
  EXPECT_EQ(bridge::downloadFileName(std::string(300, 'b') + ".lnk", FileNameRules::Windows).size(), 255u);
}

}  // namespace
}  // namespace korvel::testing
