// The "Fs" module through the bridge, on real files under the test drive.

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "commands/fs.h"
#include "support/bridge_harness.h"
#include "support/forwarding_file_system.h"
#include "support/test_drive.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;

struct FsWorld {
  TestDrive drive;
  std::shared_ptr<platform::FileSystem> files = drive.fileSystem();
  std::shared_ptr<scope::FsScope> scope = [this] {
    auto s = scope::FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *drive.knownFolders(), "com.korvel.app", files);
    return std::shared_ptr<scope::FsScope>(std::move(*s));
  }();
  BridgeHarness h{*descriptor::buildDescriptor(), "https://app.korvel.com/login", services()};

  commands::ModuleServices services() {
    commands::ModuleServices s;
    s.knownFolders = drive.knownFolders();
    s.fsScope = scope;
    s.fileSystem = files;
    return s;
  }
  BridgeHarness::Answer fsCall(Json message) { return h.answer("Fs", message); }
  void write(std::string_view windowsPath, std::string_view text) {
    fs::create_directories(drive.native(windowsPath).parent_path());
    std::ofstream(drive.native(windowsPath), std::ios::binary) << text;
  }
  const std::string C = drive.c();
  const std::string desktop = C + "\\Users\\Ann\\Desktop";
  const std::string appData = C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app";
  std::string read(std::string_view windowsPath) {
    std::ifstream in(drive.native(windowsPath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

std::string notAllowed(const std::string& p) { return "path not allowed on the configured scope: " + p; }

TEST(FsModule, ReadsAndWritesInsideTheScope) {
  FsWorld w;
  const std::string C = w.C, desktop = w.desktop, appData = w.appData;
  w.write(appData + "\\notes.txt", "hello \xE2\x9C\x93");
  w.write(desktop + "\\bin.dat", std::string("\x00\xFF\x10", 3));
  w.write(desktop + "\\bad.txt", "\xC3\x28");
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      {{{"cmd", "readTextFile"}, {"path", "notes.txt"}, {"options", {{"dir", 22}}}}, true, "hello \xE2\x9C\x93"},
      {{{"cmd", "readTextFile"}, {"path", "notes.txt"}}, false, notAllowed("notes.txt")},
      {{{"cmd", "readFile"}, {"path", desktop + "\\bin.dat"}}, true, {0, 255, 16}},
      {{{"cmd", "readTextFile"}, {"path", desktop + "\\bad.txt"}}, false,
       "path: " + desktop + "\\bad.txt: stream did not contain valid UTF-8"},
      {{{"cmd", "readTextFile"}, {"path", desktop + "\\none.txt"}}, false,
       "path: " + desktop + "\\none.txt: " + TestDrive::osError(OsFailure::NotFound)},
      {{{"cmd", "writeFile"}, {"path", "a/b.txt"}, {"contents", {104, 105}}, {"options", {{"dir", 6}}}}, false,
       notAllowed(desktop + "\\a/b.txt")},
      {{{"cmd", "writeFile"}, {"path", "b.txt"}, {"contents", {104, 105}}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "writeFile"}, {"path", "c.txt"}, {"contents", {256}}, {"options", {{"dir", 6}}}}, false,
       "invalid value: integer `256`, expected u8"},
      {{{"cmd", "exists"}, {"path", desktop + "\\b.txt"}}, true, true},
      {{{"cmd", "exists"}, {"path", desktop + "\\missing.txt"}}, true, false},
      {{{"cmd", "exists"}, {"path", "C:\\Windows\\win.ini"}}, false, notAllowed("C:\\Windows\\win.ini")},
      {{{"cmd", "removeFile"}, {"path", "../x"}}, false, "cannot traverse directory, rewrite the path without the use of `../`"},
      {{{"cmd", "removeFile"}, {"path", C + "\\Users\\Ann\\Desktop\\a\\..\\b.txt"}}, false,
       "cannot traverse directory, rewrite the path without the use of `../`"},
      {{{"cmd", "exists"}, {"path", "a..b"}, {"options", {{"dir", 6}}}}, true, false},
      {{{"cmd", "readFile"}, {"path", "x"}, {"options", {{"dir", 9}}}}, false,
       "path: x, base dir: Some(Executable): Path Error: unable to determine base dir path"},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  EXPECT_EQ(w.read(desktop + "\\b.txt"), "hi");
}

TEST(FsModule, FoldersCopiesAndRenames) {
  FsWorld w;
  const std::string C = w.C, desktop = w.desktop, appData = w.appData;
  w.write(desktop + "\\sub\\one.txt", "1");
  w.write(C + "\\outside\\secret.txt", "s");
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      // The folder itself is outside "$APPDATA/*" (the desktop, a direct entry of
      // the profile, is inside "$HOME/*").
      {{{"cmd", "readDir"}, {"path", ""}, {"options", {{"dir", 22}}}}, false, notAllowed(appData + "\\")},
      {{{"cmd", "readDir"}, {"path", "sub"}, {"options", {{"dir", 6}}}}, true,
       Json::array({{{"path", desktop + "\\sub\\one.txt"}, {"name", "one.txt"}}})},
      {{{"cmd", "copyFile"}, {"source", C + "\\outside\\secret.txt"}, {"destination", desktop + "\\s.txt"}}, false,
       notAllowed(C + "\\outside\\secret.txt")},
      {{{"cmd", "copyFile"}, {"source", "secret.txt"}, {"destination", "s.txt"}, {"options", {{"dir", 6}}}}, false,
       "source: " + desktop + "\\secret.txt, dest: " + desktop + "\\s.txt: " + TestDrive::osError(OsFailure::NotFound)},
      {{{"cmd", "createDir"}, {"path", "sub"}, {"options", {{"dir", 6}}}}, false,
       "path: " + desktop + "\\sub (non recursive): " + TestDrive::osError(OsFailure::Exists)},
      {{{"cmd", "createDir"}, {"path", "sub"}, {"options", {{"dir", 6}, {"recursive", true}}}}, true, nullptr},
      {{{"cmd", "createDir"}, {"path", "new"}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "renameFile"}, {"oldPath", "new"}, {"newPath", "renamed"}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "removeDir"}, {"path", "renamed"}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "removeDir"}, {"path", "sub"}, {"options", {{"dir", 6}}}}, false,
       "path: " + desktop + "\\sub (non recursive): " + TestDrive::osError(OsFailure::NotEmpty)},
      // The file inside is two levels below the desktop, outside "$DESKTOP/*".
      {{{"cmd", "removeDir"}, {"path", "sub"}, {"options", {{"dir", 6}, {"recursive", true}}}}, false,
       notAllowed(desktop + "\\sub\\one.txt")},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  EXPECT_EQ(w.read(desktop + "\\sub\\one.txt"), "1");
}

