#pragma once
// Child programs on Windows: CreateProcessW with three pipes and no console
// window, each child in a job object of its own that ends with the program,
// so that no child outlives it and stopping a child stops what it started.

#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace korvel::platform::windows_backend {

class WindowsProcesses final : public Processes {
 public:
  // Reads this process's own arguments once, now.
  WindowsProcesses();

  base::Result<std::shared_ptr<ChildProcess>> spawn(const SpawnRequest& request) const override;
  base::Result<void> startDetached(const std::string& program, const std::vector<std::string>& args) const override;
  std::vector<std::string> ownArguments() const override { return arguments_; }

 private:
  std::vector<std::string> arguments_;
};

// The command line that hands `args` to a program that splits its command
// line by the C run-time's rules: the program name quoted, an argument quoted
// when it is empty or holds a space or tab, quotes and the backslashes before
// them escaped. Fails for a program name that holds a quote.
base::Result<std::wstring> commandLine(std::wstring_view program, const std::vector<std::wstring>& args);

// The environment block of `vars` ("NAME=value" each ending in NUL, then one
// more NUL), sorted by name without regard to case, as the system expects.
std::wstring environmentBlock(std::vector<std::pair<std::wstring, std::wstring>> vars);

}  // namespace korvel::platform::windows_backend
