// The UI-thread backends on Windows: the task queue on a message-only window,
// the clipboard and hot keys. The test thread is the UI thread and pumps its
// own messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Passes every call on to user32 and keeps the ids and the window it was given.
struct RecordedHotKeyCalls {
  std::vector<int> registered, unregistered;
  HWND window = nullptr;

  Win32HotKeyCalls calls() {
    Win32HotKeyCalls c;
    c.registerHotKey = [this](HWND w, int id, UINT modifiers, UINT vk) {
      window = w;
      registered.push_back(id);
      return ::RegisterHotKey(w, id, modifiers, vk);
    };
    c.unregisterHotKey = [this](HWND w, int id) {
      unregistered.push_back(id);
      return ::UnregisterHotKey(w, id);
    };
    return c;
  }
};

TEST(Win32HotKeys, SystemIdsStayInTheApplicationsRangeAndTheSystemsOwnHotKeysAreNoPress) {
  RecordedHotKeyCalls record;
  auto keys = createWin32HotKeys(record.calls());
  std::vector<std::uint16_t> presses;
  keys->setPressHandler([&](std::uint16_t id) { presses.push_back(id); });
  // Page ids anywhere in 16 bits, the top ones the system's own messages would read as.
  const std::uint16_t pageIds[] = {0xFFFF, 0xFFFE, 0xC000, 0xBFFF, 0x0000};
  for (std::size_t i = 0; i < std::size(pageIds); ++i)
    ASSERT_TRUE(keys->registerHotKey(pageIds[i], HotKey{kModControl | kModAlt | kModNoRepeat,
                                                        VirtualKeyCode{static_cast<std::uint8_t>(VK_F1 + i)}}))
        << pageIds[i];
  ASSERT_EQ(record.registered.size(), std::size(pageIds));
  for (int id : record.registered) {
    EXPECT_GE(id, 0x0000);
    EXPECT_LE(id, 0xBFFF) << "RegisterHotKey takes 0x0000 to 0xBFFF from an application";
  }
  EXPECT_EQ(std::set<int>(record.registered.begin(), record.registered.end()).size(), std::size(pageIds));

  // A press arrives with the system id and reaches the page under its own.
  for (std::size_t i = 0; i < std::size(pageIds); ++i)
    SendMessageW(record.window, WM_HOTKEY, static_cast<WPARAM>(record.registered[i]),
                 MAKELPARAM(MOD_CONTROL | MOD_ALT, VK_F1 + i));
  EXPECT_EQ(presses, std::vector<std::uint16_t>(std::begin(pageIds), std::end(pageIds)));

  // The system's snap hot keys, and ids that are not ours, call nothing.
  presses.clear();
  for (INT_PTR w : {INT_PTR{IDHOT_SNAPWINDOW}, INT_PTR{IDHOT_SNAPDESKTOP}, INT_PTR{0xFFFF}, INT_PTR{0xFFFE}, INT_PTR{0xBFFE}})
    SendMessageW(record.window, WM_HOTKEY, static_cast<WPARAM>(w), 0);
  EXPECT_TRUE(presses.empty());

  // Unregistering gives the system its own id back, and the id is used again.
  keys->unregisterHotKey(0xFFFF);
  EXPECT_EQ(record.unregistered, std::vector<int>{record.registered[0]});
  ASSERT_TRUE(keys->registerHotKey(0x1234, HotKey{kModControl | kModAlt | kModNoRepeat, VirtualKeyCode{VK_F9}}));
  EXPECT_EQ(record.registered.back(), record.registered[0]);
  SendMessageW(record.window, WM_HOTKEY, static_cast<WPARAM>(record.registered[0]), 0);
  EXPECT_EQ(presses, std::vector<std::uint16_t>{0x1234});
}

// The German layout's third level as Microsoft's KBDGR defines it: the
// Ctrl+Alt column (which Windows types with AltGr) gives "@" on Q, "\u20ac" on E,
// "{" on 7 and "\u00b2" on 2; Ctrl+Alt+Shift types nothing on those keys.
// (Windows-driver-samples, input/layout/all_kbds/kbdgr/kbdgr.c.) Answers as
// ToUnicodeEx's reference says: the number of UTF-16 units written, 0 for none.
int germanToUnicodeEx(UINT vk, UINT, const BYTE* state, LPWSTR out, int size, UINT flags, HKL) {
  EXPECT_NE(flags & 0x4, 0u) << "the keyboard state (a dead key typed before) must stay as it was";
  const bool ctrlAlt = (state[VK_CONTROL] & 0x80) && (state[VK_MENU] & 0x80);
  const bool shift = state[VK_SHIFT] & 0x80;
  if (!ctrlAlt || shift || size < 1) return 0;
  switch (vk) {
    case 'Q': out[0] = L'@'; return 1;
    case 'E': out[0] = L'\u20ac'; return 1;
    case '7': out[0] = L'{'; return 1;
    case '2': out[0] = L'\u00b2'; return 1;
    default: return 0;
  }
}

TEST(Win32HotKeys, F12AndCtrlAltCombinationsThatTypeAreConflicts) {
  auto usual = createWin32HotKeys();
  using Kind = HotKeyConflict::Kind;
  for (std::uint32_t mods : {std::uint32_t{0}, std::uint32_t{kModControl}, std::uint32_t{kModShift | kModAlt}})
    EXPECT_EQ(usual->conflict(HotKey{mods | kModNoRepeat, VirtualKeyCode{VK_F12}}),
              (HotKeyConflict{Kind::ReservedKey, {}}))
        << mods;
  EXPECT_FALSE(usual->conflict(HotKey{kModControl | kModNoRepeat, VirtualKeyCode{VK_F11}}));
  // The real layout of this system (US under Wine) has no third level.
  EXPECT_FALSE(usual->conflict(HotKey{kModControl | kModAlt | kModNoRepeat, LayoutCharacter{U'e'}}));

  Win32HotKeyCalls calls;
  calls.toUnicodeEx = germanToUnicodeEx;
  auto german = createWin32HotKeys(calls);
  const auto typed = [](const char* text) { return std::optional(HotKeyConflict{Kind::TypesText, text}); };
  const std::pair<HotKey, std::optional<HotKeyConflict>> cases[] = {
      {{kModControl | kModAlt | kModNoRepeat, VirtualKeyCode{'Q'}}, typed("@")},
      {{kModControl | kModAlt | kModNoRepeat, VirtualKeyCode{'E'}}, typed("\xE2\x82\xAC")},
      {{kModControl | kModAlt, VirtualKeyCode{'7'}}, typed("{")},
      {{kModControl | kModAlt | kModShift | kModNoRepeat, VirtualKeyCode{'Q'}}, std::nullopt},
      {{kModControl | kModAlt | kModNoRepeat, VirtualKeyCode{'A'}}, std::nullopt},
      {{kModControl | kModAlt | kModWin | kModNoRepeat, VirtualKeyCode{'Q'}}, std::nullopt},
      {{kModControl | kModNoRepeat, VirtualKeyCode{'Q'}}, std::nullopt},
      {{kModAlt | kModNoRepeat, VirtualKeyCode{'E'}}, std::nullopt},
  };
  for (const auto& [hotKey, expected] : cases)
    EXPECT_EQ(german->conflict(hotKey), expected) << hotKey.modifiers << " " << int(std::get<VirtualKeyCode>(hotKey.key).code);
}

}  // namespace
}  // namespace korvel::platform::windows_backend
