#include "platform/windows/ui/win32_clipboard.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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
  explicit Win32Clipboard(Win32MainThread& mainThread) : mainThread_(mainThread) { readers_->ui = &mainThread; }
  ~Win32Clipboard() override {
    // A read still waiting on a hung owner answers nobody once it returns.
    std::lock_guard lock(readers_->mutex);
    readers_->ui = nullptr;
  }
  Win32Clipboard(const Win32Clipboard&) = delete;
  Win32Clipboard& operator=(const Win32Clipboard&) = delete;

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
    // Read on a thread of its own: the owner of a promised (delay-rendered)
    // text is asked for it with a message, and GetClipboardData waits for its
    // answer without bound, so an owner that hangs would hang the window.
    // Reads that wait are bounded in number; beyond that the answer is no text.
    {
      std::lock_guard lock(readers_->mutex);
      if (readers_->running >= kMostReaders) {
        mainThread_.post([done = std::move(done)]() mutable { done(std::nullopt); });
        return;
      }
      ++readers_->running;
    }
    std::thread([readers = readers_, done = std::move(done)]() mutable {
      auto text = read();
      std::lock_guard lock(readers->mutex);
      --readers->running;
      if (readers->ui)
        readers->ui->post([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
    }).detach();
  }

 private:
  static constexpr int kMostReaders = 4;
  struct Readers {
    std::mutex mutex;  // guards both
    int running = 0;
    Win32MainThread* ui = nullptr;
  };

  // Opened without an owner window: reading takes no ownership.
  static std::optional<std::string> read() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !openClipboard(nullptr)) return std::nullopt;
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

  std::shared_ptr<Readers> readers_ = std::make_shared<Readers>();
  Win32MainThread& mainThread_;
};

}  // namespace

std::shared_ptr<Clipboard> createWin32Clipboard(Win32MainThread& mainThread) {
  return std::make_shared<Win32Clipboard>(mainThread);
}

}  // namespace korvel::platform::windows_backend
