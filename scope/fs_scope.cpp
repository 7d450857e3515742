#include "scope/fs_scope.h"

#include <algorithm>

#include "base/utf.h"
#include "base/windows_path.h"
#include "scope/base_directory.h"

namespace korvel::scope {

namespace wp = base::winpath;

std::string reassemble(std::string_view path) {
  // Names are only ever appended: a component that looks like a drive ("C:")
  // must not restart the path, or the text tested would differ from the file
  // that is opened.
  wp::Parsed parsed = wp::parse(path);
  std::string out;
  bool bareDrive = false;
  for (const auto& c : parsed.components) {
    std::string_view text = path.substr(c.begin, c.end - c.begin);
    if (c.kind == wp::ComponentKind::Prefix) {
      out = text;
      bareDrive = parsed.prefix == wp::PrefixKind::Disk;
      continue;
    }
    if (c.kind == wp::ComponentKind::RootDir) {
      out += '\\';
      bareDrive = false;
      continue;
    }
    if (!out.empty() && !wp::isSeparator(out.back()) && !bareDrive) out += '\\';
    out += text;
    bareDrive = false;
  }
  return out;
}

namespace {

// How a path in its resolved form begins.
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

// Where the literal head of a pattern ends: just after the separator that
// precedes its first component holding a wildcard or a set; the whole text when
// it has none.
struct PatternHead {
  std::size_t end;
  bool wildcard;
};

PatternHead patternHead(std::string_view pattern) {
  std::size_t afterSeparator = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?' || c == '[') return {afterSeparator, true};
    if (wp::isSeparator(c)) afterSeparator = i + 1;
  }
  return {pattern.size(), false};
}

// The folder a pattern starts from, as literal text: its leading components up
// to the first that holds a wildcard or a set, where the one-character sets that
// escapeGlob writes ("[*]", "[?]", "[[]", "[]]") read as their character; for a
// pattern without any, every component but the last, which may name a file.
// A leading "\\?\" is left out (its "?" is part of the prefix, not a wildcard).
std::string patternFolder(std::string_view pattern) {
  if (pattern.starts_with(kVerbatimPrefix)) pattern.remove_prefix(kVerbatimPrefix.size());
  std::string literal;
  std::size_t folderEnd = 0;  // in `literal`, just after its last separator
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '[' && i + 2 < pattern.size() && pattern[i + 2] == ']' &&
        std::string_view("*?[]").find(pattern[i + 1]) != std::string_view::npos) {
      literal += pattern[i + 1];
      i += 3;
      continue;
    }
    if (c == '*' || c == '?' || c == '[') break;
    literal += c;
    if (wp::isSeparator(c)) folderEnd = literal.size();
    ++i;
  }
  return literal.substr(0, folderEnd);
}