TEST(FsModule, ShellStartUpFilesStayOutOfReach) {
  FsWorld w;
  const std::string C = w.C;
  w.write(C + "\\Users\\Ann\\.profile", "PATH=$PATH\n");
  w.write(C + "\\Users\\Ann\\notes.txt", "n");
  for (const char* name : {".bashrc", ".profile", ".bash_profile", ".bash_login", ".bash_logout", ".zshenv", ".zprofile",
                           ".zshrc", ".zlogin", ".zlogout"}) {
    const std::string path = C + "\\Users\\Ann\\" + name;
    for (Json message : {Json{{"cmd", "writeFile"}, {"path", name}, {"contents", {35}}, {"options", {{"dir", 11}}}},
                         Json{{"cmd", "renameFile"}, {"oldPath", "notes.txt"}, {"newPath", name}, {"options", {{"dir", 11}}}},
                         Json{{"cmd", "copyFile"}, {"source", "notes.txt"}, {"destination", name}, {"options", {{"dir", 11}}}}}) {
      auto a = w.fsCall(message);
      EXPECT_FALSE(a.ok) << message;
      EXPECT_EQ(a.value, notAllowed(path)) << message;
    }
  }
  EXPECT_EQ(w.read(C + "\\Users\\Ann\\.profile"), "PATH=$PATH\n");
  EXPECT_EQ(w.read(C + "\\Users\\Ann\\notes.txt"), "n");
  EXPECT_FALSE(fs::exists(w.drive.native(C + "\\Users\\Ann\\.bashrc")));
}

