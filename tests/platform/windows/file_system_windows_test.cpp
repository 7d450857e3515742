// The Windows file system backend on the real file system (under Wine: the
// prefix's drive C:), and the file scope judging real files through it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/random.h"
#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/win_text.h"
#include "scope/fs_scope.h"

namespace korvel::platform::windows_backend {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

template <class T>
base::Result<void> withoutValue(const base::Result<T>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

bool runningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string codeOf(const base::Error& e) {
  std::string text = e.text();
  auto at = text.rfind(" (os error ");
  return at == std::string::npos ? "no code: " + text : text.substr(at + 11, text.size() - at - 12);
}

// A fresh folder in the temporary folder, removed with the object.
struct TempFolder {
  WindowsFileSystem files;
  std::string path;
  TempFolder() {
    path = *systemTempPath() + "korvel-test-" + std::to_string(randomU64() % 1000000000000ull);
    EXPECT_TRUE(files.createDirectory(path, false));
  }
  ~TempFolder() { (void)files.removeDirectory(path, true); }
  std::string operator/(std::string_view name) const { return path + "\\" + std::string(name); }
  void write(const std::string& p, std::string_view text) const {
    WriteStage stage;
    auto ok = files.writeFile(p, bytes(text), stage);
    ASSERT_TRUE(ok) << p << ": " << ok.error().text();
  }
  std::string read(const std::string& p) const {
    auto r = files.readFile(p);
    if (!r) return "error " + codeOf(r.error());
    return {r->begin(), r->end()};
  }
};

TEST(WindowsFileSystem, WritesReadsReplacesAndRenames) {
  TempFolder t;
  const std::string name = t / "n\xC3\xA4me \xE2\x9C\x93.txt";  // non-ASCII names go through wide calls
  t.write(name, "first");
  EXPECT_EQ(t.read(name), "first");
  t.write(name, "second, longer");
  EXPECT_EQ(t.read(name), "second, longer");
  t.write(name, "");
  EXPECT_EQ(t.read(name), "");
  EXPECT_TRUE(t.files.isFile(name));
  EXPECT_TRUE(t.files.exists(t.path));
  EXPECT_FALSE(t.files.isFile(t.path));

  t.write(t / "other.txt", "other");
  ASSERT_TRUE(t.files.rename(t / "other.txt", name)) << "replaces the destination";
  EXPECT_EQ(t.read(name), "other");
  EXPECT_FALSE(t.files.exists(t / "other.txt"));
  // "/" separates as "\" does.
  t.write(t.path + "/slash.txt", "s");
  EXPECT_EQ(t.read(t / "slash.txt"), "s");

  // Nothing is left beside the files written.
  auto listed = t.files.listDirectory(t.path);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

TEST(WindowsFileSystem, FailuresCarryTheSystemsCodes) {
  TempFolder t;
  struct Case {
    std::string what, code;
    base::Result<void> result;
  };
  WriteStage stage;
  t.write(t / "file.txt", "x");
  ASSERT_TRUE(t.files.createDirectory(t / "full", false));
  t.write(t / "full\\inside.txt", "x");
  Case cases[] = {
      {"read a missing file", "2", withoutValue(t.files.readFile(t / "missing.txt"))},
      {"read in a missing folder", "3", withoutValue(t.files.readFile(t / "none\\missing.txt"))},
      {"read a folder", "5", withoutValue(t.files.readFile(t.path))},
      {"write into a missing folder", "3", t.files.writeFile(t / "none\\a.txt", bytes("a"), stage)},
      {"list a missing folder", "3", withoutValue(t.files.listDirectory(t / "none"))},
      {"create an existing folder", "183", t.files.createDirectory(t / "full", false)},
      {"remove a folder that is not empty", "145", t.files.removeDirectory(t / "full", false)},
      {"remove a missing file", "2", t.files.removeFile(t / "missing.txt")},
      {"rename a missing file", "2", t.files.rename(t / "missing.txt", t / "b.txt")},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(codeOf(c.result.error()), c.code) << c.what << ": " << c.result.error().text();
  }
  EXPECT_EQ(t.read(t / "file.txt"), "x");
}

TEST(WindowsFileSystem, FoldersListCopyAndRemove) {
  TempFolder t;
  ASSERT_TRUE(t.files.createDirectory(t / "a\\b\\c", true));
  ASSERT_TRUE(t.files.createDirectory(t / "a\\b", true)) << "an existing folder is fine";
  t.write(t / "a\\one.txt", "1");
  t.write(t / "a\\b\\two.txt", "22");
  auto listed = t.files.listDirectory(t / "a");
  ASSERT_TRUE(listed);
  std::sort(listed->begin(), listed->end(), [](auto& x, auto& y) { return x.name < y.name; });
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "b");
  EXPECT_TRUE((*listed)[0].isDirectory);
  EXPECT_EQ((*listed)[1].name, "one.txt");
  EXPECT_FALSE((*listed)[1].isDirectory);
  EXPECT_FALSE((*listed)[1].isLink);

  ASSERT_TRUE(t.files.copyFile(t / "a\\b\\two.txt", t / "a\\copy.txt"));
  EXPECT_EQ(t.read(t / "a\\copy.txt"), "22");
  ASSERT_TRUE(t.files.copyFile(t / "a\\one.txt", t / "a\\copy.txt")) << "over an existing file";
  EXPECT_EQ(t.read(t / "a\\copy.txt"), "1");
  auto same = t.files.copyFile(t / "a\\one.txt", t.path + "/a/./b/../ONE.TXT");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text(), kSameFile);
  EXPECT_EQ(t.read(t / "a\\one.txt"), "1");

  ASSERT_TRUE(t.files.removeFile(t / "a\\copy.txt"));
  ASSERT_TRUE(t.files.removeDirectory(t / "a", true));
  EXPECT_FALSE(t.files.exists(t / "a"));
}

TEST(WindowsFileSystem, PathsLongerThanTheClassicLimit) {
  TempFolder t;
  std::string deep = t.path;
  for (int i = 0; i < 6; ++i) deep += "\\" + std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(t.files.createDirectory(deep, true));
  t.write(deep + "\\file.txt", "deep");
  EXPECT_EQ(t.read(deep + "\\file.txt"), "deep");
  auto listed = t.files.listDirectory(deep);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Wine's final path names stop at the classic limit; Windows' do not.
  if (!runningUnderWine()) {
    auto form = t.files.resolvedForm(deep + "\\file.txt");
    ASSERT_TRUE(form && *form);
    EXPECT_TRUE((*form)->starts_with("\\\\?\\")) << **form;
    EXPECT_TRUE((*form)->ends_with("\\file.txt")) << **form;
  }
  ASSERT_TRUE(t.files.removeDirectory(t.path + "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true));
}

TEST(WindowsFileSystem, ResolvedForms) {
  TempFolder t;
  t.write(t / "file.txt", "x");
  auto canonical = t.files.resolvedForm(t.path);
  ASSERT_TRUE(canonical && *canonical);
  const std::string base = **canonical;
  EXPECT_TRUE(base.starts_with("\\\\?\\") && base[5] == ':') << base;

  struct Case {
    std::string path;
    std::optional<std::string> form;  // nullopt: no place on this system
  } cases[] = {
      {t / "file.txt", base + "\\file.txt"},
      {t.path + "/sub/../FILE.TXT", base + "\\file.txt"},
      {t / "new\\deeper.txt", base + "\\new\\deeper.txt"},
      {"\\\\?\\" + t.path.substr(0) + "\\file.txt", base + "\\file.txt"},
      {"relative\\file.txt", std::nullopt},
      {"\\rooted\\file.txt", std::nullopt},
      {"\\\\server\\share\\file.txt", std::nullopt},
      {"\\\\.\\" + t.path + "\\file.txt", base + "\\file.txt"},
      {"\\\\?\\UNC\\server\\share\\file.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto form = t.files.resolvedForm(c.path);
    if (!c.form) {
      EXPECT_FALSE(form) << c.path;
      continue;
    }
    ASSERT_TRUE(form && *form) << c.path << (form ? ": " + form->error().text() : "");
    EXPECT_EQ(**form, *c.form) << c.path;
  }
  // The "\\?\" form is taken as it is: ".." there is a name no file can have.
  auto dots = t.files.resolvedForm("\\\\?\\" + t.path + "\\sub\\..\\file.txt");
  ASSERT_TRUE(dots);
  EXPECT_FALSE(*dots);
}

// The file scope over the real file system: an allowed folder, a forbidden
// file in it, and every other spelling that could reach them.
struct ScopeWorld {
  TempFolder t;
  std::string allowed = t / "allowed";
  std::string outside = t / "outside";
  std::unique_ptr<scope::FsScope> scope;
  ScopeWorld() {
    EXPECT_TRUE(t.files.createDirectory(allowed, false));
    EXPECT_TRUE(t.files.createDirectory(outside, false));
    t.write(allowed + "\\open.txt", "o");
    t.write(allowed + "\\a-long-secret-name.txt", "s");
    t.write(outside + "\\private.txt", "p");
    auto built = scope::FsScope::build({allowed + "\\**"}, {allowed + "\\a-long-secret-name.txt"},
                                       WindowsKnownFolders(), "com.korvel.app",
                                       std::make_shared<WindowsFileSystem>());
    EXPECT_TRUE(built) << built.error().text();
    scope = std::move(*built);
  }
};

std::wstring shortPathOf(const std::string& path) {
  auto wide = *toWide(path);
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = GetShortPathNameW(wide.c_str(), out.data(), MAX_PATH);
  out.resize(n);
  return out;
}

TEST(WindowsFsScope, RefusesEveryOtherSpellingOfAPath) {
  ScopeWorld w;
  EXPECT_TRUE(w.scope->isAllowed(w.allowed + "\\open.txt"));
  EXPECT_TRUE(w.scope->isAllowed(w.allowed + "\\new.txt"));
  EXPECT_TRUE(w.scope->isAllowed(w.allowed + "/OPEN.TXT")) << "names do not differ by case";
  EXPECT_FALSE(w.scope->isAllowed(w.allowed + "\\a-long-secret-name.txt"));
  EXPECT_FALSE(w.scope->isAllowed(w.outside + "\\private.txt"));

  // The device form of a drive path names the same file, normalised as the system does.
  EXPECT_TRUE(w.scope->isAllowed("\\\\.\\" + w.allowed + "\\open.txt"));

  const std::string drive = w.allowed.substr(0, 2);
  const std::string afterDrive = w.allowed.substr(2);
  for (const std::string& path : {
           "\\\\?\\" + w.allowed + "\\..\\outside\\private.txt",
           "\\\\?\\" + w.allowed + "\\.\\open.txt",
           "\\\\.\\" + w.allowed + "\\..\\outside\\private.txt",
           "\\\\.\\" + w.allowed + "\\..\\allowed\\a-long-secret-name.txt",
           "\\\\localhost\\" + drive.substr(0, 1) + "$" + afterDrive + "\\..\\outside\\private.txt",
           "\\\\?\\GLOBALROOT\\" + w.allowed + "\\open.txt",
           "\\\\localhost\\" + drive.substr(0, 1) + "$" + afterDrive + "\\open.txt",
           "\\\\127.0.0.1\\" + drive.substr(0, 1) + "$" + afterDrive + "\\open.txt",
           "\\\\?\\UNC\\localhost\\" + drive.substr(0, 1) + "$" + afterDrive + "\\open.txt",
           w.allowed + "\\..\\outside\\private.txt",
           // Streams of a file, and the denied file with the dots and spaces the system drops.
           w.allowed + "\\open.txt:hidden",
           w.allowed + "\\a-long-secret-name.txt::$DATA",
           w.allowed + "\\a-long-secret-name.txt.",
           w.allowed + "\\a-long-secret-name.txt . ",
       })
    EXPECT_FALSE(w.scope->isAllowed(path)) << path;
}

TEST(WindowsFsScope, DeviceNamesAreNeverFiles) {
  ScopeWorld w;
  ASSERT_TRUE(w.t.files.createDirectory(w.allowed + "\\sub", false));
  for (const std::string& path : {
           w.allowed + "\\COM1",
           w.allowed + "\\nul.txt",
           w.allowed + "\\Con",
           w.allowed + "\\LPT9 .tar.gz",
           w.allowed + "\\CONOUT$",
           w.allowed + "/aux.",
           w.allowed + "\\sub\\prn.log",
           w.allowed + "\\NUL\\x.txt",
           "\\\\?\\" + w.allowed + "\\COM2",
           "\\\\.\\" + w.allowed + "\\NUL",
       })
    EXPECT_FALSE(w.scope->isAllowed(path)) << path;
  // Names that only begin like one are files.
  for (const char* name : {"\\COM10", "\\console.txt", "\\nul_.txt", "\\sub\\LPT.log"})
    EXPECT_TRUE(w.scope->isAllowed(w.allowed + name)) << name;
}

TEST(WindowsFsScope, ShortNamesAreJudgedByTheirLongForm) {
  ScopeWorld w;
  std::wstring secret = shortPathOf(w.allowed + "\\a-long-secret-name.txt");
  ASSERT_FALSE(secret.empty());
  std::string shortSecret = *fromWide(secret);
  std::string shortName = shortSecret.substr(shortSecret.rfind('\\') + 1);
  ASSERT_NE(shortName, "a-long-secret-name.txt") << "the system made no short name";
  EXPECT_FALSE(w.scope->isAllowed(w.allowed + "\\" + shortName)) << shortName;

  // A folder named by its short name: a file under it passes once it exists.
  ASSERT_TRUE(w.t.files.createDirectory(w.allowed + "\\a-long-folder-name", false));
  std::string shortFolder = *fromWide(shortPathOf(w.allowed + "\\a-long-folder-name"));
  ASSERT_NE(shortFolder.substr(shortFolder.rfind('\\') + 1), "a-long-folder-name");
  EXPECT_FALSE(w.scope->isAllowed(shortFolder + "\\later.txt"));
  w.t.write(w.allowed + "\\a-long-folder-name\\later.txt", "l");
  EXPECT_TRUE(w.scope->isAllowed(shortFolder + "\\later.txt"));
}

// A folder "allowed" holding "link", a link to its sibling "outside", which
// holds "private.txt". Under Wine the system's own links cannot be made, so the
// test build makes the link on the host's side beforehand (it is then a link
// to Wine as well) and names its folder in KORVEL_LINK_FIXTURE; elsewhere the
// link is made here.
std::optional<std::string> linkFixture(const TempFolder& t) {
  if (const char* made = std::getenv("KORVEL_LINK_FIXTURE"); made && t.files.exists(std::string(made) + "\\allowed\\link"))
    return std::string(made);
  if (!t.files.createDirectory(t / "allowed", false) || !t.files.createDirectory(t / "outside", false)) return std::nullopt;
  t.write(t / "outside\\private.txt", "p");
  auto link = *toWide(t / "allowed\\link");
  auto target = *toWide(t / "outside");
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !t.files.exists(t / "allowed\\link\\private.txt"))
    return std::nullopt;
  return t.path;
}

TEST(WindowsFsScope, ALinkOutOfTheAllowedFolderIsRefused) {
  TempFolder t;
  auto root = linkFixture(t);
  if (!root) GTEST_SKIP() << "no link can be made here";
  const std::string allowed = *root + "\\allowed";
  ASSERT_EQ(t.read(allowed + "\\link\\private.txt"), "p") << "the link leads out";
  auto built = scope::FsScope::build({allowed + "\\**"}, {}, WindowsKnownFolders(), "com.korvel.app",
                                     std::make_shared<WindowsFileSystem>());
  ASSERT_TRUE(built) << built.error().text();
  const auto& scope = **built;
  EXPECT_TRUE(scope.isAllowed(allowed + "\\new.txt"));
  EXPECT_FALSE(scope.isAllowed(allowed + "\\link\\private.txt"));
  EXPECT_FALSE(scope.isAllowed(allowed + "\\link\\new.txt"));
  EXPECT_FALSE(scope.isAllowed(allowed + "\\link"));
  EXPECT_FALSE(scope.isAllowed(allowed + "\\link\\..\\link\\private.txt"));

  auto listed = t.files.listDirectory(allowed);
  ASSERT_TRUE(listed);
  auto entry = std::find_if(listed->begin(), listed->end(), [](auto& e) { return e.name == "link"; });
  ASSERT_NE(entry, listed->end());
  EXPECT_TRUE(entry->isLink);
  EXPECT_TRUE(entry->isDirectory);
  EXPECT_TRUE(entry->readable);
}

// Links that lead to each other resolve to no place: a path through them is
// judged as written below the folder that holds them, and every use of it
// fails with the system's error rather than reach anything.
TEST(WindowsFsScope, ALoopOfLinksIsJudgedAsWrittenAndCannotBeUsed) {
  TempFolder t;
  std::string loop;
  // Made on the host's side under Wine, as the link fixture above is.
  if (const char* made = std::getenv("KORVEL_LINK_FIXTURE"); made && t.files.exists(std::string(made) + "\\loop")) {
    loop = std::string(made) + "\\loop";
  } else {
    loop = t / "loop";
    ASSERT_TRUE(t.files.createDirectory(loop, false));
    auto a = *toWide(loop + "\\loop-a");
    auto b = *toWide(loop + "\\loop-b");
    if (!CreateSymbolicLinkW(a.c_str(), L"loop-b", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !CreateSymbolicLinkW(b.c_str(), L"loop-a", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
      GTEST_SKIP() << "no link can be made here";
  }
  auto folder = t.files.resolvedForm(loop);
  ASSERT_TRUE(folder && *folder);
  for (const char* below : {"\\loop-a", "\\loop-a\\x.txt"}) {
    auto form = t.files.resolvedForm(loop + below);
    ASSERT_TRUE(form) << below;
    ASSERT_TRUE(*form) << below << ": " << form->error().text();
    EXPECT_EQ(**form, **folder + below);
  }
  auto built = scope::FsScope::build({loop + "\\**"}, {}, WindowsKnownFolders(), "com.korvel.app",
                                     std::make_shared<WindowsFileSystem>());
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_TRUE((*built)->isAllowed(loop + "\\loop-a"));
  EXPECT_EQ(t.read(loop + "\\loop-a"), "error " + std::to_string(ERROR_CANT_RESOLVE_FILENAME));
  WriteStage stage;
  auto written = t.files.writeFile(loop + "\\loop-a", bytes("x"), stage);
  ASSERT_FALSE(written);
  EXPECT_EQ(codeOf(written.error()), std::to_string(ERROR_CANT_RESOLVE_FILENAME));
}

}  // namespace
}  // namespace korvel::platform::windows_backend
