// The file-system scope on real files under the test drives.

#include "scope/fs_scope.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "descriptor/descriptor.h"
#include "support/forwarding_file_system.h"
#include "support/test_drive.h"

namespace korvel::scope {
namespace {

namespace fs = std::filesystem;

// A path as a page may spell it: "/" for "\" and lower-case letters.
std::string lowered(std::string path) {
  for (char& ch : path) ch = ch == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return path;
}
// The same with only the drive letter lowered.
std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  path[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  return path;
}

// The system's file system as Windows would present it (names that ignore
// letter case and trailing dots and spaces, Windows' files of its own); only
// the conventions differ.
class CaseBlindFileSystem final : public testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  platform::FileSystemConventions conventions() const override { return platform::windowsConventions(); }
};

struct ScopeWorld {
  testing::TestDrive drive;
  std::unique_ptr<FsScope> scope;
  // `prepare` shapes the drive before the scope is built from it.
  explicit ScopeWorld(const std::function<void(testing::TestDrive&)>& prepare = {}) {
    if (prepare) prepare(drive);
    auto built = FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *drive.knownFolders(), "com.korvel.app",
                                drive.fileSystem());
    EXPECT_TRUE(built) << built.error().text();
    scope = std::move(*built);
  }
  void touch(std::string_view windowsPath) {
    fs::create_directories(drive.native(windowsPath).parent_path());
    std::ofstream(drive.native(windowsPath)) << "x";
  }
};