TEST(FsModule, FoldersThePatternsStartFromStayInPlace) {
  FsWorld w;
  const std::string C = w.C, desktop = w.desktop, appData = w.appData;
  w.write(C + "\\Users\\Ann\\Keys\\id_rsa", "key");
  fs::create_directories(w.drive.native(C + "\\Users\\Ann\\Documents"));
  const std::string home = C + "\\Users\\Ann";
  const bool caseCounts = w.files->conventions().caseSensitiveNames;
  auto inHome = [](Json m) {
    m["options"]["dir"] = 11;
    return m;
  };
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      // Moved away or replaced, the desktop would let its patterns admit whatever
      // takes its place, such as the key folder.
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Desktop"}, {"newPath", "Desktop2"}}), false, notAllowed(desktop)},
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Keys"}, {"newPath", "Desktop"}}), false, notAllowed(desktop)},
      {{{"cmd", "renameFile"}, {"oldPath", "\\\\?\\" + home + "\\AppData\\"}, {"newPath", home + "\\x"}}, false,
       notAllowed("\\\\?\\" + home + "\\AppData\\")},
      // A recursive removal would wipe the application folders below it.
      {inHome({{"cmd", "removeDir"}, {"path", "AppData"}, {"options", {{"recursive", true}}}}), false,
       notAllowed(home + "\\AppData")},
      {inHome({{"cmd", "removeDir"}, {"path", "Desktop"}, {"options", {{"recursive", true}}}}), false, notAllowed(desktop)},
      // Names differ by case on Linux: "desktop" is another folder, and the
      // desktop's patterns do not reach into it. On Windows it is the desktop.
      // (The key folder itself stays where it is: its key is outside the scope.)
      caseCounts ? Case{inHome({{"cmd", "renameFile"}, {"oldPath", "Keys"}, {"newPath", "desktop"}}), false,
                        notAllowed(home + "\\Keys\\id_rsa")}
                 : Case{inHome({{"cmd", "renameFile"}, {"oldPath", "Keys"}, {"newPath", "desktop"}}), false,
                        notAllowed(home + "\\desktop")},
      caseCounts ? Case{{{"cmd", "readTextFile"}, {"path", home + "\\desktop\\id_rsa"}}, false,
                        notAllowed(home + "\\desktop\\id_rsa")}
                 : Case{{{"cmd", "readTextFile"}, {"path", home + "\\desktop\\id_rsa"}}, false,
                        "path: " + home + "\\desktop\\id_rsa: " + TestDrive::osError(OsFailure::NotFound)},
      // Other folders move and go as before.
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Documents"}, {"newPath", "Docs"}}), true, nullptr},
      {inHome({{"cmd", "removeDir"}, {"path", "Docs"}, {"options", {{"recursive", true}}}}), true, nullptr},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  EXPECT_TRUE(fs::is_directory(w.drive.native(desktop)));
  EXPECT_TRUE(fs::is_directory(w.drive.native(appData).parent_path()));
  EXPECT_FALSE(fs::exists(w.drive.native(home + "\\Docs")));
}

TEST(FsModule, RecursiveRemovalsAndFolderMovesTouchOnlyWhatTheScopeCovers) {
  FsWorld w;
  const std::string C = w.C;
  const std::string home = C + "\\Users\\Ann", work = C + "\\Work";
  // "$HOME/*" admits these folders, not what is inside them.
  w.write(home + "\\Keys\\id_rsa", "key");
  w.write(home + "\\Documents\\sub\\deep.txt", "d");
  fs::create_directories(w.drive.native(home + "\\Pictures"));
  // A folder the user granted with everything below it.
  ASSERT_TRUE(w.scope->allowDirectory(work, true));
  w.write(work + "\\proj\\a.txt", "a");
  w.write(work + "\\proj\\in\\b.txt", "b");
  w.write(C + "\\outside\\secret.txt", "s");
  w.drive.link(w.drive.root() / "outside", w.drive.native(work + "\\proj\\out"));
  w.write(work + "\\cfg\\autostart\\evil.desktop", "[Desktop Entry]");
  auto inHome = [](Json m) {
    m["options"]["dir"] = 11;
    return m;
  };
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      // Each refusal names the first entry the scope does not cover.
      {inHome({{"cmd", "removeDir"}, {"path", "Keys"}, {"options", {{"recursive", true}}}}), false,
       notAllowed(home + "\\Keys\\id_rsa")},
      {inHome({{"cmd", "removeDir"}, {"path", "Documents"}, {"options", {{"recursive", true}}}}), false,
       notAllowed(home + "\\Documents\\sub")},
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Keys"}, {"newPath", "Stash"}}), false,
       notAllowed(home + "\\Keys\\id_rsa")},
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Documents"}, {"newPath", "Docs"}}), false,
       notAllowed(home + "\\Documents\\sub")},
      // Moved into the home folder, the granted entries would land where the
      // page may not write.
      {{{"cmd", "renameFile"}, {"oldPath", work + "\\cfg"}, {"newPath", home + "\\Settings"}}, false,
       notAllowed(home + "\\Settings\\autostart")},
      // The desktop's settings folder, whose autostart folder starts programs
      // at login, is not for pages at all.
      {{{"cmd", "renameFile"}, {"oldPath", work + "\\cfg"}, {"newPath", home + "\\.config"}}, false,
       notAllowed(home + "\\.config")},
      // What the scope covers goes, a link as a link, judged where it is.
      {inHome({{"cmd", "removeDir"}, {"path", "Pictures"}, {"options", {{"recursive", true}}}}), true, nullptr},
      {{{"cmd", "renameFile"}, {"oldPath", work + "\\proj"}, {"newPath", work + "\\moved"}}, true, nullptr},
      {{{"cmd", "removeDir"}, {"path", work + "\\moved"}, {"options", {{"recursive", true}}}}, true, nullptr},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  EXPECT_EQ(w.read(home + "\\Keys\\id_rsa"), "key");
  EXPECT_EQ(w.read(home + "\\Documents\\sub\\deep.txt"), "d");
  EXPECT_EQ(w.read(work + "\\cfg\\autostart\\evil.desktop"), "[Desktop Entry]");
  EXPECT_FALSE(fs::exists(w.drive.native(home + "\\.config")));
  EXPECT_FALSE(fs::exists(w.drive.native(home + "\\Settings")));
  EXPECT_FALSE(fs::exists(w.drive.native(home + "\\Pictures")));
  EXPECT_FALSE(fs::exists(w.drive.native(work + "\\moved")));
  EXPECT_EQ(w.read(C + "\\outside\\secret.txt"), "s");
