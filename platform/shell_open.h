#pragma once
// Hands a web address, a mail address or a telephone link to the desktop: to
// the user's default handler for it, or to a named program.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::platform {

struct OpenRequest {
  std::string path;                    // what to open, as the page gave it
  std::optional<std::string> program;  // the program to open it with; none: the default handler
};

// What the Windows shell is handed for an "open": the file and the parameters
// (ShellExecuteW, verb "open"). The path is quoted so that it stays one
// argument of the program's command line; a path holding a NUL fails.
struct ShellExecuteArgs {
  std::string file;
  std::optional<std::string> parameters;
};
inline constexpr std::string_view kPathHasNul = "path contains NUL byte(s)";
base::Result<ShellExecuteArgs> shellExecuteArgs(const OpenRequest& request);

class ShellOpen {
 public:
  virtual ~ShellOpen() = default;
  // Succeeds once the desktop accepted the request; fails with the system's
  // text and code.
  virtual base::Result<void> open(const OpenRequest& request) const = 0;
};

}  // namespace korvel::platform
