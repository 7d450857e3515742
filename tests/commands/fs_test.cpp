// The "Fs" module through the bridge, on real files under a mapped test drive.

#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "platform/linux/file_system_linux.h"
#include "support/bridge_harness.h"
#include "support/test_drive.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;

struct FsWorld {
  TestDrive drive;
  std::shared_ptr<platform::linux_backend::LinuxFileSystem> files =
      std::make_shared<platform::linux_backend::LinuxFileSystem>(drive.driveMap());
  std::shared_ptr<scope::FsScope> scope = [this] {
    auto s = scope::FsScope::build(app::buildDescriptor()->fsScope, {}, *drive.knownFolders(), "com.korvel.app", files);
    return std::shared_ptr<scope::FsScope>(std::move(*s));
  }();
  BridgeHarness h{*app::buildDescriptor(), "https://app.korvel.com/login", services()};

  commands::ModuleServices services() {
    commands::ModuleServices s;
    s.knownFolders = drive.knownFolders();
    s.fsScope = scope;
    s.fileSystem = files;
    return s;
  }
  BridgeHarness::Answer fsCall(Json message) { return h.answer("Fs", message); }
  void write(std::string_view windowsPath, std::string_view text) {
    fs::create_directories(drive.posix(windowsPath).parent_path());
    std::ofstream(drive.posix(windowsPath), std::ios::binary) << text;
  }
  std::string read(std::string_view windowsPath) {
    std::ifstream in(drive.posix(windowsPath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

const std::string kDesktop = "C:\\Users\\Ann\\Desktop";
const std::string kAppData = "C:\\Users\\Ann\\AppData\\Roaming\\com.korvel.app";
std::string notAllowed(const std::string& p) { return "path not allowed on the configured scope: " + p; }

TEST(FsModule, ReadsAndWritesInsideTheScope) {
  FsWorld w;
  w.write(kAppData + "\\notes.txt", "hello \xE2\x9C\x93");
  w.write(kDesktop + "\\bin.dat", std::string("\x00\xFF\x10", 3));
  w.write(kDesktop + "\\bad.txt", "\xC3\x28");
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      {{{"cmd", "readTextFile"}, {"path", "notes.txt"}, {"options", {{"dir", 22}}}}, true, "hello \xE2\x9C\x93"},
      {{{"cmd", "readTextFile"}, {"path", "notes.txt"}}, false, notAllowed("notes.txt")},
      {{{"cmd", "readFile"}, {"path", kDesktop + "\\bin.dat"}}, true, {0, 255, 16}},
      {{{"cmd", "readTextFile"}, {"path", kDesktop + "\\bad.txt"}}, false,
       "path: " + kDesktop + "\\bad.txt: stream did not contain valid UTF-8"},
      {{{"cmd", "readTextFile"}, {"path", kDesktop + "\\none.txt"}}, false,
       "path: " + kDesktop + "\\none.txt: No such file or directory (os error 2)"},
      {{{"cmd", "writeFile"}, {"path", "a/b.txt"}, {"contents", {104, 105}}, {"options", {{"dir", 6}}}}, false,
       notAllowed(kDesktop + "\\a/b.txt")},
      {{{"cmd", "writeFile"}, {"path", "b.txt"}, {"contents", {104, 105}}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "writeFile"}, {"path", "c.txt"}, {"contents", {256}}, {"options", {{"dir", 6}}}}, false,
       "invalid value: integer `256`, expected u8"},
      {{{"cmd", "exists"}, {"path", kDesktop + "\\b.txt"}}, true, true},
      {{{"cmd", "exists"}, {"path", kDesktop + "\\missing.txt"}}, true, false},
      {{{"cmd", "exists"}, {"path", "C:\\Windows\\win.ini"}}, false, notAllowed("C:\\Windows\\win.ini")},
      {{{"cmd", "removeFile"}, {"path", "../x"}}, false, "cannot traverse directory, rewrite the path without the use of `../`"},
      {{{"cmd", "removeFile"}, {"path", "C:\\Users\\Ann\\Desktop\\a\\..\\b.txt"}}, false,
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
  EXPECT_EQ(w.read(kDesktop + "\\b.txt"), "hi");
}

TEST(FsModule, FoldersCopiesAndRenames) {
  FsWorld w;
  w.write(kDesktop + "\\sub\\one.txt", "1");
  w.write("C:\\outside\\secret.txt", "s");
  struct Case {
    Json message;
    bool ok;
    Json value;
  } cases[] = {
      // The folder itself is outside "$APPDATA/*" (the desktop, a direct entry of
      // the profile, is inside "$HOME/*").
      {{{"cmd", "readDir"}, {"path", ""}, {"options", {{"dir", 22}}}}, false, notAllowed(kAppData + "\\")},
      {{{"cmd", "readDir"}, {"path", "sub"}, {"options", {{"dir", 6}}}}, true,
       Json::array({{{"path", kDesktop + "\\sub\\one.txt"}, {"name", "one.txt"}}})},
      {{{"cmd", "copyFile"}, {"source", "C:\\outside\\secret.txt"}, {"destination", kDesktop + "\\s.txt"}}, false,
       notAllowed("C:\\outside\\secret.txt")},
      {{{"cmd", "copyFile"}, {"source", "secret.txt"}, {"destination", "s.txt"}, {"options", {{"dir", 6}}}}, false,
       "source: " + kDesktop + "\\secret.txt, dest: " + kDesktop + "\\s.txt: No such file or directory (os error 2)"},
      {{{"cmd", "createDir"}, {"path", "sub"}, {"options", {{"dir", 6}}}}, false,
       "path: " + kDesktop + "\\sub (non recursive): File exists (os error 17)"},
      {{{"cmd", "createDir"}, {"path", "sub"}, {"options", {{"dir", 6}, {"recursive", true}}}}, true, nullptr},
      {{{"cmd", "createDir"}, {"path", "new"}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "renameFile"}, {"oldPath", "new"}, {"newPath", "renamed"}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "removeDir"}, {"path", "renamed"}, {"options", {{"dir", 6}}}}, true, nullptr},
      {{{"cmd", "removeDir"}, {"path", "sub"}, {"options", {{"dir", 6}}}}, false,
       "path: " + kDesktop + "\\sub (non recursive): Directory not empty (os error 39)"},
      {{{"cmd", "removeDir"}, {"path", "sub"}, {"options", {{"dir", 6}, {"recursive", true}}}}, true, nullptr},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  EXPECT_FALSE(fs::exists(w.drive.posix(kDesktop + "\\sub")));
}

TEST(FsModule, ShellStartUpFilesStayOutOfReach) {
  FsWorld w;
  w.write("C:\\Users\\Ann\\.profile", "PATH=$PATH\n");
  w.write("C:\\Users\\Ann\\notes.txt", "n");
  for (const char* name : {".bashrc", ".profile", ".bash_profile", ".bash_login", ".bash_logout", ".zshenv", ".zprofile",
                           ".zshrc", ".zlogin", ".zlogout"}) {
    const std::string path = std::string("C:\\Users\\Ann\\") + name;
    for (Json message : {Json{{"cmd", "writeFile"}, {"path", name}, {"contents", {35}}, {"options", {{"dir", 11}}}},
                         Json{{"cmd", "renameFile"}, {"oldPath", "notes.txt"}, {"newPath", name}, {"options", {{"dir", 11}}}},
                         Json{{"cmd", "copyFile"}, {"source", "notes.txt"}, {"destination", name}, {"options", {{"dir", 11}}}}}) {
      auto a = w.fsCall(message);
      EXPECT_FALSE(a.ok) << message;
      EXPECT_EQ(a.value, notAllowed(path)) << message;
    }
  }
  EXPECT_EQ(w.read("C:\\Users\\Ann\\.profile"), "PATH=$PATH\n");
  EXPECT_EQ(w.read("C:\\Users\\Ann\\notes.txt"), "n");
  EXPECT_FALSE(fs::exists(w.drive.posix("C:\\Users\\Ann\\.bashrc")));
}

TEST(FsModule, FoldersThePatternsStartFromStayInPlace) {
  FsWorld w;
  w.write("C:\\Users\\Ann\\.ssh\\id_rsa", "key");
  fs::create_directories(w.drive.posix("C:\\Users\\Ann\\Documents\\old"));
  const std::string home = "C:\\Users\\Ann";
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
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Desktop"}, {"newPath", "Desktop2"}}), false, notAllowed(kDesktop)},
      {inHome({{"cmd", "renameFile"}, {"oldPath", ".ssh"}, {"newPath", "Desktop"}}), false, notAllowed(kDesktop)},
      {{{"cmd", "renameFile"}, {"oldPath", "\\\\?\\" + home + "\\AppData\\"}, {"newPath", home + "\\x"}}, false,
       notAllowed("\\\\?\\" + home + "\\AppData\\")},
      // A recursive removal would wipe the application folders below it.
      {inHome({{"cmd", "removeDir"}, {"path", "AppData"}, {"options", {{"recursive", true}}}}), false,
       notAllowed(home + "\\AppData")},
      {inHome({{"cmd", "removeDir"}, {"path", "Desktop"}, {"options", {{"recursive", true}}}}), false, notAllowed(kDesktop)},
      // Names differ by case on Linux: "desktop" is another folder, and the
      // desktop's patterns do not reach into it.
      {inHome({{"cmd", "renameFile"}, {"oldPath", ".ssh"}, {"newPath", "desktop"}}), true, nullptr},
      {{{"cmd", "readTextFile"}, {"path", home + "\\desktop\\id_rsa"}}, false, notAllowed(home + "\\desktop\\id_rsa")},
      // Other folders move and go as before.
      {inHome({{"cmd", "renameFile"}, {"oldPath", "Documents"}, {"newPath", "Docs"}}), true, nullptr},
      {inHome({{"cmd", "removeDir"}, {"path", "Docs"}, {"options", {{"recursive", true}}}}), true, nullptr},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  EXPECT_TRUE(fs::is_directory(w.drive.posix(kDesktop)));
  EXPECT_TRUE(fs::is_directory(w.drive.posix(kAppData).parent_path()));
  EXPECT_FALSE(fs::exists(w.drive.posix(home + "\\Docs")));
}

TEST(FsModule, CopyingAFileOntoItselfLeavesItIntact) {
  FsWorld w;
  const std::string file = kDesktop + "\\a.txt";
  w.write(file, "precious");
  fs::create_hard_link(w.drive.posix(file), w.drive.posix(kDesktop + "\\hard.txt"));
  fs::create_symlink(w.drive.posix(file), w.drive.posix(kDesktop + "\\soft.txt"));
  fs::create_directory_symlink(w.drive.posix(kDesktop), w.drive.posix(kDesktop + "\\here"));
  for (const std::string& destination : {file, kDesktop + "\\.\\a.txt", "\\\\?\\" + file, std::string("c:/Users/Ann/Desktop/a.txt"),
                                         kDesktop + "\\hard.txt", kDesktop + "\\soft.txt", kDesktop + "\\here\\a.txt"}) {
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
  w.write(kDesktop + "\\tree\\a.txt", "a");
  w.write(kDesktop + "\\tree\\deep\\er\\b.txt", "b");
  w.write("C:\\outside\\secret.txt", "s");
  fs::create_directory_symlink(w.drive.root() / "outside", w.drive.posix(kDesktop + "\\tree\\out"));
  auto a = w.fsCall({{"cmd", "readDir"}, {"path", "tree"}, {"options", {{"dir", 6}, {"recursive", true}}}});
  ASSERT_TRUE(a.ok) << a.value;
  // Everything below the listed folder is listed, files the scope would refuse included;
  // the link leading outside is not followed.
  std::map<std::string, Json> byName;
  for (const auto& e : a.value) byName[e["name"]] = e;
  EXPECT_FALSE(byName["a.txt"].contains("children"));
  EXPECT_EQ(byName["deep"]["children"][0]["children"][0]["path"], kDesktop + "\\tree\\deep\\er\\b.txt");
  EXPECT_EQ(byName["out"]["children"], Json::array());

  // A link back to an allowed parent ends in an error instead of a loop.
  ASSERT_TRUE(w.scope->allowDirectory("C:\\cycle", true));
  fs::create_directories(w.drive.posix("C:\\cycle\\x"));
  fs::create_directory_symlink(w.drive.posix("C:\\cycle"), w.drive.posix("C:\\cycle\\x\\back"));
  auto cycle = w.fsCall({{"cmd", "readDir"}, {"path", "C:\\cycle"}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(cycle.ok);
  EXPECT_EQ(cycle.value, "path: C:\\cycle: path: C:\\cycle\\x\\back: the folder leads back to one of its own parents through a link");
}

TEST(FsModule, ListingShowsOnlyNamesThePathSyntaxCanHold) {
  FsWorld w;
  w.write("C:\\outside\\secret.txt", "s");
  // On Linux a name may hold "\"; joined into a path it would read as four
  // levels up, and the listing would descend into a folder outside the tree.
  fs::create_directories(w.drive.posix(kDesktop + "\\tree") / "..\\..\\..\\..\\outside");
  // A name that looks like a drive is still one name inside its folder.
  w.write(kDesktop + "\\tree\\C:\\in.txt", "i");
  for (bool recursive : {false, true}) {
    auto a = w.fsCall({{"cmd", "readDir"}, {"path", "tree"}, {"options", {{"dir", 6}, {"recursive", recursive}}}});
    ASSERT_TRUE(a.ok) << a.value;
    Json children = recursive ? Json::array({{{"path", kDesktop + "\\tree\\C:\\in.txt"}, {"name", "in.txt"}}})
                              : Json::array();
    EXPECT_EQ(a.value, Json::array({{{"path", kDesktop + "\\tree\\C:"}, {"name", "C:"}, {"children", children}}}));
  }
}

TEST(FsModule, WritesDoNotFollowALinkOutOfTheScope) {
  FsWorld w;
  fs::create_directories(w.drive.root() / "outside");
  const fs::path planted = w.drive.root() / "outside" / "planted.txt";
  fs::create_symlink(planted, w.drive.posix(kDesktop + "\\dangling"));
  auto a = w.fsCall({{"cmd", "writeFile"}, {"path", kDesktop + "\\dangling"}, {"contents", {1}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, notAllowed(kDesktop + "\\dangling"));
  // A link swapped in after the check is not followed by the write either.
  platform::WriteStage stage;
  (void)w.files->writeFile(kDesktop + "\\dangling", std::vector<std::uint8_t>{1}, stage);
  EXPECT_FALSE(fs::exists(planted));
}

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
  const std::string keep = kDesktop + "\\keep.txt", big = kDesktop + "\\big.bin", fresh = kDesktop + "\\fresh.txt";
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
  for (const auto& e : fs::directory_iterator(w.drive.posix(kDesktop))) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"keep.txt", "big.bin"}));
}

TEST(FsModule, FilesThatMayNotBeReadOrWrittenStayAsTheyAre) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  FsWorld w;
  const std::string locked = kDesktop + "\\locked.txt", hidden = kDesktop + "\\hidden.txt", open = kDesktop + "\\open.txt";
  w.write(locked, "old");
  w.write(hidden, "h");
  w.write(open, "o");
  fs::permissions(w.drive.posix(locked), fs::perms(0444));
  fs::permissions(w.drive.posix(hidden), fs::perms(0));
  const std::string denied = "Permission denied (os error 13)";
  struct Case {
    Json message;
    std::string error;
  } cases[] = {
      {{{"cmd", "writeFile"}, {"path", locked}, {"contents", {1}}}, "path: " + locked + ": " + denied},
      {{{"cmd", "copyFile"}, {"source", open}, {"destination", locked}}, "source: " + open + ", dest: " + locked + ": " + denied},
      {{{"cmd", "readTextFile"}, {"path", hidden}}, "path: " + hidden + ": " + denied},
      {{{"cmd", "copyFile"}, {"source", hidden}, {"destination", kDesktop + "\\x.txt"}},
       "source: " + hidden + ", dest: " + kDesktop + "\\x.txt: " + denied},
  };
  for (const auto& c : cases) {
    auto a = w.fsCall(c.message);
    EXPECT_FALSE(a.ok) << c.message;
    EXPECT_EQ(a.value, c.error) << c.message;
  }
  EXPECT_EQ(w.read(locked), "old");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(w.drive.posix(kDesktop))) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"locked.txt", "hidden.txt", "open.txt"}));
}

