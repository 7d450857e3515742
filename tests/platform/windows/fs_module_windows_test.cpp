// The "Fs" module through the bridge on the Windows backends: the production
// descriptor's file scope over the real known folders, files in the user's
// application data folder for this program.
#include <gtest/gtest.h>

#include "descriptor/descriptor.h"
#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "scope/fs_scope.h"
#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

using base::Json;
using platform::windows_backend::WindowsFileSystem;
using platform::windows_backend::WindowsKnownFolders;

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
    for (const char* name : {"notes.txt", "renamed.txt", "copy.txt"}) (void)files->removeFile(appData + "\\" + name);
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

}  // namespace
}  // namespace korvel::testing
