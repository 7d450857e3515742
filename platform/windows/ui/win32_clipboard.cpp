#include "platform/windows/ui/win32_clipboard.h"

#include <windows.h>

#include <cstring>

#include "platform/windows/ui/win32_main_thread.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// Another program may hold the clipboard for a moment: a few short tries.
bool openClipboard(HWND owner) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

class Win32Clipboard final : public Clipboard {
 public:
  explicit Win32Clipboard(Win32MainThread& mainThread) : mainThread_(mainThread) {}

  void writeText(std::string_view text) override {
    auto wide = toWide(text);
    if (!wide || !openClipboard(mainThread_.window())) return;
    EmptyClipboard();
    const std::size_t size = (wide->size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size)) {
      if (void* p = GlobalLock(memory)) {
        std::memcpy(p, wide->c_str(), size);
        GlobalUnlock(memory);
        // Owned by the clipboard once set.
        if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
      } else {
        GlobalFree(memory);
      }
    }
    CloseClipboard();
  }

  void readText(base::UniqueFunction<void(std::optional<std::string>)> done) override {
    mainThread_.post([this, done = std::move(done)]() mutable { done(read()); });
  }

 private:
  std::optional<std::string> read() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !openClipboard(mainThread_.window())) return std::nullopt;
    std::optional<std::string> out;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
        // Up to the terminator, within the block.
        std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
        std::size_t n = 0;
        while (n < limit && p[n]) ++n;
        out = fromWide(std::wstring_view(p, n));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return out;
  }

  Win32MainThread& mainThread_;
};

}  // namespace

std::shared_ptr<Clipboard> createWin32Clipboard(Win32MainThread& mainThread) {
  return std::make_shared<Win32Clipboard>(mainThread);
}

}  // namespace korvel::platform::windows_backend
