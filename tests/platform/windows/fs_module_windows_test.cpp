// The "Fs" module through the bridge on the Windows backends: the production
// descriptor's file scope over the real known folders, files in the user's
// application data folder for this program.
#include <windows.h>

#include <gtest/gtest.h>

#include "descriptor/descriptor.h"
#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/win_text.h"
#include "scope/fs_scope.h"
#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

using base::Json;
using platform::windows_backend::WindowsFileSystem;
using platform::windows_backend::Handle;
using platform::windows_backend::toWide;
using platform::windows_backend::WindowsKnownFolders;

// Names of files Explorer acts on when it shows their folder, in spellings
// the system opens as such a file.
constexpr const char* kFolderViewSpellings[] = {"x.url", "X.LNK", "x.scf", "desktop.ini", "Desktop.INI", "x.library-ms",
                                                "x.searchConnector-ms", "x.url.", "x.lnk ", "x.scf. ."};

struct WindowsFsWorld {
  std::shared_ptr<WindowsKnownFolders> folders = std::make_shared<WindowsKnownFolders>();
  std::shared_ptr<WindowsFileSystem> files = std::make_shared<WindowsFileSystem>();
  std::string appData = *folders->knownFolder(platform::KnownFolder::RoamingAppData) + "\\com.korvel.app";
  bool made = files->createDirectory(appData, false).has_value();
  std::shared_ptr<scope::FsScope> scope = [this] {
    auto s = scope::FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *folders, "com.korvel.app", files);
    return std::shared_ptr<scope::FsScope>(std::move(*s));
  }();
  BridgeHarness h{*descriptor::buildDescriptor(), "https://app.korvel.com/login", services()};

  ~WindowsFsWorld() {
    // Wine keeps a file's named stream as a file of its own beside it ("a.txt:s"), which outlives the file.
    for (const char* name : {"notes.txt", "renamed.txt", "copy.txt", "fetched.zip", "moved.zip"})
      for (const char* stream : {"", ":Zone.Identifier"}) (void)files->removeFile(appData + "\\" + name + stream);
    // And whatever a failing run may have written.
    for (const char* name : kFolderViewSpellings) (void)files->removeFile("\\\\?\\" + appData + "\\" + name);
    (void)files->removeDirectory(appData + "\\sub", true);
    if (made) (void)files->removeDirectory(appData, false);
  }
  commands::ModuleServices services() {
    commands::ModuleServices s;
    s.knownFolders = folders;
    s.fsScope = scope;
    s.fileSystem = files;
    return s;
  }
  BridgeHarness::Answer fs(Json message) { return h.answer("Fs", message); }
};

TEST(WindowsFsModule, ReadsWritesRenamesAndListsRealFiles) {
  WindowsFsWorld w;
  const Json appDir = {{"dir", 22}};
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      {{{"cmd", "writeFile"}, {"path", "notes.txt"}, {"contents", {104, 195, 169, 108, 108, 111}}, {"options", appDir}},
       true, nullptr},
      {{{"cmd", "readTextFile"}, {"path", "notes.txt"}, {"options", appDir}}, true, "h\xC3\xA9llo"},
      {{{"cmd", "readFile"}, {"path", w.appData + "\\notes.txt"}}, true, {104, 195, 169, 108, 108, 111}},
      {{{"cmd", "copyFile"}, {"source", "notes.txt"}, {"destination", "copy.txt"}, {"options", appDir}}, true, nullptr},
      {{{"cmd", "renameFile"}, {"oldPath", "notes.txt"}, {"newPath", "renamed.txt"}, {"options", appDir}}, true,
       nullptr},
      {{{"cmd", "exists"}, {"path", "notes.txt"}, {"options", appDir}}, true, false},
      {{{"cmd", "exists"}, {"path", "RENAMED.TXT"}, {"options", appDir}}, true, true},
      {{{"cmd", "createDir"}, {"path", "sub"}, {"options", appDir}}, true, nullptr},
      {{{"cmd", "writeFile"}, {"path", "sub\\one.txt"}, {"contents", {49}}, {"options", appDir}}, false,
       "path not allowed on the configured scope: " + w.appData + "\\sub\\one.txt"},
      {{{"cmd", "readDir"}, {"path", "sub"}, {"options", appDir}}, true, Json::array()},
      // Device names are no files, in whatever spelling.
      {{{"cmd", "writeFile"}, {"path", "NUL.txt"}, {"contents", {49}}, {"options", appDir}}, false,
       "path not allowed on the configured scope: " + w.appData + "\\NUL.txt"},
      {{{"cmd", "readTextFile"}, {"path", "com1"}, {"options", appDir}}, false,
       "path not allowed on the configured scope: " + w.appData + "\\com1"},
      {{{"cmd", "writeFile"}, {"path", "\\\\?\\" + w.appData + "\\Aux .log"}, {"contents", {49}}}, false,
       "path not allowed on the configured scope: \\\\?\\" + w.appData + "\\Aux .log"},
      {{{"cmd", "exists"}, {"path", "C:\\windows\\win.ini"}}, false,
       "path not allowed on the configured scope: C:\\windows\\win.ini"},
  };
  for (const auto& c : cases) {
    auto a = w.fs(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  // The system's own text with its code.
  auto missing = w.fs({{"cmd", "readTextFile"}, {"path", "none.txt"}, {"options", appDir}});
  ASSERT_FALSE(missing.ok);
  std::string text = missing.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("path: " + w.appData + "\\none.txt: ")) << text;
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  auto copied = w.files->readFile(w.appData + "\\copy.txt");
  ASSERT_TRUE(copied);
  EXPECT_EQ(std::string(copied->begin(), copied->end()), "h\xC3\xA9llo");
}

