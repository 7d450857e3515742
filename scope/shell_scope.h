#pragma once
// What the shell commands may do: the rule a target must pass before it is
// opened with the system's handler, and the programs (with argument rules)
// that may be started.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "descriptor/descriptor.h"
#include "base/error.h"
#include "base/regex.h"
#include "platform/known_folders.h"

namespace korvel::scope {

// The arguments a page sends: none, one text, or a list.
using ShellArguments = std::variant<std::monostate, std::string, std::vector<std::string>>;

struct ProgramToRun {
  std::string program;
  std::vector<std::string> args;
};

class ShellScope {
 public:
  // Resolves folder variables at the start of program paths and compiles the
  // argument validators; a validator that does not compile fails.
  static base::Result<ShellScope> build(const descriptor::AppDescriptor& descriptor, const platform::KnownFolders& folders);

  // Passes when the open rule (if any) is found in `target`.
  base::Result<void> checkOpen(std::string_view target) const;

  // The program and final arguments for entry `name`, or the scope error.
  base::Result<ProgramToRun> lookup(std::string_view name, const ShellArguments& args, bool sidecar) const;

 private:
  struct Argument {
    std::string fixed;
    std::optional<base::Regex> validator;
  };
  struct Entry {
    std::string program;
    bool sidecar;
    std::optional<std::vector<Argument>> args;
  };

  std::optional<base::Regex> openRule_;
  std::map<std::string, Entry, std::less<>> programs_;  // never changes after start-up: no lock
};

// Scope error texts.
std::string validationFailed(std::size_t position, std::string_view pattern);

}  // namespace korvel::scope
