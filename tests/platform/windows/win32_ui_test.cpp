// The UI-thread backends on Windows: the task queue on a message-only window,
// the clipboard and hot keys. The test thread is the UI thread and pumps its
// own messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/ui/win32_clipboard.h"
#include "platform/windows/ui/win32_hot_keys.h"
#include "platform/windows/ui/win32_main_thread.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend {
namespace {


using korvel::testing::win32::pumpUntil;

TEST(Win32MainThread, RunsPostedTasksInOrderOnItsOwnThread) {
  Win32MainThread ui;
  ASSERT_NE(ui.window(), nullptr);
  EXPECT_TRUE(ui.isCurrent());
  std::vector<int> order;
  std::atomic<int> ran{0};
  std::thread other([&] {
    EXPECT_FALSE(ui.isCurrent());
    for (int i = 0; i < 100; ++i)
      ui.post([&, i] {
        EXPECT_TRUE(ui.isCurrent());
        order.push_back(i);
        ++ran;
      });
  });
  other.join();
  EXPECT_EQ(ran, 0) << "never on the posting thread, nor before the loop turns";
  ASSERT_TRUE(pumpUntil([&] { return ran == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

  ui.post([&] { ui.close(); });
  ui.post([&] { ++ran; });
  pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(ran, 100) << "a task after close() is dropped";
  EXPECT_FALSE(ui.isOpen());
}

TEST(Win32Clipboard, RoundTripsNonAsciiText) {
  Win32MainThread ui;
  auto clipboard = createWin32Clipboard(ui);
  const std::string text = "K\xC3\xB6rvel \xE2\x82\xAC \xF0\x9F\x8E\xA8 \xE6\x97\xA5\xE6\x9C\xAC\r\nline two";
  clipboard->writeText(text);
  std::optional<std::optional<std::string>> got;
  clipboard->readText([&](std::optional<std::string> t) { got = std::move(t); });
  EXPECT_FALSE(got) << "answers from the loop, not at once";
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, text);

  clipboard->writeText("");
  got.reset();
  clipboard->readText([&](std::optional<std::string> t) { got = std::move(t); });
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, std::optional<std::string>(""));
}

// Another program's window that owns the clipboard with its text promised,
// not yet given (delayed rendering), and that answers no message until
// `release` is set: a program that hangs. Then it renders `text` when asked.
class HungClipboardOwner {
 public:
  explicit HungClipboardOwner(std::wstring text) : text_(std::move(text)) {
    thread_ = std::thread([this] { run(); });
    while (!promised_) Sleep(1);
  }
  ~HungClipboardOwner() {
    SetEvent(release_);
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(release_);
  }
  HANDLE release() const { return release_; }
  // Whether it was released before it gave up waiting.
  bool releasedInTime() const { return releasedInTime_; }

 private:
  void run() {
    threadId_ = GetCurrentThreadId();
    static const ATOM atom = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* self = reinterpret_cast<HungClipboardOwner*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        if (m == WM_RENDERFORMAT && self) {
          const std::size_t size = (self->text_.size() + 1) * sizeof(wchar_t);
          HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
          std::memcpy(GlobalLock(memory), self->text_.c_str(), size);
          GlobalUnlock(memory);
          SetClipboardData(CF_UNICODETEXT, memory);
          return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
      };
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"KorvelHungClipboardOwner";
      return RegisterClassExW(&c);
    }();
    HWND window = CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (OpenClipboard(window)) {
      EmptyClipboard();
      SetClipboardData(CF_UNICODETEXT, nullptr);
      CloseClipboard();
    }
    promised_ = true;
    // Hung: no message is looked at until released (or 10 s have passed).
    releasedInTime_ = WaitForSingleObject(release_, 10000) == WAIT_OBJECT_0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    DestroyWindow(window);
  }

  std::wstring text_;
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread thread_;
  DWORD threadId_ = 0;
  std::atomic<bool> promised_{false};
  std::atomic<bool> releasedInTime_{false};
};

// A program that holds the clipboard and hangs does not freeze the window:
// the UI thread's loop goes on while the read waits, and the text comes when
// the owner gives it.
TEST(Win32Clipboard, AHungOwnerDoesNotStopTheUiThread) {
  Win32MainThread ui;
  auto clipboard = createWin32Clipboard(ui);
  HungClipboardOwner owner(L"late text \u00e9");
  std::optional<std::optional<std::string>> got;
  clipboard->readText([&](std::optional<std::string> t) { got = std::move(t); });
  ui.post([&] { SetEvent(owner.release()); });  // runs only if the loop still turns
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(owner.releasedInTime()) << "the UI thread waited for the hung owner";
  EXPECT_EQ(*got, std::optional<std::string>("late text \xC3\xA9"));
}

TEST(Win32HotKeys, ADuplicateCombinationIsRefused) {
  auto keys = createWin32HotKeys();
  auto other = createWin32HotKeys();
  const HotKey f9{kModControl | kModAlt | kModNoRepeat, VirtualKeyCode{VK_F9}};
  ASSERT_TRUE(keys->registerHotKey(1, f9));
  EXPECT_FALSE(keys->registerHotKey(1, HotKey{kModControl | kModAlt, VirtualKeyCode{VK_F10}})) << "the id is taken";
  EXPECT_FALSE(keys->registerHotKey(2, f9)) << "another id holds the combination";
  const bool taken = other->registerHotKey(7, f9);
  const DWORD code = GetLastError();
  EXPECT_FALSE(taken) << "so does another window";
  EXPECT_EQ(code, 1409u) << "ERROR_HOTKEY_ALREADY_REGISTERED";
  keys->unregisterHotKey(1);
  EXPECT_TRUE(other->registerHotKey(7, f9)) << "free again";
  keys->unregisterHotKey(99);  // unknown: ignored

  // A character is registered through the key that types it.
  EXPECT_TRUE(keys->registerHotKey(3, HotKey{kModControl | kModAlt | kModShift, LayoutCharacter{U'k'}}));
  EXPECT_FALSE(keys->registerHotKey(4, HotKey{kModControl, LayoutCharacter{U'\u4E00'}})) << "no key types it";
}

}  // namespace
}  // namespace korvel::platform::windows_backend