// A path's components for comparing folders, the "\\?\" form read as the
// plain one; ASCII letters folded unless case counts.
std::vector<std::string> foldersOf(std::string_view path, bool caseSensitive) {
  if (path.starts_with(kVerbatimPrefix)) path.remove_prefix(kVerbatimPrefix.size());
  std::vector<std::string> out;
  for (const auto& c : wp::parse(path).components) {
    std::string text(c.kind == wp::ComponentKind::RootDir ? std::string_view("\\") : path.substr(c.begin, c.end - c.begin));
    if (!caseSensitive)
      for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

std::string withoutTrailingDotsAndSpaces(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = i;
    while (end < path.size() && !wp::isSeparator(path[end])) ++end;
    std::string_view name = path.substr(i, end - i);
    // "." and ".." are no names, and "\\?\" keeps its "?".
    if (name.find_first_not_of('.') != std::string_view::npos) {
      std::size_t last = name.find_last_not_of(". ");
      name = name.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    out += name;
    if (end < path.size()) out += path[end];
    i = end + 1;
  }
  return out;
}

std::string FsScope::resolvedPattern(std::string_view text) const {
  // The literal head is judged as a path is (so a known folder that is a link
  // is met at its target, where the paths under it are found); the rest follows
  // unchanged.
  PatternHead head = patternHead(text);
  if (head.end > 0) {
    auto form = fs_->resolvedForm(text.substr(0, head.end));
    if (form && *form) {
      std::string out = std::move(**form);
      if (head.wildcard) {
        if (!wp::isSeparator(out.back())) out += '\\';
        out += text.substr(head.end);
      }
      return out;
    }
  }
  return std::string(kVerbatimPrefix) + std::string(text);
}

base::Result<std::unique_ptr<FsScope>> FsScope::build(const std::vector<std::string>& allow,
                                                      const std::vector<std::string>& deny,
                                                      const platform::KnownFolders& folders,
                                                      std::string_view identifier,
                                                      std::shared_ptr<const platform::FileSystem> fs) {
  const platform::FileSystemConventions conventions = fs->conventions();
  GlobOptions options;
  options.caseSensitive = conventions.caseSensitiveNames;
  // Other programs keep their credentials, histories, settings and start-up
  // files in the home folder under names that begin with "." (".git-credentials",
  // ".gitconfig", ".bashrc"), and some systems more under names of their own:
  // those entries are forbidden whatever the descriptor allows, reading as
  // well as writing. Only the home folder's own entries are: below them the
  // patterns decide, so the application's own folders may lie inside one.
  // Such an entry that is a link is named on its own as well, so that the
  // file it leads to is guarded where it lives (a pattern's second form is its
  // literal head resolved).
  const std::string home(info(BaseDirectory::Home).variable);
  std::vector<std::string> forbidden = deny;
  forbidden.push_back(home + "\\.*");
  for (const auto& name : conventions.profileSettings) forbidden.push_back(home + "\\" + escapeGlob(name));
  if (auto homeFolder = baseDirectoryFolder(BaseDirectory::Home, folders, identifier))
    if (auto entries = fs->listDirectory(*homeFolder))
      for (const auto& e : *entries)
        if (e.isLink && e.name.starts_with('.')) forbidden.push_back(home + "\\" + escapeGlob(e.name));
  std::unique_ptr<FsScope> scope(new FsScope(std::move(fs), options, conventions.trailingDotsAndSpacesDropped));
  for (const auto& name : conventions.folderViewFiles) {
    auto compiled = GlobPattern::compile(name);
    if (!compiled) return base::fail(std::string(kInvalidGlobPattern) + compiled.error().text());
    scope->folderViewFiles_.push_back(std::move(*compiled));
  }
  auto addAll = [&](const std::vector<std::string>& patterns, std::vector<GlobPattern>& set) -> base::Result<void> {
    for (const auto& pattern : patterns) {
      wp::Parsed parsed = wp::parse(pattern);
      std::string text;
      std::size_t rest = 0;
      if (!parsed.components.empty() && parsed.components[0].kind == wp::ComponentKind::Normal) {
        std::string_view first = std::string_view(pattern).substr(parsed.components[0].begin,
                                                                  parsed.components[0].end - parsed.components[0].begin);
        auto var = std::find_if(baseDirectories().begin(), baseDirectories().end(),
                                [&](const BaseDirectoryInfo& i) { return i.variable == first; });
        if (var != baseDirectories().end()) {
          auto folder = baseDirectoryFolder(var->id, folders, identifier);
          if (!folder) continue;  // no folder on this system: the pattern is skipped
          // As "resolvePath" does for an empty path: the folder with a trailing separator.
          text = wp::join(*folder, "");
          rest = 1;
        }
      }
      for (std::size_t i = rest; i < parsed.components.size(); ++i) {
        const auto& c = parsed.components[i];
        if (c.kind == wp::ComponentKind::ParentDir) continue;
        std::string_view part = std::string_view(pattern).substr(c.begin, c.end - c.begin);
        if (c.kind == wp::ComponentKind::RootDir) part = "\\";
        text = (c.kind == wp::ComponentKind::Prefix) ? std::string(part) : wp::join(text, part);
      }
      text = reassemble(text);
      std::lock_guard lock(scope->allowedMutex_);
      if (auto ok = scope->addLocked(set, text); !ok) return ok;
      if (auto ok = scope->addLocked(set, scope->resolvedPattern(text)); !ok) return ok;
    }
    return {};
  };
  if (auto ok = addAll(allow, scope->allowed_); !ok) return std::unexpected(ok.error());
  if (auto ok = addAll(forbidden, scope->forbidden_); !ok) return std::unexpected(ok.error());
  // The engine's data folder may not exist yet (the engine makes it with the
  // first window): its resolved form is then that of its existing parent.
  if (auto engine = baseDirectoryFolder(BaseDirectory::AppLocalData, folders, identifier)) {
    scope->kept_.push_back(reassemble(*engine));
    if (auto form = scope->fs_->resolvedForm(*engine); form && *form) scope->kept_.push_back(**form);
  }
  return scope;
}

base::Result<void> FsScope::addLocked(std::vector<GlobPattern>& set, std::string_view text) {
  if (std::any_of(set.begin(), set.end(), [&](const GlobPattern& g) { return g.text() == text; })) return {};
  // A pattern's second form starts with the verbatim prefix "\\?\", whose
  // "?" is no wildcard: as one it would admit "\\x\C:\...", a share on the
  // network host "x".
  auto compiled = GlobPattern::compile(text, text.starts_with(kVerbatimPrefix) ? kVerbatimPrefix.size() : 0);
  if (!compiled) return base::fail(std::string(kInvalidGlobPattern) + compiled.error().text());
  set.push_back(std::move(*compiled));
  return {};
}

bool FsScope::isAllowed(std::string_view path) const {
  if (auto form = fs_->resolvedForm(path)) {
    if (!*form) return false;  // it has a place, but no form that can be judged
    return matches(**form);
  }
  return matches(path);
}

bool FsScope::isAllowedAsJudged(std::string_view judgedForm) const { return matches(judgedForm); }

bool FsScope::matches(std::string_view text) const {
  const std::string tested = reassemble(text);
  if (!base::isValidUtf8(tested)) return false;
  const std::u32string decoded = decodeUtf8(tested);
  // A path of the "\\?\" form keeps such dots and spaces as part of the name;
  // judged without them too, it cannot pass a forbidden pattern by them.
  std::u32string trimmed;
  if (trailingDotsAndSpacesDropped_) trimmed = decodeUtf8(withoutTrailingDotsAndSpaces(tested));
  {
    std::lock_guard lock(forbiddenMutex_);
    for (const auto& g : forbidden_)
      if (g.matches(std::u32string_view(decoded), options_) ||
          (trailingDotsAndSpacesDropped_ && g.matches(std::u32string_view(trimmed), options_)))
        return false;
  }
  std::lock_guard lock(allowedMutex_);
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [&](const GlobPattern& g) { return g.matches(std::u32string_view(decoded), options_); });
}

bool FsScope::holdsKeptFolder(std::string_view path) const {
  // The path as written, and where the entry itself is (its folder resolved, a
  // final link not followed: moving or removing a link touches only the link).
  std::vector<std::vector<std::string>> forms{foldersOf(reassemble(path), options_.caseSensitive)};
  auto parent = wp::parent(path);
  auto name = wp::fileName(path);
  if (parent && name)
    if (auto folder = fs_->resolvedForm(*parent); folder && *folder)
      forms.push_back(foldersOf(wp::join(**folder, "") + std::string(*name), options_.caseSensitive));
  std::erase_if(forms, [](const auto& f) { return f.empty(); });
  auto holdsFolder = [&](std::string_view folderText) {
    std::vector<std::string> folder = foldersOf(folderText, options_.caseSensitive);
    if (folder.empty()) return false;
    for (const auto& f : forms)
      if (f.size() <= folder.size() && std::equal(f.begin(), f.end(), folder.begin())) return true;
    return false;
  };
  auto holds = [&](const std::vector<GlobPattern>& set) {
    return std::any_of(set.begin(), set.end(), [&](const GlobPattern& g) { return holdsFolder(patternFolder(g.text())); });
  };
  if (std::any_of(kept_.begin(), kept_.end(), holdsFolder)) return true;
  {
    std::lock_guard lock(forbiddenMutex_);
    if (holds(forbidden_)) return true;
  }
  std::lock_guard lock(allowedMutex_);
  return holds(allowed_);
}

bool FsScope::namesFolderViewFile(std::string_view path) const {
  if (folderViewFiles_.empty()) return false;
  std::vector<std::string> forms{reassemble(path)};
  if (auto form = fs_->resolvedForm(path); form && *form) forms.push_back(**form);
  for (const auto& form : forms) {
    auto name = wp::fileName(form);
    if (!name) continue;
    std::string text(*name);
    if (trailingDotsAndSpacesDropped_) text = withoutTrailingDotsAndSpaces(text);
    const std::u32string decoded = decodeUtf8(text);
    for (const auto& g : folderViewFiles_)
      if (g.matches(std::u32string_view(decoded), options_)) return true;
  }
  return false;
}

std::pair<std::string, std::string> FsScope::literalForms(std::string_view path) const {
  std::string r = reassemble(path);
  auto form = fs_->resolvedForm(path);
  std::string c = (form && *form) ? **form : std::string(kVerbatimPrefix) + r;
  return {escapeGlob(r), escapeGlob(c)};
}

base::Result<void> FsScope::allowDirectory(std::string_view path, bool recursive) {
  std::lock_guard lock(allowedMutex_);
  auto [r, c] = literalForms(path);
  const char* tail = recursive ? "\\**" : "\\*";
  for (const std::string& text : {r, c, r + tail, c + tail})
    if (auto ok = addLocked(allowed_, text); !ok) return ok;
  return {};
}

base::Result<void> FsScope::allowFile(std::string_view path) {
  std::lock_guard lock(allowedMutex_);
  auto [r, c] = literalForms(path);
  for (const std::string& text : {r, c})
    if (auto ok = addLocked(allowed_, text); !ok) return ok;
  return {};
}

std::vector<std::string> FsScope::allowedPatterns() const {
  std::lock_guard lock(allowedMutex_);
  std::vector<std::string> out;
  for (const auto& g : allowed_) out.push_back(g.text());
  return out;
}

}  // namespace korvel::scope
