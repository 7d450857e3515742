#pragma once
// The desktop's clipboard, plain text only.

#include <optional>
#include <string>
#include <string_view>

#include "base/task.h"

namespace korvel::platform {

// Called on the UI thread only. Neither call waits for another program: a read
// answers later, from the UI thread's loop.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts `text` (UTF-8) on the clipboard; does nothing when it cannot be opened.
  virtual void writeText(std::string_view text) = 0;
  // Reads the clipboard's text and calls `done` once, on the UI thread, with the
  // text, or nullopt when it holds none, cannot be read or holds ill-formed text.
  virtual void readText(base::UniqueFunction<void(std::optional<std::string>)> done) = 0;
};

}  // namespace korvel::platform
