#pragma once
// The clipboard's Unicode text (CF_UNICODETEXT).

#include <memory>

#include "platform/clipboard.h"
#include "platform/main_thread.h"

namespace korvel::platform::windows_backend {

class Win32MainThread;

// Call on the UI thread. The clipboard is opened for the main thread's
// message-only window; a read answers from the next turn of the loop.
std::shared_ptr<Clipboard> createWin32Clipboard(Win32MainThread& mainThread);

}  // namespace korvel::platform::windows_backend
