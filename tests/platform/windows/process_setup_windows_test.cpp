// What the program sets for its whole process at start-up, each case in a
// process of its own (a death test's child), since it changes the process.
#include <windows.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/windows/process_setup_windows.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {
namespace {

// A library planted in the current folder, as a page that may write there
// could plant one, is found by its bare name until the process is prepared,
// and never after, not even from the current folder or the search path; the
// current folder is then the system folder, and the process carries the
// identity it was given.
void plantedLibraryThenPrepare() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::filesystem::path planted = std::filesystem::temp_directory_path() /
                                  (L"korvel-planted-" + std::to_wstring(GetCurrentProcessId()));
  // Process ids come round again (under Wine with each new server): a folder
  // an earlier process of this id left is not this one's.
  std::filesystem::remove_all(planted);
  std::filesystem::create_directories(planted);
  std::filesystem::copy_file(std::filesystem::path(system) / L"version.dll", planted / L"korvel-planted.dll");
  SetCurrentDirectoryW(planted.c_str());
  HMODULE before = LoadLibraryW(L"korvel-planted.dll");
  if (!before) std::exit(10);  // the planted library must be found by its bare name at first
  FreeLibrary(before);

  if (!prepareProcess(std::string_view("com.korvel.app"))) std::exit(11);
  HMODULE after = LoadLibraryW(L"korvel-planted.dll");
  if (after) std::exit(12);
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  if (_wcsicmp(current, system) != 0) std::exit(13);
  // Wine keeps no explicit identity (its getter is a stub answering E_NOTIMPL);
  // where the system keeps one, it must be ours.
  PWSTR kept = nullptr;
  if (GetCurrentProcessExplicitAppUserModelID(&kept) != E_NOTIMPL && processAppIdentity() != "com.korvel.app")
    std::exit(14);
  CoTaskMemFree(kept);
  // The search itself leaves out the current folder and the search path: back
  // in the planted folder, with it first on PATH, the bare name finds nothing.
  SetCurrentDirectoryW(planted.c_str());
  std::wstring path = planted.wstring() + L";";
  if (DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    std::wstring old(n, L'\0');
    old.resize(GetEnvironmentVariableW(L"PATH", old.data(), n));
    path += old;
  }
  SetEnvironmentVariableW(L"PATH", path.c_str());
  if (HMODULE again = LoadLibraryW(L"korvel-planted.dll")) {
    FreeLibrary(again);
    std::exit(15);
  }
  SetCurrentDirectoryW(system);
  std::error_code ignored;
  std::filesystem::remove_all(planted, ignored);
  std::exit(0);
}

TEST(WindowsProcessSetup, LibrariesAreNeverFoundInAFolderAPageCouldWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(plantedLibraryThenPrepare(), ::testing::ExitedWithCode(0), "");
}

// A development build carries no identity of its own.
TEST(WindowsProcessSetup, WithoutAnIdentityTheProcessCarriesNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!prepareProcess(std::nullopt)) std::exit(11);
        std::exit(processAppIdentity() ? 12 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel::platform::windows_backend