TEST(FsScope, ConfiguredPatternsCollapseIntoSevenAreasInTwoForms) {
  ScopeWorld w;
  const std::string C = w.drive.c();
  auto patterns = w.scope->allowedPatterns();
  EXPECT_EQ(patterns.size(), 14u);
  EXPECT_NE(std::find(patterns.begin(), patterns.end(), C + "\\Users\\Ann\\Desktop\\*"), patterns.end());
  EXPECT_NE(std::find(patterns.begin(), patterns.end(), "\\\\?\\" + C + "\\Users\\Ann\\Desktop\\*"), patterns.end());
  EXPECT_NE(std::find(patterns.begin(), patterns.end(), C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\logs\\*"),
            patterns.end());
}

// The patterns' second form starts "\\?\": that "?" is part of the prefix,
// not a wildcard, or "\\x\C:\..." (a share on the network host "x") would
// pass, and opening it would send the user's credentials to that host.
TEST(FsScope, ANetworkPathNeverPassesAPatternForALocalFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "judging a path resolves it, and resolving a network path contacts its host";
#endif
  ScopeWorld w;
  const std::string C = w.drive.c();
  for (const std::string host : {"x", "1"}) {
    EXPECT_FALSE(w.scope->isAllowed("\\\\" + host + "\\" + C + "\\Users\\Ann\\Desktop\\a.txt")) << host;
    EXPECT_FALSE(w.scope->isAllowed("\\\\" + host + "\\" + C + "\\Users\\Ann\\Desktop")) << host;
  }
  EXPECT_TRUE(w.scope->isAllowed("\\\\?\\" + C + "\\Users\\Ann\\Desktop\\a.txt"));
}

TEST(FsScope, DirectEntriesOnly) {
  ScopeWorld w;
  const std::string C = w.drive.c();
  const auto conventions = w.drive.fileSystem()->conventions();
  w.touch(C + "\\Users\\Ann\\Desktop\\existing.txt");
  w.touch(C + "\\Users\\Ann\\Desktop\\sub\\deep.txt");
  fs::create_directories(w.drive.native(C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app"));
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {C + "\\Users\\Ann\\Desktop\\a.txt", true},
      {C + "\\Users\\Ann\\Desktop\\existing.txt", true},
      {C + "\\Users\\Ann\\Desktop\\sub", true},
      {C + "\\Users\\Ann\\Desktop\\sub\\a.txt", false},
      {C + "\\Users\\Ann\\Desktop\\sub\\deep.txt", false},
      // The desktop is a direct entry of the profile, which "$HOME/*" allows; the
      // application folder is not, so only its entries are allowed.
      {C + "\\Users\\Ann\\Desktop", true},
      {C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app", false},
      {C + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\settings.json", true},
      // Other programs' settings in the profile are not for pages (see HomeFolderSettings).
      {C + "\\Users\\Ann\\.profile", false},
      {C + "\\Users\\Ann\\Desktop\\.profile", true},
      // Linux names differ by case: this is not the desktop (on Windows it is).
      {lowered(C + "\\Users\\Ann\\Desktop\\") + "A.TXT", !conventions.caseSensitiveNames},
      {C + "\\Users\\Ann\\Desktop\\..\\..\\x.txt", false},
      {C + "\\Temp\\x\\C:\\Users\\Ann\\Desktop\\a.txt", false},
      {C + "\\Users\\Ann\\Documents\\a.txt", false},
      {"\\\\?\\" + C + "\\Users\\Ann\\Desktop\\b.txt", true},
      {"\\\\server\\share\\a.txt", false},
      {"relative.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(w.scope->isAllowed(c.path), c.allowed) << c.path;
}

TEST(FsScope, LinksAreJudgedByTheirTargets) {
  ScopeWorld w;
  const std::string C = w.drive.c();
  fs::create_directories(w.drive.root() / "outside");
  std::ofstream(w.drive.root() / "outside" / "secret.txt") << "s";
  w.drive.link(w.drive.root() / "outside", w.drive.native(C + "\\Users\\Ann\\Desktop\\out"));
  w.drive.link(w.drive.root() / "outside" / "secret.txt", w.drive.native(C + "\\Users\\Ann\\Desktop\\s.txt"));
  w.touch(C + "\\Users\\Ann\\Desktop\\real.txt");
  w.drive.link(w.drive.native(C + "\\Users\\Ann\\Desktop\\real.txt"), w.drive.native(C + "\\Users\\Ann\\Desktop\\in.txt"));
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\out"));
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\out\\secret.txt"));
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\s.txt"));
  EXPECT_TRUE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\in.txt"));
}

TEST(FsScope, LinksThatLeadNowhereAreJudgedByWhereTheyPoint) {
  ScopeWorld w;
  const std::string C = w.drive.c();
  fs::create_directories(w.drive.root() / "outside");
  // A link that leads nowhere yet is judged by where it points: writing through
  // it would create its target.
  w.drive.link(w.drive.root() / "outside" / "planted.txt", w.drive.native(C + "\\Users\\Ann\\Desktop\\dangling"));
  w.drive.link(w.drive.native(C + "\\Users\\Ann\\Desktop\\later.txt"), w.drive.native(C + "\\Users\\Ann\\Desktop\\soon"));
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\dangling"));
  EXPECT_TRUE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\soon"));
  // A link cycle has no readable metadata, so it is tested as written (and
  // any file operation on it fails); the check itself ends.
  w.drive.link(w.drive.native(C + "\\Users\\Ann\\Desktop\\loop"), w.drive.native(C + "\\Users\\Ann\\Desktop\\loop"));
  EXPECT_TRUE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\loop"));
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\loop\\x"));
}

TEST(FsScope, LetterCaseCountsWhereTheFileSystemSaysSo) {
  ScopeWorld system;  // the system's file system: on Linux names differ by case, on Windows not
  const std::string C = system.drive.c();
  const bool caseCounts = system.drive.fileSystem()->conventions().caseSensitiveNames;
  auto blind = FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *system.drive.knownFolders(), "com.korvel.app",
                              std::make_shared<CaseBlindFileSystem>(system.drive.fileSystem()));
  ASSERT_TRUE(blind);
  for (const std::string& path :
       {lowered(C + "\\Users\\Ann\\Desktop\\") + "A.TXT", C + "\\Users\\Ann\\DESKTOP\\a.txt"}) {
    EXPECT_TRUE((*blind)->isAllowed(path)) << path;
    EXPECT_EQ(system.scope->isAllowed(path), !caseCounts) << path;
  }
  EXPECT_TRUE((*blind)->holdsKeptFolder(C + "\\Users\\Ann\\DESKTOP"));
  EXPECT_EQ(system.scope->holdsKeptFolder(C + "\\Users\\Ann\\DESKTOP"), !caseCounts);
}

TEST(FsScope, FoldersThePatternsStartFrom) {
  ScopeWorld w;
  const std::string C = w.drive.c(), D = w.drive.d();
  fs::create_directories(w.drive.root() / "Elsewhere");
  w.drive.link(w.drive.native(C + "\\Users\\Ann\\Desktop"), w.drive.root() / "Elsewhere" / "desk");
  ASSERT_TRUE(w.scope->allowDirectory(D + "\\Work [old]", false));
  ASSERT_TRUE(w.scope->allowDirectory(D + "\\Deep", true));
  ASSERT_TRUE(w.scope->allowFile(D + "\\Picked\\f.txt"));
  struct Case {
    std::string path;
    bool holds;
  } cases[] = {
      {C + "\\Users\\Ann\\Desktop", true},
      {slashed(C + "\\Users\\Ann\\Desktop\\"), true},
      {"\\\\?\\" + C + "\\Users\\Ann\\Desktop", true},
      {C + "\\Users\\Ann\\AppData", true},  // holds the application folders
      {C + "\\Users", true},
      {C + "\\Temp", true},
      {C + "\\Users\\Ann\\Desktop\\sub", false},
      {C + "\\Users\\Ann\\Documents", false},
      {C + "\\Users\\Ann\\Desktops", false},
      // A link to the desktop moves as a link; the desktop stays.
      {C + "\\Elsewhere\\desk", false},
      {D + "\\Work [old]", true},
      {D + "\\Work o", false},
      {D + "\\Deep", true},
      {D + "\\Deep\\x", false},
      // A picked file's folder is held, the file itself is not: it may be renamed.
      {D + "\\Picked", true},
      {D + "\\Picked\\f.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(w.scope->holdsKeptFolder(c.path), c.holds) << c.path;
}

TEST(FsScope, TheEnginesDataFolderStaysInPlaceWhateverThePatterns) {
  // The engine keeps its data in the local application folder named by the
  // identifier; here no pattern starts from it, and a grant covers it whole.
  testing::TestDrive drive;
  auto built = FsScope::build({"$HOME/*"}, {}, *drive.knownFolders(), "com.korvel.app", drive.fileSystem());
  ASSERT_TRUE(built) << built.error().text();
  const std::string local = drive.c() + "\\Users\\Ann\\AppData\\Local";
  ASSERT_TRUE((*built)->allowDirectory(local, true));
  struct Case {
    std::string path;
    bool holds;
  } cases[] = {
      {local + "\\com.korvel.app", true},
      {slashed(local + "\\com.korvel.app\\"), true},
      {drive.c() + "\\Users\\Ann\\AppData", true},
      {local + "\\com.korvel.app\\cache", false},
      {local + "\\com.korvel.app.old", false},
  };
  for (const auto& c : cases) EXPECT_EQ((*built)->holdsKeptFolder(c.path), c.holds) << c.path;
}

// Other programs keep credentials, histories and settings that run commands
// in the home folder's entries whose names begin with "."; Windows' Explorer
// reads the profile's desktop.ini. None is for pages, in any spelling or
// through a link, while what a pattern allows below such a folder stays allowed.
TEST(FsScope, HomeFolderSettings) {
  ScopeWorld system;
  const std::string C = system.drive.c(), home = C + "\\Users\\Ann";
  system.touch(home + "\\.git-credentials");
  system.touch(home + "\\.ssh\\id_rsa");
  system.touch(home + "\\notes.txt");
  system.touch(home + "\\desktop.ini");
  system.drive.link(system.drive.native(home + "\\.git-credentials"), system.drive.native(home + "\\Desktop\\creds.txt"));
  auto windows = FsScope::build({"$HOME/*", "$HOME/.config/com.korvel.app/*"}, {}, *system.drive.knownFolders(),
                                "com.korvel.app", std::make_shared<CaseBlindFileSystem>(system.drive.fileSystem()));
  auto native = FsScope::build({"$HOME/*", "$HOME/.config/com.korvel.app/*"}, {}, *system.drive.knownFolders(),
                              "com.korvel.app", system.drive.fileSystem());
  ASSERT_TRUE(windows && native);
  struct Case {
    std::string path;
    bool onWindows;  // allowed where names are Windows' (else as on the system)
    bool elsewhere;
  } cases[] = {
      {home + "\\.git-credentials", false, false},
      {home + "\\.gitconfig", false, false},
      {home + "\\.netrc", false, false},
      {home + "\\.pgpass", false, false},
      {home + "\\.Xauthority", false, false},
      {home + "\\.bash_history", false, false},
      {home + "\\.npmrc", false, false},
      {home + "\\.gdbinit", false, false},
      {home + "\\.ssh", false, false},
      {home + "\\.ssh\\id_rsa", false, false},
      {home + "\\.", false, false},  // the home folder itself: not a direct entry
      {"\\\\?\\" + home + "\\.gitconfig", false, false},
      {"\\\\?\\" + home + "\\.git-credentials", false, false},
      {home + "\\Desktop\\creds.txt", false, false},  // a link to a secret is judged where it leads
      {slashed(home + "\\.gitconfig"), false, false},
      {home + "\\notes.txt", true, true},
      {home + "\\x.gitconfig", true, true},
      {home + "\\Desktop", true, true},
      // Explorer's settings for the profile folder.
      {home + "\\desktop.ini", false, true},
      {home + "\\DESKTOP.INI", false, true},  // another file where names differ by case
      {home + "\\desktop.ini. ", false, true},
      {"\\\\?\\" + home + "\\desktop.ini.", false, true},
      {"\\\\?\\" + home + "\\Desktop.ini .", false, true},
      {home + "\\Desktop\\desktop.ini", false, false},  // a second level: no pattern here allows it
      // The application's own folders may lie inside one.
      {home + "\\.config\\com.korvel.app\\settings.json", true, true},
      {home + "\\.config", false, false},
      {home + "\\.config\\other", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*windows)->isAllowed(c.path), c.onWindows) << "Windows names: " << c.path;
    EXPECT_EQ((*native)->isAllowed(c.path), system.drive.fileSystem()->conventions().caseSensitiveNames ? c.elsewhere : c.onWindows)
        << c.path;
  }
}

// Windows' Explorer acts on shortcuts, shell command files, folder settings,
// libraries and search connectors as soon as it shows their folder: none is
// ever made for a page there, in any spelling the system opens as one.
TEST(FsScope, FilesTheShellActsOnWhenShown) {
  ScopeWorld system;
  const std::string desktop = system.drive.c() + "\\Users\\Ann\\Desktop";
  system.touch(desktop + "\\x.url");
  system.drive.link(system.drive.native(desktop + "\\x.url"), system.drive.native(desktop + "\\a.txt"));
  auto windows = FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *system.drive.knownFolders(), "com.korvel.app",
                                std::make_shared<CaseBlindFileSystem>(system.drive.fileSystem()));
  ASSERT_TRUE(windows);
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {
      {"x.url", true},           {"X.URL", true},           {"x.url.", true},          {"x.url . ", true},
      {"x.lnk", true},           {"x.LNK", true},           {"x.scf", true},           {"desktop.ini", true},
      {"Desktop.INI", true},     {"x.library-ms", true},    {"x.searchConnector-ms", true},
      {"X.SEARCHCONNECTOR-MS", true},
      {"a.txt", true},  // a link to a shortcut: writing it writes the shortcut
      {"x.url.txt", false},      {"x.urlx", false},         {"url", false},            {"desktop.ini.bak", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*windows)->namesFolderViewFile(desktop + "\\" + c.name), c.refused) << c.name;
    EXPECT_EQ((*windows)->namesFolderViewFile("\\\\?\\" + desktop + "\\" + c.name), c.refused) << c.name;
    // Elsewhere no file manager acts on a file it shows.
    if (system.drive.fileSystem()->conventions().folderViewFiles.empty()) {
      EXPECT_FALSE(system.scope->namesFolderViewFile(desktop + "\\" + c.name)) << c.name;
    }
  }
}

TEST(FsScope, PathsNotThereYetAreJudgedByTheirExistingParent) {
  ScopeWorld w;
  const std::string C = w.drive.c(), D = w.drive.d();
  fs::create_directories(w.drive.root() / "outside");
  fs::create_directories(w.drive.native(D + "\\Work\\real"));
  w.drive.link(w.drive.root() / "outside", w.drive.native(D + "\\Work\\sub"));
  ASSERT_TRUE(w.scope->allowDirectory(D + "\\Work", true));
  EXPECT_FALSE(w.scope->isAllowed(D + "\\Work\\sub\\new.txt"));  // would be created outside
  EXPECT_TRUE(w.scope->isAllowed(D + "\\Work\\real\\new.txt"));
  EXPECT_TRUE(w.scope->isAllowed(D + "\\Work\\missing\\new.txt"));
  EXPECT_FALSE(w.scope->isAllowed(D + "\\Work\\missing\\..\\..\\x.txt"));

  // A known folder that is itself a link: files in it, there already or not yet,
  // are found in its target and allowed there.
  ScopeWorld linked([](testing::TestDrive& d) {
    fs::remove(d.native(d.c() + "\\Users\\Ann\\Desktop"));
    fs::create_directories(d.root() / "Elsewhere" / "Desk");
    d.link(d.root() / "Elsewhere" / "Desk", d.native(d.c() + "\\Users\\Ann\\Desktop"));
  });
  const std::string linkedC = linked.drive.c();
  linked.touch(linkedC + "\\Users\\Ann\\Desktop\\there.txt");
  EXPECT_TRUE(linked.scope->isAllowed(linkedC + "\\Users\\Ann\\Desktop\\there.txt"));
  EXPECT_TRUE(linked.scope->isAllowed(linkedC + "\\Users\\Ann\\Desktop\\new.txt"));
  EXPECT_FALSE(linked.scope->isAllowed(linkedC + "\\Users\\Ann\\Desktop\\sub\\new.txt"));
}

TEST(FsScope, ShellStartUpFilesAreForbiddenEvenThroughALink) {
  // A start-up file kept elsewhere and linked into place is guarded where it lives.
  ScopeWorld w([](testing::TestDrive& d) {
    std::ofstream(d.native(d.c() + "\\Users\\Ann\\Desktop\\bashrc.txt")) << "x";
    d.link(d.native(d.c() + "\\Users\\Ann\\Desktop\\bashrc.txt"), d.native(d.c() + "\\Users\\Ann\\.bashrc"));
  });
  const std::string C = w.drive.c();
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\.bashrc"));
  EXPECT_FALSE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\bashrc.txt"));
  EXPECT_TRUE(w.scope->isAllowed(C + "\\Users\\Ann\\Desktop\\other.txt"));
}

TEST(FsScope, AllowDirectoryAndFile) {
  for (bool recursive : {false, true}) {
    ScopeWorld w;
    const std::string D = w.drive.d();
    fs::create_directories(w.drive.native(D + "\\Work [old]"));
    ASSERT_TRUE(w.scope->allowDirectory(D + "\\Work [old]", recursive));
    EXPECT_TRUE(w.scope->isAllowed(D + "\\Work [old]"));
    EXPECT_TRUE(w.scope->isAllowed(D + "\\Work [old]\\a.txt"));
    EXPECT_EQ(w.scope->isAllowed(D + "\\Work [old]\\x\\a.txt"), recursive);
    EXPECT_EQ(w.scope->isAllowed(D + "\\Work [old]\\x\\y\\a.txt"), recursive);
    EXPECT_FALSE(w.scope->isAllowed(D + "\\Work o\\a.txt"));
  }
  ScopeWorld w;
  const std::string D = w.drive.d();
  ASSERT_TRUE(w.scope->allowFile(D + "\\f.txt"));
  EXPECT_TRUE(w.scope->isAllowed(D + "\\f.txt"));
  EXPECT_FALSE(w.scope->isAllowed(D + "\\f.txt.bak"));
  w.touch(D + "\\f.txt");  // once it exists it is tested in its canonical form, which was added too
  EXPECT_TRUE(w.scope->isAllowed(D + "\\f.txt"));
}

TEST(FsScope, PatternErrorsAndUnknownFolders) {
  testing::TestDrive drive;
  const std::string C = drive.c();
  auto fsys = drive.fileSystem();
  auto bad = FsScope::build({"$DESKTOP/***"}, {}, *drive.knownFolders(), "id", fsys);
  ASSERT_FALSE(bad);
  // The error is placed in the pattern as the desktop's path expands it.
  EXPECT_EQ(bad.error().text(), "invalid glob pattern: Pattern syntax error near position " +
                                    std::to_string((C + "\\Users\\Ann\\Desktop\\").size()) +
                                    ": wildcards are either regular `*` or recursive `**`");
  auto skipped = FsScope::build({"$FONT/*", "$RUNTIME/*"}, {}, *drive.knownFolders(), "id", fsys);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE((*skipped)->allowedPatterns().empty());
  auto denied = FsScope::build({"$DESKTOP/*"}, {"$DESKTOP/secret*"}, *drive.knownFolders(), "id", fsys);
  ASSERT_TRUE(denied);
  EXPECT_TRUE((*denied)->isAllowed(C + "\\Users\\Ann\\Desktop\\a"));
  EXPECT_FALSE((*denied)->isAllowed(C + "\\Users\\Ann\\Desktop\\secret.txt"));
}

}  // namespace
}  // namespace korvel::scope
