// "open" on Windows: what the shell is asked and how its failures come back
// (through a stand-in for ShellExecuteExW: under Wine the real one would hand
// the address to the host's browser), and which window the call belongs to.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/shell_open_windows.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {
namespace {

struct Asked {
  ULONG mask = 0;
  HWND owner = nullptr;
  std::wstring verb, file, parameters;
  int show = 0;
  bool apartment = false;
};

TEST(WindowsShellOpen, AsksTheShellToFinishWithoutMessagesForTheProgramsWindow) {
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  struct Case {
    OpenRequest request;
    std::wstring file, parameters;
  } cases[] = {
      {{"https://example.com/a b", std::nullopt}, L"\"https://example.com/a b\"", L""},
      {{"mailto:someone@example.com", "C:\\Mail\\mail.exe"}, L"C:\\Mail\\mail.exe", L"\"mailto:someone@example.com\""},
  };
  for (const auto& c : cases) {
    Asked asked;
    auto opener = createWindowsShellOpen([owner] { return owner; }, [&](SHELLEXECUTEINFOW& info) {
      asked = {info.fMask, info.hwnd, info.lpVerb ? info.lpVerb : L"", info.lpFile ? info.lpFile : L"",
               info.lpParameters ? info.lpParameters : L"", info.nShow,
               // The shell may start the handler through COM: the call is made inside an apartment.
               CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_FALSE};
      if (asked.apartment) CoUninitialize();
      return TRUE;
    });
    ASSERT_TRUE(opener->open(c.request)) << c.request.path;
    // SEE_MASK_NOASYNC: the work is done before the call returns, so the pool
    // thread may leave the apartment at once; SEE_MASK_FLAG_NO_UI: the shell
    // shows no box of its own, the page gets the error.
    EXPECT_EQ(asked.mask & (SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI), ULONG(SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
    EXPECT_EQ(asked.owner, owner);
    EXPECT_EQ(asked.verb, L"open");
    EXPECT_EQ(asked.file, c.file);
    EXPECT_EQ(asked.parameters, c.parameters);
    EXPECT_EQ(asked.show, SW_SHOWNORMAL);
    EXPECT_TRUE(asked.apartment);
  }
}

TEST(WindowsShellOpen, FailuresComeBackAsTheSystemsErrors) {
  // The shell's own answer (a stand-in failing as ShellExecuteExW documents).
  auto refused = createWindowsShellOpen([] { return HWND(nullptr); }, [](SHELLEXECUTEINFOW&) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  });
  auto r = refused->open({"https://example.com/", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("(os error 5)"), std::string::npos) << r.error().text();

  EXPECT_FALSE(refused->open({std::string("x\0y", 3), std::nullopt}));

  // A shell that gives only the small number in hInstApp: SE_ERR_NOASSOC is
  // no system error code (31 is ERROR_GEN_FAILURE), ERROR_NO_ASSOCIATION is.
  auto noAssociation = createWindowsShellOpen([] { return HWND(nullptr); }, [](SHELLEXECUTEINFOW& info) {
    info.hInstApp = reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
    return FALSE;
  });
  r = noAssociation->open({"https://example.com/", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("(os error 1155)"), std::string::npos) << r.error().text();
}

TEST(WindowsShellOpen, BelongsToTheProcesssOwnWindow) {
  EXPECT_EQ(processWindow(), nullptr);
  HWND window = CreateWindowExW(0, L"STATIC", L"shell owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  // Hidden, it is no owner; shown, it is, and so is it for a dialog it owns.
  EXPECT_EQ(processWindow(), nullptr);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  EXPECT_EQ(processWindow(), window);
  HWND owned = CreateWindowExW(0, L"STATIC", L"owned", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, window, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(owned);
  EXPECT_EQ(processWindow(), window);
  DestroyWindow(owned);
  DestroyWindow(window);
}

}  // namespace
}  // namespace korvel::platform::windows_backend
