// The "Path" module through the bridge, on a test drive.

#include <gtest/gtest.h>

#include "commands/path.h"

#include "support/bridge_harness.h"
#include "support/test_drive.h"

namespace korvel::testing {
namespace {

using base::Json;

// Sends JSON commands to the Path module through the bridge and compares the ok flag and value of
// each answer with an expected one. PathWorld sets up a test drive and a harness whose services
// know only that drive's folders, and its path() is the one way into the module. Two of the tests
// are tables, where a new case is a new row. The resource test also calls resourceRelative()
// directly, with no bridge in between.
struct PathWorld {
  TestDrive drive;
  // services() runs while this member is being initialised and reads drive, so drive has to stay
  // declared above it.
  BridgeHarness h{*descriptor::buildDescriptor(), "https://app.korvel.com/login", services()};
  commands::ModuleServices services() {
    commands::ModuleServices s;
    s.knownFolders = drive.knownFolders();
    return s;
  }
  BridgeHarness::Answer path(Json message) { return h.answer("Path", message); }
};

// The directory number picks the base folder, and 1 to 25 are accepted, so 0 and 26 probe both
// edges. A number can be in range and still fail, as 9, 10 and 14 do with a different error.
// Without a directory, or with null, the path comes back untouched: "a/../b" stays "a/../b".
TEST(PathModule, ResolvePathAgainstBaseDirectories) {
  PathWorld w;
  const std::string C = w.drive.c();
  // An absolute path replaces the base, while one that starts with a backslash keeps just the
  // base's drive, which is why that row expects the first two characters of C followed by "\x".
  // Joining does not tidy separators either: "a/b" keeps its forward slash.
  struct Case {
    Json message;
    bool ok;
    std::string value;
  } cases[] = {
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 6}}, true, C + "\\Users\\Ann\\Desktop\\"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 20}}, true, C + "\\Temp\\"},
      {{{"cmd", "resolvePath"}, {"path", "a/b"}, {"directory", 6}}, true, C + "\\Users\\Ann\\Desktop\\a/b"},
      {{{"cmd", "resolvePath"}, {"path", "C:\\Windows"}, {"directory", 6}}, true, "C:\\Windows"},
      {{{"cmd", "resolvePath"}, {"path", "\\x"}, {"directory", 6}}, true, C.substr(0, 2) + "\\x"},
      {{{"cmd", "resolvePath"}, {"path", "x"}, {"directory", 18}}, true, C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\x"},
      {{{"cmd", "resolvePath"}, {"path", "x"}, {"directory", 21}}, true, C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\x"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 19}}, true, C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\logs\\"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 25}}, true, C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\logs\\"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 23}}, true, C + "\\Users\\Ann\\AppData\\Local\\com.korvel.app\\"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 11}}, true, C + "\\Users\\Ann\\"},
      {{{"cmd", "resolvePath"}, {"path", "a/../b"}}, true, "a/../b"},
      {{{"cmd", "resolvePath"}, {"path", "a/../b"}, {"directory", nullptr}}, true, "a/../b"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 9}}, false, "Path Error: unable to determine base dir path"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 10}}, false, "Path Error: unable to determine base dir path"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 14}}, false, "Path Error: unable to determine base dir path"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 0}}, false,
       "invalid value: 0, expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
       "21, 22, 23, 24, 25"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", 26}}, false,
       "invalid value: 26, expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
       "21, 22, 23, 24, 25"},
      {{{"cmd", "resolvePath"}, {"path", ""}, {"directory", "6"}}, false, "invalid type: string \"6\", expected u16"},
      {{{"cmd", "resolvePath"}, {"directory", 6}}, false, "missing field `path`"},
  };
  // The message is printed on failure because the rows have no names of their own.
  for (const auto& c : cases) {
    auto a = w.path(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
}

TEST(PathModule, ResourceNeverLeavesTheProgramFolder) {
  PathWorld w;
  // The ".." must not climb out of the program's folder, so it is turned into a folder named
  // "_up_".
  auto a = w.path({{"cmd", "resolvePath"}, {"path", "../a"}, {"directory", 17}});
  ASSERT_TRUE(a.ok) << a.value;
  std::string v = a.value;
  EXPECT_TRUE(v.starts_with("\\\\?\\Z:\\")) << v;
  // In the test program's own folder.
  const std::string program = *w.drive.knownFolders()->executablePath();
  // Cutting at the last backslash drops the executable's file name and leaves its folder.
  EXPECT_EQ(v, program.substr(0, program.rfind('\\')) + "\\_up_\\a");
  // Here ".." becomes "_up_", "." vanishes and the separators become backslashes.
  EXPECT_EQ(commands::resourceRelative("../x/./y"), "_up_\\x\\y");
  EXPECT_EQ(commands::resourceRelative("C:\\a"), "_root_\\a");
  // The whole network prefix, server and share included, collapses into one "_root_". Each ".."
  // after it turns into its own "_up_" and cancels nothing.
  EXPECT_EQ(commands::resourceRelative("\\\\?\\UNC\\s\\h\\..\\..\\x"), "_root_\\_up_\\_up_\\x");
}

TEST(PathModule, LexicalCommands) {
  PathWorld w;
  // The commands differ on similar input. For "a" and "..", join answers "." while normalize of
  // "a/.." answers an empty string. join keeps a later absolute path as plain text, giving
  // "a\C:\b", but resolve starts again from it: "x", "D:\y", "..\z" drops x, then ".." removes y,
  // leaving "D:\z".
  struct Case {
    Json message;
    bool ok;
    // Json rather than a string, since isAbsolute answers with a boolean.
    Json value;
  } cases[] = {
      {{{"cmd", "normalize"}, {"path", "../a"}}, true, "a"},
      {{{"cmd", "normalize"}, {"path", "a/.."}}, true, ""},
      {{{"cmd", "normalize"}, {"path", ".."}}, true, ".."},
      {{{"cmd", "normalize"}, {"path", "."}}, true, "."},
      {{{"cmd", "normalize"}, {"path", "a/./b/"}}, true, "a\\b\\"},
      {{{"cmd", "normalize"}, {"path", "./"}}, true, "\\"},
      {{{"cmd", "normalize"}, {"path", "a/../"}}, true, "\\"},
      {{{"cmd", "normalize"}, {"path", "C:a"}}, true, "C:\\a"},
      {{{"cmd", "join"}, {"paths", Json::array()}}, true, "."},
      {{{"cmd", "join"}, {"paths", {"a", ".."}}}, true, "."},
      {{{"cmd", "join"}, {"paths", {"a", "b/", "c"}}}, true, "a\\b\\c"},
      {{{"cmd", "join"}, {"paths", {"a", "C:\\b"}}}, true, "a\\C:\\b"},
      {{{"cmd", "join"}, {"paths", {"", "a"}}}, true, "\\a"},
      {{{"cmd", "join"}, {"paths", {"a", 1}}}, false, "invalid type: integer `1`, expected a string"},
      {{{"cmd", "dirname"}, {"path", "a"}}, true, ""},
      {{{"cmd", "dirname"}, {"path", "a/b/c"}}, true, "a/b"},
      {{{"cmd", "dirname"}, {"path", "C:\\"}}, false, "Path Error: Couldn't get the parent directory"},
      {{{"cmd", "extname"}, {"path", "archive.tar.gz"}}, true, "gz"},
      {{{"cmd", "extname"}, {"path", ".profile"}}, false, "Path Error: Couldn't get the extension of the file"},
      {{{"cmd", "extname"}, {"path", "a."}}, true, ""},
      {{{"cmd", "basename"}, {"path", "."}}, false, "Path Error: Couldn't get the basename"},
      {{{"cmd", "basename"}, {"path", "dir/file.txt"}, {"ext", ".txt"}}, true, "file"},
      {{{"cmd", "basename"}, {"path", "a.txt.txt"}, {"ext", ".txt"}}, true, "a"},
      {{{"cmd", "basename"}, {"path", "report"}, {"ext", "o"}}, true, "reprt"},  // every "o" goes
      {{{"cmd", "basename"}, {"path", "aabb"}, {"ext", "ab"}}, true, "ab"},     // once, in one pass
      {{{"cmd", "basename"}, {"path", "a/b/."}}, true, "b"},
      {{{"cmd", "isAbsolute"}, {"path", "\\x"}}, true, false},
      {{{"cmd", "isAbsolute"}, {"path", "C:/x"}}, true, true},
      {{{"cmd", "resolve"}, {"paths", {"C:\\a", "b", "..", "c"}}}, true, "C:\\a\\c"},
      {{{"cmd", "resolve"}, {"paths", {"x", "D:\\y", "..\\z"}}}, true, "D:\\z"},
      {{{"cmd", "split"}, {"path", "x"}}, false,
       "unknown variant `split`, expected one of `resolvePath`, `resolve`, `normalize`, `join`, `dirname`, "
       "`extname`, `basename`, `isAbsolute`"},
  };
  for (const auto& c : cases) {
    auto a = w.path(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  // With no paths, resolve answers with the current directory. Only the drive is checked, because
  // the rest depends on where the tests are run.
  auto cwd = w.path({{"cmd", "resolve"}, {"paths", Json::array()}});
  ASSERT_TRUE(cwd.ok);
  EXPECT_TRUE(cwd.value.get<std::string>().starts_with("Z:\\")) << cwd.value;
}

}  // namespace
}  // namespace korvel::testing