#ifndef _WIN32
  // On Linux a name may hold "\": written in a path it would name another
  // place, so the scope cannot judge it, and the tree holding it stays.
  w.write(work + "\\odd\\keep.txt", "k");
  std::ofstream(w.drive.native(work + "\\odd") / "a\\b") << "x";
  auto odd = w.fsCall({{"cmd", "removeDir"}, {"path", work + "\\odd"}, {"options", {{"recursive", true}}}});
  EXPECT_EQ(odd.value, notAllowed(work + "\\odd\\a\\b"));
  EXPECT_EQ(w.read(work + "\\odd\\keep.txt"), "k");
#endif
}

TEST(FsModule, CopyingAFileOntoItselfLeavesItIntact) {
  FsWorld w;
  const std::string desktop = w.desktop;
  const std::string file = desktop + "\\a.txt";
  w.write(file, "precious");
  fs::create_hard_link(w.drive.native(file), w.drive.native(desktop + "\\hard.txt"));
  w.drive.link(w.drive.native(file), w.drive.native(desktop + "\\soft.txt"));
  w.drive.link(w.drive.native(desktop), w.drive.native(desktop + "\\here"));
  std::string slashed = file;  // "c:/..."
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  slashed[0] = 'c';
  for (const std::string& destination : {file, desktop + "\\.\\a.txt", "\\\\?\\" + file, slashed,
                                         desktop + "\\hard.txt", desktop + "\\soft.txt", desktop + "\\here\\a.txt"}) {
    for (const std::string& source : {file, destination}) {
      const std::string& other = source == file ? destination : file;
      auto a = w.fsCall({{"cmd", "copyFile"}, {"source", source}, {"destination", other}});
      EXPECT_FALSE(a.ok) << source << " -> " << other;
      EXPECT_EQ(a.value, "source: " + source + ", dest: " + other + ": source and destination are the same file");
      EXPECT_EQ(w.read(file), "precious") << source << " -> " << other;
    }
  }
}