// Explorer acts on these as soon as it shows their folder (an icon or target
// on a network host is fetched with the user's credentials): none is made for
// a page, in any spelling the system opens as one.
TEST(WindowsFsModule, FilesTheShellActsOnWhenShownAreNotMadeForAPage) {
  WindowsFsWorld w;
  const Json appDir = {{"dir", 22}};
  ASSERT_TRUE(w.fs({{"cmd", "writeFile"}, {"path", "notes.txt"}, {"contents", {49}}, {"options", appDir}}).ok);
  for (const std::string name : kFolderViewSpellings) {
    const std::string refused = "path not allowed on the configured scope: " + w.appData + "\\" + name;
    for (Json message :
         {Json{{"cmd", "writeFile"}, {"path", name}, {"contents", {91}}, {"options", appDir}},
          Json{{"cmd", "copyFile"}, {"source", "notes.txt"}, {"destination", name}, {"options", appDir}},
          Json{{"cmd", "renameFile"}, {"oldPath", "notes.txt"}, {"newPath", name}, {"options", appDir}}}) {
      auto a = w.fs(message);
      EXPECT_FALSE(a.ok) << message;
      EXPECT_EQ(a.value, refused) << message;
    }
    auto verbatim = w.fs({{"cmd", "writeFile"}, {"path", "\\\\?\\" + w.appData + "\\" + name}, {"contents", {91}}});
    EXPECT_FALSE(verbatim.ok) << name;
  }
  for (const char* name : {"x.url", "x.lnk", "x.scf", "desktop.ini", "x.library-ms", "x.searchConnector-ms"})
    EXPECT_FALSE(w.files->exists(w.appData + "\\" + name)) << name;
  EXPECT_TRUE(w.fs({{"cmd", "readTextFile"}, {"path", "notes.txt"}, {"options", appDir}}).ok);
}

// Every file written for a page carries the mark a browser gives a download
// (the "Zone.Identifier" stream, MS-FSCC 5.6.1): Windows then treats it as
// come from the internet (SmartScreen, Office's Protected View). A file moved
// keeps a record it has.
TEST(WindowsFsModule, FilesWrittenForAPageCarryTheMarkOfTheWeb) {
  WindowsFsWorld w;
  const Json appDir = {{"dir", 22}};
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://app.korvel.com\r\n";
  auto streamOf = [&](const std::string& name) -> std::string {
    auto bytes = w.files->readFile(w.appData + "\\" + name + ":Zone.Identifier");
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none: " + bytes.error().text() + ">";
  };
  ASSERT_TRUE(w.fs({{"cmd", "writeFile"}, {"path", "notes.txt"}, {"contents", {49}}, {"options", appDir}}).ok);
  EXPECT_EQ(streamOf("notes.txt"), mark);
  // Written again (the file replaced whole), and copied.
  ASSERT_TRUE(w.fs({{"cmd", "writeFile"}, {"path", "notes.txt"}, {"contents", {50}}, {"options", appDir}}).ok);
  EXPECT_EQ(streamOf("notes.txt"), mark);
  ASSERT_TRUE(w.fs({{"cmd", "copyFile"}, {"source", "notes.txt"}, {"destination", "copy.txt"}, {"options", appDir}}).ok);
  EXPECT_EQ(streamOf("copy.txt"), mark);
  ASSERT_TRUE(w.fs({{"cmd", "renameFile"}, {"oldPath", "notes.txt"}, {"newPath", "renamed.txt"}, {"options", appDir}}).ok);
  EXPECT_EQ(streamOf("renamed.txt"), mark);
  // A download's own record, naming where it came from, stays as it is.
  const std::string download = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://downloads.example/fetched.zip\r\n";
  platform::WriteStage stage;
  ASSERT_TRUE(w.files->writeFile(w.appData + "\\fetched.zip", std::vector<std::uint8_t>{80, 75}, stage));
  {
    Handle stream(CreateFileW(toWide(w.appData + "\\fetched.zip:Zone.Identifier")->c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(stream);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(stream.get(), download.data(), static_cast<DWORD>(download.size()), &written, nullptr));
  }
  ASSERT_TRUE(w.files->markFromInternet(w.appData + "\\fetched.zip", mark, true));
  EXPECT_EQ(streamOf("fetched.zip"), download);
  ASSERT_TRUE(w.fs({{"cmd", "renameFile"}, {"oldPath", "fetched.zip"}, {"newPath", "moved.zip"}, {"options", appDir}}).ok);
  // Where streams go with their file (NTFS) the download's record moved along;
  // under Wine, which keeps a stream as a file beside it, the moved file gets ours.
  const std::string moved = streamOf("moved.zip");
  EXPECT_TRUE(moved == download || moved == mark) << moved;
}

}  // namespace
}  // namespace korvel::testing