TEST(FsModule, WritesKeepWhatTheFileIs) {
  FsWorld w;
  const std::string real = kDesktop + "\\real.txt", link = kDesktop + "\\link.txt", hard = kDesktop + "\\hard.txt";
  w.write(real, "1");
  fs::permissions(w.drive.posix(real), fs::perms(0640));
  fs::create_symlink(w.drive.posix(real), w.drive.posix(link));
  fs::create_hard_link(w.drive.posix(real), w.drive.posix(hard));
  // Through a link the file it leads to is written, and the link stays a link;
  // a hard-linked file is written in place, so every name sees the new bytes.
  for (const std::string& path : {link, hard, real}) {
    auto a = w.fsCall({{"cmd", "writeFile"}, {"path", path}, {"contents", {50}}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(w.read(real), "2") << path;
    EXPECT_EQ(w.read(hard), "2") << path;
    w.write(real, "1");
  }
  EXPECT_TRUE(fs::is_symlink(w.drive.posix(link)));
  EXPECT_EQ(fs::status(w.drive.posix(real)).permissions(), fs::perms(0640));
}

TEST(FsModule, HostilePathsStayOutside) {
  using namespace std::string_literals;
  FsWorld w;
  for (std::string p : {"C:\\Users\\Ann\\Desktop\\a\0b"s, std::string("\\\\?\\C:\\Users\\Ann\\Desktop\\a/b"),
                        std::string("\\\\.\\C:\\Users\\Ann\\Desktop\\x"), std::string("\\\\server\\share\\x"),
                        std::string(100000, 'a'), std::string("C:\\Temp\\x\\C:\\Users\\Ann\\Desktop\\a.txt")}) {
    auto a = w.fsCall({{"cmd", "writeFile"}, {"path", p}, {"contents", {1}}});
    EXPECT_FALSE(a.ok) << p.substr(0, 60);
  }
  // Nothing was written anywhere outside the desktop.
  for (const auto& e : fs::recursive_directory_iterator(w.drive.root()))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
}

}  // namespace
}  // namespace korvel::testing