TEST(FsModule, RecursiveListingAndLinks) {
  FsWorld w;
  const std::string C = w.C, desktop = w.desktop;
  w.write(desktop + "\\tree\\a.txt", "a");
  w.write(desktop + "\\tree\\deep\\er\\b.txt", "b");
  w.write(C + "\\outside\\secret.txt", "s");
  w.drive.link(w.drive.root() / "outside", w.drive.native(desktop + "\\tree\\out"));
  auto a = w.fsCall({{"cmd", "readDir"}, {"path", "tree"}, {"options", {{"dir", 6}, {"recursive", true}}}});
  ASSERT_TRUE(a.ok) << a.value;
  // Everything below the listed folder is listed, files the scope would refuse included;
  // the link leading outside is not followed.
  std::map<std::string, Json> byName;
  for (const auto& e : a.value) byName[e["name"]] = e;
  EXPECT_FALSE(byName["a.txt"].contains("children"));
  EXPECT_EQ(byName["deep"]["children"][0]["children"][0]["path"], desktop + "\\tree\\deep\\er\\b.txt");
  EXPECT_EQ(byName["out"]["children"], Json::array());

  // A link back to an allowed parent ends in an error instead of a loop.
  ASSERT_TRUE(w.scope->allowDirectory(C + "\\cycle", true));
  fs::create_directories(w.drive.native(C + "\\cycle\\x"));
  w.drive.link(w.drive.native(C + "\\cycle"), w.drive.native(C + "\\cycle\\x\\back"));
  auto cycle = w.fsCall({{"cmd", "readDir"}, {"path", C + "\\cycle"}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(cycle.ok);
  EXPECT_EQ(cycle.value, "path: " + C + "\\cycle: path: " + C +
                             "\\cycle\\x\\back: the folder leads back to one of its own parents through a link");
}

#ifndef _WIN32
// A folder a page was given may hold a tree as deep as the system lets paths
// be: on Windows ten thousand levels and more. Listed recursively it answers,
// at no cost in stack per level. A POSIX path names at most some two thousand
// levels, so the pool's threads get as much stack for each of them as a
// Windows thread's default stack (1 MiB) gives each of ten thousand.
TEST(FsModule, ADeepTreeIsListedWithoutExhaustingTheStack) {
  const fs::path top = [] {
    TestDrive probe;
    return probe.native(probe.c() + "\\Users\\Ann\\Desktop\\deep");
  }();
  // Each level adds "/d"; the deepest folder's path stays within PATH_MAX.
  const std::size_t depth = (PATH_MAX - 16 - top.string().size()) / 2;
  const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t stack = std::max<std::size_t>(PTHREAD_STACK_MIN, ((1 << 20) * depth / 10000) / pageSize * pageSize);
  pthread_attr_t saved, small;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_getattr_default_np(&small), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&small, stack), 0);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  auto w = std::make_unique<FsWorld>();  // its pool's threads start here
  ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&small);
  pthread_attr_destroy(&saved);

  ASSERT_EQ(w->drive.native(w->desktop + "\\deep").string().size(), top.string().size());
  fs::create_directories(w->drive.native(w->desktop + "\\deep"));
  // Made one level at a time from the level above, as a POSIX path this long
  // could not be passed whole.
  int fd = ::open(w->drive.native(w->desktop + "\\deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (std::size_t i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0777), 0) << i;
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  ::close(fd);
  auto script = w->h.call("Fs", {{"cmd", "readDir"}, {"path", "deep"}, {"options", {{"dir", 6}, {"recursive", true}}}});
  ASSERT_TRUE(script);
  ASSERT_NE(script->find("window[\"_1\"]("), std::string::npos) << script->substr(0, 300);
  auto count = [&](std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = script->find(text); at != std::string::npos; at = script->find(text, at + 1)) ++n;
    return n;
  };
  // Every level, each a folder, down to the last, which is empty.
  EXPECT_EQ(count("\"name\":\"d\",\"children\":["), depth);
  EXPECT_EQ(count("\"children\":[]"), 1u);
}
#endif

