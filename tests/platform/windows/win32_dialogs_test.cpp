// The file dialog and the message box on Windows, shown for real and driven
// by keys. The test thread is the UI thread and owns the owner window; a
// driver thread finds the dialog the owner holds (a "#32770" window owned by
// it), notes what it shows, and posts the key to the control that has the
// focus, where the dialog's own loop handles it as a typed key.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/ui/win32_dialogs.h"
#include "platform/windows/ui/win32_main_thread.h"
#include "platform/windows/win_text.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend {
namespace {

using namespace std::chrono_literals;

using korvel::testing::win32::pumpUntil;

// What the driver saw of the dialog before it acted.
struct Seen {
  HWND dialog = nullptr;
  std::string title;
  bool ownerEnabled = true;
};

// The visible dialog window owned by `owner`.
HWND dialogOwnedBy(HWND owner) {
  struct Search {
    HWND owner, found = nullptr;
  } search{owner};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[16];
        if (GetWindow(w, GW_OWNER) == s->owner && IsWindowVisible(w) && GetClassNameW(w, name, 16) &&
            std::wstring_view(name) == L"#32770") {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The control of `dialog` that has the keyboard focus, once it has one.
HWND focusIn(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || !info.hwndFocus) return nullptr;
  return info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus) ? info.hwndFocus : nullptr;
}

void pressKey(HWND target, UINT key) {
  const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, key, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
}

// Waits on its own thread for the owner's dialog, then acts on it: presses a
// key in it, or does what it is given.
class Driver {
 public:
  Driver(HWND owner, std::function<void(HWND dialog, HWND focus)> act)
      : thread_([this, owner, act = std::move(act)] {
          auto end = std::chrono::steady_clock::now() + 20s;
          HWND dialog = nullptr, focus = nullptr;
          while (std::chrono::steady_clock::now() < end) {
            dialog = dialogOwnedBy(owner);
            if (dialog && (focus = focusIn(dialog))) break;
            std::this_thread::sleep_for(50ms);
          }
          if (!dialog || !focus) return;
          wchar_t title[256] = {};
          GetWindowTextW(dialog, title, 256);
          seen_.title = fromWideLossy(title);
          seen_.ownerEnabled = IsWindowEnabled(owner);
          seen_.dialog = dialog;
          act(dialog, focus);
        }) {}
  Driver(HWND owner, UINT key) : Driver(owner, [key](HWND, HWND focus) { pressKey(focus, key); }) {}
  ~Driver() {
    if (thread_.joinable()) thread_.join();
  }
  // After the dialog has closed.
  const Seen& seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  Seen seen_;
  std::thread thread_;
};

class Win32Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    static const ATOM atom = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"KorvelDialogOwner";
      return RegisterClassExW(&c);
    }();
    ASSERT_NE(atom, 0);
    owner_ = CreateWindowExW(0, L"KorvelDialogOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 500,
                             400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(owner_)) DestroyWindow(owner_);
  }

  // After a dialog that did not close: its owner goes, which closes it, so
  // that the next case starts with none open.
  template <class Answered>
  void replaceOwner(Answered answered) {
    DestroyWindow(owner_);
    pumpUntil(answered, 10s);
    SetUp();
  }

  // Shows the box and gives its answer and how often it came; `driver`, if
  // any, acts on it meanwhile.
  std::pair<int, int> answerOf(const MessageBoxPlan& plan, Driver* driver) {
    int answer = -1, calls = 0;
    showMessageBox(owner_, plan, [&](int button) { answer = button, ++calls; }, ui_);
    if (!pumpUntil([&] { return calls > 0; }, 60s)) {
      ADD_FAILURE() << "the box never answered";
      replaceOwner([&] { return calls > 0; });
    }
    if (driver) driver->seen();
    pumpUntil([] { return false; }, 300ms);  // a second answer would come now
    return {answer, calls};
  }

  std::pair<std::optional<std::vector<std::string>>, int> picksOf(const FileDialogPlan& plan, Driver* driver) {
    std::optional<std::vector<std::string>> picks{std::vector<std::string>{"unanswered"}};
    int calls = 0;
    showFileDialog(
        owner_, plan,
        [&](std::optional<std::vector<std::string>> p) {
          picks = std::move(p);
          ++calls;
        },
        ui_);
    if (!pumpUntil([&] { return calls > 0; }, 60s)) {
      ADD_FAILURE() << "the dialog never answered";
      replaceOwner([&] { return calls > 0; });
    }
    if (driver) driver->seen();
    pumpUntil([] { return false; }, 300ms);
    return {std::move(picks), calls};
  }

  Win32MainThread ui_;
  HWND owner_ = nullptr;
};

