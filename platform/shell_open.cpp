#include "platform/shell_open.h"

namespace korvel::platform {

base::Result<ShellExecuteArgs> shellExecuteArgs(const OpenRequest& request) {
  if (request.path.find('\0') != std::string::npos) return base::fail(std::string(kPathHasNul));
  // The open rule admits only web, mail and telephone addresses, where a quote
  // is written %22; so a quote in the path is written that way here and cannot
  // end the quoting. Backslashes just before the closing quote are doubled, or
  // the program would read the last one as escaping it.
  std::string quoted = "\"";
  for (char c : request.path) {
    if (c == '"') quoted += "%22";
    else quoted += c;
  }
  const std::size_t trailing = quoted.size() - 1 - quoted.find_last_not_of('\\');
  quoted.append(trailing, '\\');
  quoted += '"';
  if (!request.program) return ShellExecuteArgs{std::move(quoted), std::nullopt};
  return ShellExecuteArgs{*request.program, std::move(quoted)};
}

}  // namespace korvel::platform
