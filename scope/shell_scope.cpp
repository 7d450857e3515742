/*
 * Decides which programs may be started, with which arguments, and which targets may be opened.
 * Building resolves each program's path and compiles its argument validators once, so a malformed
 * validator fails the build instead of a later call. A lookup then finds the entry by name, checks
 * its sidecar flag and assembles the argument list from the entry's rules and the caller's values.
 * Opening a target is checked separately, against a single optional pattern.
 */
#include "scope/shell_scope.h"

#include <algorithm>

#include "base/windows_path.h"
#include "scope/base_directory.h"

namespace korvel::scope {

namespace {

constexpr std::string_view kImproperFlag = "The scoped command was called with the improper sidecar flag set";

std::string notFound(std::string_view name) { return "Scoped command " + std::string(name) + " not found"; }
std::string missingVariable(std::size_t i, std::string_view p) {
  return "Scoped command argument at position " + std::to_string(i) + " must match regex validation " +
         std::string(p) + " but it was not found";
}
std::string unexpectedFormat(std::string_view name) {
  return "Scoped command " + std::string(name) + " received arguments in an unexpected format";
}

// A first component that is a folder variable becomes that folder.
std::string resolveProgram(const std::string& command, const platform::KnownFolders& folders,
                           std::string_view identifier) {
  namespace wp = base::winpath;
  auto parsed = wp::parse(command);
  if (parsed.components.empty() || parsed.components[0].kind != wp::ComponentKind::Normal) return command;
  std::string_view first = std::string_view(command).substr(0, parsed.components[0].end);
  auto var = std::find_if(baseDirectories().begin(), baseDirectories().end(),
                          [&](const BaseDirectoryInfo& i) { return i.variable == first; });
  if (var == baseDirectories().end()) return command;
  auto folder = baseDirectoryFolder(var->id, folders, identifier);
  // Without a folder the command keeps its variable as plain text; the entry is not dropped,
  // unlike a file pattern in FsScope::build.
  if (!folder) return command;
  // For "$DESKTOP\tools\a.exe" this is "\tools\a.exe"; stripping the leading separators leaves a
  // relative "tools\a.exe" to join to the folder.
  std::string rest(std::string_view(command).substr(parsed.components[0].end));
  while (!rest.empty() && wp::isSeparator(rest.front())) rest.erase(0, 1);
  return wp::join(*folder, rest);
}

}  // namespace

std::string validationFailed(std::size_t position, std::string_view pattern) {
  return "Scoped command argument at position " + std::to_string(position) + " was found, but failed regex validation " +
         std::string(pattern);
}

base::Result<ShellScope> ShellScope::build(const descriptor::AppDescriptor& d, const platform::KnownFolders& folders) {
  ShellScope scope;
  scope.openRule_ = d.openPattern;
  for (const auto& p : d.shellScope) {
    Entry entry{resolveProgram(p.command, folders, d.identifier), p.sidecar, std::nullopt};
    // Absent args and an empty list differ: without args, lookup passes the caller's arguments
    // through, while an empty list yields a run without arguments.
    if (p.args) {
      entry.args.emplace();
      for (const auto& a : *p.args) {
        Argument arg{a.fixed, std::nullopt};
        if (a.validator) {
          auto re = base::Regex::compile(*a.validator);
          if (!re) return std::unexpected(std::move(re.error()).context("invalid argument validator of `" + p.name + "`"));
          arg.validator = std::move(*re);
        }
        entry.args->push_back(std::move(arg));
      }
    }
    scope.programs_.emplace(p.name, std::move(entry));
  }
  return scope;
}

base::Result<void> ShellScope::checkOpen(std::string_view target) const {
  // Without a rule every target passes. With one, a match anywhere in the target is enough unless
  // the pattern anchors itself, unlike the whole-value match used for arguments.
  if (!openRule_ || openRule_->search(target)) return {};
  return base::fail(validationFailed(0, openRule_->pattern()));
}

base::Result<ProgramToRun> ShellScope::lookup(std::string_view name, const ShellArguments& given, bool sidecar) const {
  auto it = programs_.find(name);
  if (it == programs_.end()) return base::fail(notFound(name));
  const Entry& entry = it->second;
  // The flag must agree in both directions: a sidecar entry is refused as an ordinary command, and
  // an ordinary entry as a sidecar.
  if (entry.sidecar != sidecar) return base::fail(std::string(kImproperFlag));

  ProgramToRun run{entry.program, {}};
  if (!entry.args) {
    // A lone string becomes one argument and is not split at spaces. If neither form was given,
    // the list stays empty.
    if (auto* one = std::get_if<std::string>(&given)) run.args = {*one};
    if (auto* list = std::get_if<std::vector<std::string>>(&given)) run.args = *list;
    return run;
  }
  const auto& rules = *entry.args;
  if (auto* list = std::get_if<std::vector<std::string>>(&given)) {
    // Rules and caller values share one index, so a fixed rule uses up a position although the
    // value there is ignored. With rules "-n" and a digits validator, {"x", "5"} gives "-n", "5",
    // while {"5"} fails as missing at position 1. A list may be short only where the remaining
    // rules are fixed.
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (!rules[i].validator) {
        run.args.push_back(rules[i].fixed);
        continue;
      }
      const auto& pattern = rules[i].validator->pattern();
      if (i >= list->size()) return base::fail(missingVariable(i, pattern));
      // A value must match its validator as a whole, not merely contain a match.
      if (!rules[i].validator->matchesWhole((*list)[i])) return base::fail(validationFailed(i, pattern));
      run.args.push_back((*list)[i]);
    }
    return run;  // elements beyond the rules are dropped
  }
  const auto* one = std::get_if<std::string>(&given);
  // An empty string counts as no arguments. That suffices only when no rule has a validator,
  // including when there are no rules; a non-empty string is refused even for a single rule.
  const bool nothing = std::holds_alternative<std::monostate>(given) || (one && one->empty());
  if (nothing && std::all_of(rules.begin(), rules.end(), [](const Argument& a) { return !a.validator; })) {
    for (const auto& r : rules) run.args.push_back(r.fixed);
    return run;
  }
  return base::fail(unexpectedFormat(name));
}

}  // namespace korvel::scope