MessageBoxPlan box(ButtonSet set) {
  MessageBoxPlan plan;
  plan.caption = "Korvel \xE2\x80\x94 question";
  plan.text = "Go on?";
  plan.kind = MessageKind::Warning;
  plan.set = set;
  switch (set) {
    case ButtonSet::Ok: plan.commonButtons = kOkButton; break;
    case ButtonSet::OkCancel: plan.commonButtons = kOkButton | kCancelButton; break;
    case ButtonSet::YesNo: plan.commonButtons = kYesButton | kNoButton; break;
    case ButtonSet::OkLabelled: plan.customButtons = {{1000, "Go & see"}}; break;
    case ButtonSet::OkCancelLabelled: plan.customButtons = {{1000, "Go & see"}, {1001, "Stay"}}; break;
  }
  return plan;
}

TEST_F(Win32Dialogs, MessageBoxAnswersWithTheButtonAKeyChose) {
  struct Case {
    const char* name;
    ButtonSet set;
    UINT key;
    int answer;
  };
  const Case cases[] = {
      {"Return presses the default OK", ButtonSet::Ok, VK_RETURN, IDOK},
      {"Return presses the default Yes", ButtonSet::YesNo, VK_RETURN, IDYES},
      {"Return presses the first custom button", ButtonSet::OkCancelLabelled, VK_RETURN, 1000},
      {"Escape without a Cancel button is no button", ButtonSet::YesNo, VK_ESCAPE, 0},
      {"Escape without a Cancel button, custom buttons", ButtonSet::OkLabelled, VK_ESCAPE, 0},
      {"Escape with a Cancel button is Cancel", ButtonSet::OkCancel, VK_ESCAPE, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver driver(owner_, c.key);
    auto [answer, calls] = answerOf(box(c.set), &driver);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(calls, 1);
    const Seen& seen = driver.seen();
    ASSERT_NE(seen.dialog, nullptr) << "no box was seen";
    EXPECT_EQ(seen.title, "Korvel \xE2\x80\x94 question");
    EXPECT_FALSE(seen.ownerEnabled) << "the owner is disabled while the box is open";
    EXPECT_TRUE(IsWindowEnabled(owner_)) << "and enabled again after";
    EXPECT_FALSE(IsWindow(seen.dialog));
  }
}

// A temporary folder with a non-ASCII name and one file in it.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::filesystem::path(base) /
            (L"korvel-dialogs-\u00e9-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++made_));
    std::filesystem::create_directories(path_);
    HANDLE file = CreateFileW((path_ / L"there.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string text() const { return *fromWide(path_.native()); }
  std::string join(const char* name) const { return text() + "\\" + name; }

 private:
  static inline int made_ = 0;
  std::filesystem::path path_;
};

TEST_F(Win32Dialogs, FileDialogAcceptedWithReturnGivesThePathInTheStartFolder) {
  TempFolder folder;
  struct Case {
    const char* name;
    FileDialogMode mode;
    const char* fileName;
    const char* extension;
    const char* picked;
  };
  const Case cases[] = {
      {"open, the proposed existing file", FileDialogMode::OpenFile, "there.txt", nullptr, "there.txt"},
      {"save, a new name", FileDialogMode::Save, "new.txt", nullptr, "new.txt"},
      {"save, the default extension appended", FileDialogMode::Save, "report", "txt", "report.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileDialogPlan plan;
    plan.mode = c.mode;
    plan.caption = "Pick \xC3\xA9";
    plan.startFolder = folder.text();
    plan.fileName = c.fileName;
    plan.fileTypes = {{"Text", "*.txt", {"txt"}}, {"All", "*.*", {}}};
    if (c.extension) plan.defaultExtension = c.extension;
    Driver driver(owner_, VK_RETURN);
    auto [picks, calls] = picksOf(plan, &driver);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(picks);
    EXPECT_EQ(*picks, std::vector<std::string>{folder.join(c.picked)});
    const Seen& seen = driver.seen();
    EXPECT_EQ(seen.title, "Pick \xC3\xA9");
    EXPECT_FALSE(seen.ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner_));
  }
}

// Makes a shortcut (a .lnk file, which any program that may write in a
// folder can write) at `link` pointing at `target`.
bool makeShortcut(const std::string& link, const std::string& target) {
  IShellLinkW* shortcut = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shortcut))))
    return false;
  IPersistFile* file = nullptr;
  bool saved = SUCCEEDED(shortcut->SetPath(toWide(target)->c_str())) &&
               SUCCEEDED(shortcut->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
               SUCCEEDED(file->Save(toWide(link)->c_str(), TRUE));
  if (file) file->Release();
  shortcut->Release();
  return saved;
}