// Links to folders fan out: two links a level, each to the next level, lead
// to the last level's thousand files 128 times over in seven levels. The
// listing ends in an error past its bound instead of growing without one.
TEST(FsModule, ARecursiveListingIsBounded) {
  FsWorld w;
  const std::string fan = w.C + "\\Fan";
  ASSERT_TRUE(w.scope->allowDirectory(fan, true));
  constexpr int kLevels = 7, kFiles = 1000;
  auto level = [&](int i) { return fan + "\\L" + std::to_string(i); };
  for (int i = 0; i < kLevels; ++i) {
    fs::create_directories(w.drive.native(level(i)));
    for (const char* name : {"a", "b"}) w.drive.link(w.drive.native(level(i + 1)), w.drive.native(level(i) + "\\" + name));
  }
  for (int i = 0; i < kFiles; ++i) w.write(level(kLevels) + "\\f" + std::to_string(i), "");
  auto a = w.fsCall({{"cmd", "readDir"}, {"path", level(0)}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "path: " + level(0) + ": " + std::string(commands::kListingTooLarge));
  // One level fewer (64 thousand entries) stays within the bound and is listed whole.
  auto within = w.fsCall({{"cmd", "readDir"}, {"path", level(1)}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(within.ok) << within.value;
  ASSERT_EQ(within.value.size(), 2u);
  EXPECT_EQ(within.value[0]["children"][0]["children"].size(), 2u);
}

// The system's file system, recording what the module marks as come from the
// internet, and failing those marks while `failMarks` is set.
class MarkRecordingFileSystem final : public testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  struct Mark {
    std::string path, record;
    bool keepExisting;
    bool operator==(const Mark&) const = default;
  };
  mutable std::vector<Mark> marks;
  bool failMarks = false;

  base::Result<void> markFromInternet(std::string_view p, std::string_view r, bool keep) const override {
    marks.push_back({std::string(p), std::string(r), keep});
    if (failMarks) return std::unexpected(base::osError("No space left on device", 28));
    return {};
  }
};

// Every file written for a page records where it came from, as a browser
// marks a download: the page's origin in the Internet zone. A new file whose
// mark cannot be written is not left behind without it; an existing one stays.
TEST(FsModule, FilesWrittenForAPageRecordThatTheyCameFromThePage) {
  EXPECT_EQ(commands::internetZoneRecord("https://app.korvel.com"),
            "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://app.korvel.com\r\n");
  EXPECT_EQ(commands::internetZoneRecord("http://localhost:3000"),
            "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=http://localhost:3000\r\n");
  for (const std::string& opaque : {std::string("null"), std::string(), "https://" + std::string(2100, 'a') + ".com"})
    EXPECT_EQ(commands::internetZoneRecord(opaque), "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=about:internet\r\n");

  TestDrive drive;
  auto files = std::make_shared<MarkRecordingFileSystem>(drive.fileSystem());
  auto built = scope::FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *drive.knownFolders(), "com.korvel.app", files);
  ASSERT_TRUE(built);
  commands::ModuleServices services;
  services.knownFolders = drive.knownFolders();
  services.fsScope = std::shared_ptr<scope::FsScope>(std::move(*built));
  services.fileSystem = files;
  BridgeHarness h{*descriptor::buildDescriptor(), "https://app.korvel.com/login?x=1#y", services};
  const std::string desktop = drive.c() + "\\Users\\Ann\\Desktop";
  const std::string record = commands::internetZoneRecord("https://app.korvel.com");
  const Json onDesktop = {{"dir", 6}};
  ASSERT_TRUE(h.answer("Fs", {{"cmd", "writeFile"}, {"path", "a.txt"}, {"contents", {97}}, {"options", onDesktop}}).ok);
  ASSERT_TRUE(h.answer("Fs", {{"cmd", "copyFile"}, {"source", "a.txt"}, {"destination", "b.txt"}, {"options", onDesktop}}).ok);
  ASSERT_TRUE(h.answer("Fs", {{"cmd", "renameFile"}, {"oldPath", "b.txt"}, {"newPath", "c.txt"}, {"options", onDesktop}}).ok);
  ASSERT_TRUE(h.answer("Fs", {{"cmd", "createDir"}, {"path", "sub"}, {"options", onDesktop}}).ok);
  ASSERT_TRUE(h.answer("Fs", {{"cmd", "renameFile"}, {"oldPath", "sub"}, {"newPath", "sub2"}, {"options", onDesktop}}).ok);
  using Mark = MarkRecordingFileSystem::Mark;
  EXPECT_EQ(files->marks, (std::vector<Mark>{{desktop + "\\a.txt", record, false},
                                             {desktop + "\\b.txt", record, false},
                                             {desktop + "\\c.txt", record, true}}));  // a folder moved is no file

  files->failMarks = true;
  for (Json message : {Json{{"cmd", "writeFile"}, {"path", "new.txt"}, {"contents", {1}}, {"options", onDesktop}},
                       Json{{"cmd", "copyFile"}, {"source", "a.txt"}, {"destination", "new.txt"}, {"options", onDesktop}}}) {
    auto a = h.answer("Fs", message);
    EXPECT_FALSE(a.ok) << message;
    EXPECT_TRUE(a.value.get<std::string>().ends_with("No space left on device (os error 28)")) << a.value;
    EXPECT_FALSE(fs::exists(drive.native(desktop + "\\new.txt"))) << message;
  }
  auto again = h.answer("Fs", {{"cmd", "writeFile"}, {"path", "a.txt"}, {"contents", {98}}, {"options", onDesktop}});
  EXPECT_EQ(again.value, "path: " + desktop + "\\a.txt: No space left on device (os error 28)");
  EXPECT_TRUE(fs::exists(drive.native(desktop + "\\a.txt")));
}

TEST(FsModule, ListingShowsOnlyNamesThePathSyntaxCanHold) {
  FsWorld w;
  const std::string C = w.C, desktop = w.desktop;
  w.write(C + "\\outside\\secret.txt", "s");
  // On Linux a name may hold "\"; joined into a path it would read as four
  // levels up, and the listing would descend into a folder outside the tree.
  fs::create_directories(w.drive.native(desktop + "\\tree") / "..\\..\\..\\..\\outside");
  // A name that looks like a drive is still one name inside its folder.
  w.write(desktop + "\\tree\\C:\\in.txt", "i");
  for (bool recursive : {false, true}) {
    auto a = w.fsCall({{"cmd", "readDir"}, {"path", "tree"}, {"options", {{"dir", 6}, {"recursive", recursive}}}});
    ASSERT_TRUE(a.ok) << a.value;
    Json children = recursive ? Json::array({{{"path", desktop + "\\tree\\C:\\in.txt"}, {"name", "in.txt"}}})
                              : Json::array();
    EXPECT_EQ(a.value, Json::array({{{"path", desktop + "\\tree\\C:"}, {"name", "C:"}, {"children", children}}}));
  }
}

TEST(FsModule, WritesDoNotFollowALinkOutOfTheScope) {
  FsWorld w;
  const std::string desktop = w.desktop;
  fs::create_directories(w.drive.root() / "outside");
  const fs::path planted = w.drive.root() / "outside" / "planted.txt";
  w.drive.link(planted, w.drive.native(desktop + "\\dangling"));
  auto a = w.fsCall({{"cmd", "writeFile"}, {"path", desktop + "\\dangling"}, {"contents", {1}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, notAllowed(desktop + "\\dangling"));
  // A link swapped in after the check is not followed by the write either.
  platform::WriteStage stage;
  (void)w.files->writeFile(desktop + "\\dangling", std::vector<std::uint8_t>{1}, stage);
  EXPECT_FALSE(fs::exists(planted));
}

#ifndef _WIN32  // a POSIX resource limit
// Caps the size of any file this process writes, as a full disk does: a write
// past the cap fails with EFBIG halfway through. The cap is process-wide, so it
// is held only around the calls that need it.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);  // the write then fails instead of ending the process
    rlimit cap{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST(FsModule, AWriteThatFailsHalfwayLosesNothing) {
  FsWorld w;
  const std::string desktop = w.desktop;
  const std::string keep = desktop + "\\keep.txt", big = desktop + "\\big.bin", fresh = desktop + "\\fresh.txt";
  w.write(keep, "old contents");
  w.write(big, std::string(128 << 10, 'b'));
  const Json contents(std::vector<int>(128 << 10, 7));
  BridgeHarness::Answer write, copy, create;
  {
    FileSizeCap cap(64 << 10);
    write = w.fsCall({{"cmd", "writeFile"}, {"path", keep}, {"contents", contents}});
    copy = w.fsCall({{"cmd", "copyFile"}, {"source", big}, {"destination", keep}});
    create = w.fsCall({{"cmd", "writeFile"}, {"path", fresh}, {"contents", contents}});
  }
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.value, "File too large (os error 27)");
  EXPECT_FALSE(copy.ok);
  EXPECT_EQ(copy.value, "source: " + big + ", dest: " + keep + ": File too large (os error 27)");
  EXPECT_FALSE(create.ok);
  EXPECT_EQ(create.value, "File too large (os error 27)");
  // The old file is whole, the new one was never there, and nothing was left beside them.
  EXPECT_EQ(w.read(keep), "old contents");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(w.drive.native(desktop))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"keep.txt", "big.bin"}));
}
#endif  // the file size cap is a POSIX resource limit: Windows has none to set

