// The known folders, OS facts and random bytes of the Windows backend, on the
// running system (under Wine: its prefix, set to Windows 10).
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "platform/os_info.h"
#include "platform/random.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {
namespace {

bool isFolder(const std::string& path) {
  auto wide = toWide(path);
  DWORD attributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsKnownFolders, EveryFolderResolvesToAnAbsoluteFolder) {
  WindowsKnownFolders folders;
  const KnownFolder all[] = {KnownFolder::Music,    KnownFolder::LocalAppData, KnownFolder::RoamingAppData,
                             KnownFolder::Desktop,  KnownFolder::Documents,    KnownFolder::Downloads,
                             KnownFolder::Profile,  KnownFolder::Pictures,     KnownFolder::Public,
                             KnownFolder::Templates, KnownFolder::Videos};
  std::set<std::string> seen;
  for (KnownFolder f : all) {
    auto path = folders.knownFolder(f);
    ASSERT_TRUE(path) << static_cast<int>(f);
    EXPECT_TRUE(path->size() > 3 && (*path)[1] == ':' && (*path)[2] == '\\') << *path;
    EXPECT_FALSE(path->ends_with('\\')) << *path;
    EXPECT_TRUE(isFolder(*path)) << *path;
    seen.insert(*path);
  }
  EXPECT_EQ(seen.size(), std::size(all)) << "each role has a folder of its own";
  auto profile = *folders.knownFolder(KnownFolder::Profile);
  EXPECT_TRUE(folders.knownFolder(KnownFolder::RoamingAppData)->starts_with(profile + "\\"));
  EXPECT_TRUE(folders.knownFolder(KnownFolder::LocalAppData)->starts_with(profile + "\\"));
}

TEST(WindowsKnownFolders, TempExecutableAndWorkingFolder) {
  WindowsKnownFolders folders;
  auto temp = folders.tempPath();
  ASSERT_TRUE(temp) << temp.error().text();
  EXPECT_TRUE(temp->ends_with('\\')) << *temp;
  EXPECT_TRUE(isFolder(*temp)) << *temp;
  EXPECT_EQ(tempDir().value_or(""), *temp);

  auto exe = folders.executablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->starts_with("\\\\?\\")) << *exe;
  EXPECT_TRUE(exe->ends_with("\\korvel_windows_tests.exe")) << *exe;
  EXPECT_EQ(folders.executablePath(), exe) << "looked up once";

  auto cwd = folders.currentDirectory();
  ASSERT_TRUE(cwd) << cwd.error().text();
  EXPECT_TRUE(isFolder(*cwd)) << *cwd;
}

// A %TMP% written with an 8.3 short name (as on profiles whose user name is
// long) is given in its long form, the form the file scope judges paths in.
TEST(WindowsKnownFolders, TempFolderNamedByAShortNameComesInItsLongForm) {
  WindowsKnownFolders folders;
  auto base = folders.tempPath();
  ASSERT_TRUE(base) << base.error().text();
  const std::wstring longForm = *toWide(*base) + L"korvel-a-long-temporary-folder";
  ASSERT_TRUE(CreateDirectoryW(longForm.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  std::wstring shortForm(MAX_PATH, L'\0');
  shortForm.resize(GetShortPathNameW(longForm.c_str(), shortForm.data(), MAX_PATH));
  ASSERT_NE(shortForm, longForm) << "the system made no short name";

  std::wstring saved(32767, L'\0');
  saved.resize(GetEnvironmentVariableW(L"TMP", saved.data(), static_cast<DWORD>(saved.size())));
  SetEnvironmentVariableW(L"TMP", (shortForm + L"\\").c_str());
  auto temp = folders.tempPath();
  SetEnvironmentVariableW(L"TMP", saved.empty() ? nullptr : saved.c_str());
  RemoveDirectoryW(longForm.c_str());
  ASSERT_TRUE(temp) << temp.error().text();
  EXPECT_EQ(*temp, *fromWide(longForm) + "\\");
}

TEST(WindowsOsInfo, FactsOfTheRunningSystem) {
  OsInfo info = osInfo();
  EXPECT_EQ(info.platform, "win32");
  EXPECT_EQ(info.osType, "Windows_NT");
  EXPECT_EQ(info.arch, "x86_64");
  // Major, minor and build; the test prefix is set to Windows 10.
  std::string version = osVersion();
  EXPECT_TRUE(version.starts_with("10.0.")) << version;
  EXPECT_GT(std::stoul(version.substr(5)), 10000u) << version;
  auto locale = userLocale();
  if (locale) {
    EXPECT_FALSE(locale->empty());
    EXPECT_EQ(locale->find('_'), std::string::npos) << "a language tag: " << *locale;
  }
}

TEST(WindowsRandom, FillsFromTheSystemGenerator) {
  std::vector<std::uint8_t> a(4096), b(4096);
  fillRandom(a);
  fillRandom(b);
  EXPECT_NE(a, b);
  std::set<std::uint8_t> values(a.begin(), a.end());
  EXPECT_GT(values.size(), 200u);
  EXPECT_NE(randomU64(), randomU64());
}

TEST(WindowsText, SystemErrorsCarryTheirCode) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS}) {
    std::string text = systemError(code).text();
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 1)").size() + 1) << "the system's own text comes first: " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  EXPECT_EQ(toWide("a\xE2\x82\xAC"), std::wstring(L"a\u20AC"));
  EXPECT_FALSE(toWide("\xC3"));
  EXPECT_FALSE(fromWide(std::wstring(1, wchar_t(0xD800))));
}

// Texts longer than the system's int lengths go in parts; small parts here cut
// through every kind of character ("€" is three bytes, "😀" four and a
// surrogate pair).
TEST(WindowsText, LongTextsConvertInPartsCutAtCharacters) {
  const std::string utf8 = "a\xE2\x82\xAC\xF0\x9F\x98\x80" "b\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::wstring utf16 = L"a\u20AC\U0001F600b\u20AC\u20AC\U0001F600";
  for (std::size_t part : {4u, 5u, 6u, 7u, 64u}) {
    EXPECT_EQ(toWide(utf8, part), utf16) << part;
    EXPECT_EQ(fromWideLossy(utf16, part), utf8) << part;
  }
  EXPECT_FALSE(toWide("ab\xC3", 2));
}

}  // namespace
}  // namespace korvel::platform::windows_backend