// A shortcut planted beside the user's files is picked as the file it is, not
// as the place it leads to: the pick must not widen what the page may reach.
TEST_F(Win32Dialogs, AShortcutIsPickedAsItselfNotItsTarget) {
  TempFolder folder, elsewhere;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(makeShortcut(folder.join("Report.pdf.lnk"), elsewhere.join("there.txt")));
  FileDialogPlan plan;
  plan.mode = FileDialogMode::OpenFile;
  plan.startFolder = folder.text();
  plan.fileName = "Report.pdf.lnk";
  Driver driver(owner_, VK_RETURN);
  auto [picks, calls] = picksOf(plan, &driver);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(picks);
  EXPECT_EQ(*picks, std::vector<std::string>{folder.join("Report.pdf.lnk")});
  if (SUCCEEDED(com)) CoUninitialize();
}

TEST_F(Win32Dialogs, FileDialogCancelledWithEscapeGivesNothing) {
  TempFolder folder;
  // A start folder that is not there is dropped: the dialog still opens.
  for (const std::string& start : {folder.text(), folder.join("missing\\below")}) {
    SCOPED_TRACE(start);
    FileDialogPlan plan;
    plan.startFolder = start;
    Driver driver(owner_, VK_ESCAPE);
    auto [picks, calls] = picksOf(plan, &driver);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(picks);
    EXPECT_NE(driver.seen().dialog, nullptr) << "no dialog was seen";
    EXPECT_TRUE(IsWindowEnabled(owner_));
  }
}

TEST_F(Win32Dialogs, OwnerDestroyedFirstClosesTheDialogWithOneAnswer) {
  // The owner closes while its dialog is open; the owner's thread destroys it.
  auto closeOwner = [this](HWND, HWND) { PostMessageW(owner_, WM_CLOSE, 0, 0); };
  {
    Driver driver(owner_, closeOwner);
    auto [answer, calls] = answerOf(box(ButtonSet::OkCancelLabelled), &driver);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(driver.seen().dialog, nullptr);
    EXPECT_FALSE(IsWindow(driver.seen().dialog)) << "the box is closed too";
  }
  SetUp();  // a new owner
  {
    Driver driver(owner_, closeOwner);
    auto [picks, calls] = picksOf(FileDialogPlan{}, &driver);
    EXPECT_FALSE(picks);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(driver.seen().dialog, nullptr);
    EXPECT_FALSE(IsWindow(driver.seen().dialog));
  }
}

// The keys come from outside: tests/platform/windows/dialog_keys_check.sh
// types Escape with xdotool on the X display Wine draws on, into each dialog
// by its caption.
TEST_F(Win32Dialogs, EscapeTypedOnTheDisplay) {
  if (!std::getenv("KORVEL_DIALOG_KEYS_FROM_X")) GTEST_SKIP() << "driven by dialog_keys_check.sh";
  FileDialogPlan open;
  open.caption = "Korvel keys: open";
  auto [picks, fileCalls] = picksOf(open, nullptr);
  EXPECT_FALSE(picks);
  EXPECT_EQ(fileCalls, 1);
  MessageBoxPlan ask = box(ButtonSet::YesNo);
  ask.caption = "Korvel keys: ask";
  auto [answer, boxCalls] = answerOf(ask, nullptr);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(boxCalls, 1);
}

TEST(Win32DialogPaths, NamesWithAnUnpairedSurrogateKeepIt) {
  EXPECT_EQ(fromWideGeneralized(L"C:\\d\u00e9j\u00e0\\\U0001F600.txt"), "C:\\d\xC3\xA9j\xC3\xA0\\\xF0\x9F\x98\x80.txt");
  // Encoded as it is, which no UTF-8 reader accepts: the name is not lost,
  // and not taken for another one.
  EXPECT_EQ(fromWideGeneralized(std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b"), "C:\\a\xED\xA0\x80" "b");
  EXPECT_EQ(fromWideGeneralized(std::wstring(L"C:\\") + wchar_t(0xDC01)), "C:\\\xED\xB0\x81");
}

}  // namespace
}  // namespace korvel::platform::windows_backend