TEST(FsModule, FilesThatMayNotBeReadOrWrittenStayAsTheyAre) {
#ifndef _WIN32
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
#endif
  FsWorld w;
  const std::string desktop = w.desktop;
  const std::string locked = desktop + "\\locked.txt", hidden = desktop + "\\hidden.txt", open = desktop + "\\open.txt";
  w.write(locked, "old");
  w.write(hidden, "h");
  w.write(open, "o");
  fs::permissions(w.drive.native(locked), fs::perms(0444));
  fs::permissions(w.drive.native(hidden), fs::perms(0));
  const std::string denied = TestDrive::osError(OsFailure::Denied);
  struct Case {
    Json message;
    std::string error;
  } cases[] = {
      {{{"cmd", "writeFile"}, {"path", locked}, {"contents", {1}}}, "path: " + locked + ": " + denied},
      {{{"cmd", "copyFile"}, {"source", open}, {"destination", locked}}, "source: " + open + ", dest: " + locked + ": " + denied},
      {{{"cmd", "readTextFile"}, {"path", hidden}}, "path: " + hidden + ": " + denied},
      {{{"cmd", "copyFile"}, {"source", hidden}, {"destination", desktop + "\\x.txt"}},
       "source: " + hidden + ", dest: " + desktop + "\\x.txt: " + denied},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_FALSE(a.ok) << c.message;
    EXPECT_EQ(a.value, c.error) << c.message;
  }
  EXPECT_EQ(w.read(locked), "old");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(w.drive.native(desktop))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"locked.txt", "hidden.txt", "open.txt"}));
}

TEST(FsModule, WritesKeepWhatTheFileIs) {
  FsWorld w;
  const std::string desktop = w.desktop;
  const std::string real = desktop + "\\real.txt", link = desktop + "\\link.txt", hard = desktop + "\\hard.txt";
  w.write(real, "1");
  fs::permissions(w.drive.native(real), fs::perms(0640));
  const fs::perms mode = fs::status(w.drive.native(real)).permissions();  // 0640 where the system has modes
  w.drive.link(w.drive.native(real), w.drive.native(link));
  fs::create_hard_link(w.drive.native(real), w.drive.native(hard));
  // Through a link the file it leads to is written, and the link stays a link;
  // a hard-linked file is written in place, so every name sees the new bytes.
  for (const std::string& path : {link, hard, real}) {
    auto a = w.fsCall({{"cmd", "writeFile"}, {"path", path}, {"contents", {50}}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(w.read(real), "2") << path;
    EXPECT_EQ(w.read(hard), "2") << path;
    w.write(real, "1");
  }
  EXPECT_TRUE(w.drive.isLink(w.drive.native(link)));
  EXPECT_EQ(fs::status(w.drive.native(real)).permissions(), mode);
}

TEST(FsModule, FilesTooLargeForThePageAreRefusedBeforeTheyAreRead) {
  FsWorld w;
  const std::string desktop = w.desktop;
  // Sparse: they take no room on the disk. A byte array is up to four
  // characters a byte ("255,"), so from 512 MiB on the reply would be longer
  // than the engine's longest string; a text up to six ("\u0001").
  struct Case {
    std::string name;
    std::uintmax_t size;
    std::vector<std::string> commands;
  } cases[] = {
      {"half.bin", std::uintmax_t{1} << 29, {"readFile"}},
      {"text.txt", std::uintmax_t{360} << 20, {"readTextFile"}},
      {"huge.bin", std::uintmax_t{64} << 30, {"readFile", "readTextFile"}},
  };
  for (const auto& c : cases) {
    const std::string path = desktop + "\\" + c.name;
    w.drive.sparseFile(w.drive.native(path), c.size);
    for (const auto& cmd : c.commands) {
      auto a = w.fsCall({{"cmd", cmd}, {"path", path}});
      EXPECT_FALSE(a.ok) << cmd << " " << c.name;
      EXPECT_EQ(a.value, "path: " + path + ": the file is too large to send to the page (" + std::to_string(c.size) +
                             " bytes)")
          << cmd << " " << c.name;
    }
  }
  // The module goes on answering.
  auto exists = w.fsCall({{"cmd", "exists"}, {"path", desktop + "\\huge.bin"}});
  EXPECT_TRUE(exists.ok);
  EXPECT_EQ(exists.value, true);
}

TEST(FsModule, HostilePathsStayOutside) {
  using namespace std::string_literals;
  FsWorld w;
  const std::string C = w.C, desktop = w.desktop;
  // "\\.\" before a drive path is its device form: where the system has one
  // (Windows) it names the same file, and is judged and written as that.
  const std::string device = "\\\\.\\" + desktop + "\\x";
  const auto deviceForm = w.files->resolvedForm(device);
  const bool deviceFormIsTheFile = deviceForm && *deviceForm;
  for (std::string p : {desktop + "\\a\0b"s, "\\\\?\\" + desktop + "\\a/b", device, std::string("\\\\server\\share\\x"),
                        std::string(100000, 'a'), C + "\\Temp\\x\\C:\\Users\\Ann\\Desktop\\a.txt"}) {
    auto a = w.fsCall({{"cmd", "writeFile"}, {"path", p}, {"contents", {1}}});
    EXPECT_EQ(a.ok, deviceFormIsTheFile && p == device) << p.substr(0, 60);
  }
  // Nothing was written anywhere outside the desktop.
  for (const auto& e : fs::recursive_directory_iterator(w.drive.root()))
    EXPECT_FALSE(e.is_regular_file() && !(deviceFormIsTheFile && e.path() == w.drive.native(desktop + "\\x")))
        << e.path();
}

}  // namespace
}  // namespace korvel::testing
