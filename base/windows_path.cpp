#include "base/windows_path.h"

#include <algorithm>

namespace korvel::base::winpath {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isVerbatim(PrefixKind k) {
  return k == PrefixKind::Verbatim || k == PrefixKind::VerbatimUnc || k == PrefixKind::VerbatimDisk;
}

// The next component and what follows its separator.
std::pair<std::string_view, std::string_view> nextComponent(std::string_view path, bool verbatim) {
  for (std::size_t i = 0; i < path.size(); ++i)
    if (isSeparator(path[i], verbatim)) return {path.substr(0, i), path.substr(i + 1)};
  return {path, {}};
}

bool sameAsBackslash(char c) { return c == '\\' || c == '/'; }

std::pair<PrefixKind, std::size_t> parsePrefix(std::string_view p) {
  if (p.size() >= 2 && sameAsBackslash(p[0]) && sameAsBackslash(p[1])) {
    std::string_view rest = p.substr(2);
    // Verbatim forms only with literal backslashes: their meaning depends on them.
    if (p.starts_with("\\\\?\\")) {
      rest = p.substr(4);
      if (rest.starts_with("UNC\\")) {
        auto [server, afterServer] = nextComponent(rest.substr(4), true);
        auto [share, _] = nextComponent(afterServer, true);
        return {PrefixKind::VerbatimUnc, 8 + server.size() + (share.empty() ? 0 : 1 + share.size())};
      }
      if (rest.size() >= 2 && isAsciiAlpha(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\'))
        return {PrefixKind::VerbatimDisk, 6};
      auto [name, _] = nextComponent(rest, true);
      return {PrefixKind::Verbatim, 4 + name.size()};
    }
    if (rest.size() >= 2 && rest[0] == '.' && sameAsBackslash(rest[1])) {
      auto [name, _] = nextComponent(rest.substr(2), false);
      return {PrefixKind::DeviceNs, 4 + name.size()};
    }
    auto [server, afterServer] = nextComponent(rest, false);
    auto [share, _] = nextComponent(afterServer, false);
    if (!server.empty() && !share.empty()) return {PrefixKind::Unc, 2 + server.size() + 1 + share.size()};
    return {PrefixKind::None, 0};
  }
  if (p.size() >= 2 && isAsciiAlpha(p[0]) && p[1] == ':') return {PrefixKind::Disk, 2};
  return {PrefixKind::None, 0};
}

// The result text up to and including the component before the last one.
std::size_t parentEnd(const Parsed& parsed) {
  const auto& c = parsed.components;
  return c.size() < 2 ? 0 : c[c.size() - 2].end;
}

}  // namespace

bool isSeparator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

Parsed parse(std::string_view path) {
  Parsed out;
  auto [kind, length] = parsePrefix(path);
  out.prefix = kind;
  out.prefixLength = length;
  const bool verbatim = isVerbatim(kind);
  if (kind != PrefixKind::None) out.components.push_back({ComponentKind::Prefix, 0, length});

  std::size_t i = length;
  bool physicalRoot = i < path.size() && isSeparator(path[i], verbatim);
  out.hasRoot = physicalRoot || (kind != PrefixKind::None && kind != PrefixKind::Disk);
  if (out.hasRoot) out.components.push_back({ComponentKind::RootDir, i, physicalRoot ? i + 1 : i});
  if (physicalRoot) ++i;

  bool first = true;
  while (i <= path.size()) {
    std::size_t start = i;
    while (i < path.size() && !isSeparator(path[i], verbatim)) ++i;
    std::string_view text = path.substr(start, i - start);
    if (text == ".") {
      // "." stands for the current folder only as the first component of a relative path.
      if (first && !out.hasRoot && kind == PrefixKind::None) out.components.push_back({ComponentKind::CurDir, start, i});
    } else if (text == "..") {
      out.components.push_back({ComponentKind::ParentDir, start, i});
    } else if (!text.empty()) {
      out.components.push_back({ComponentKind::Normal, start, i});
    }
    first = false;
    ++i;  // past the separator (or the end)
  }
  return out;
}

bool hasRoot(std::string_view path) { return parse(path).hasRoot; }
bool hasPrefix(std::string_view path) { return parsePrefix(path).first != PrefixKind::None; }
bool isAbsolute(std::string_view path) {
  Parsed p = parse(path);
  return p.prefix != PrefixKind::None && p.hasRoot;
}

std::string join(std::string_view base, std::string_view path) {
  if (hasPrefix(path) || isAbsolute(path)) return std::string(path);
  if (hasRoot(path)) return std::string(base.substr(0, parsePrefix(base).second)) + std::string(path);
  std::string out(base);
  auto [kind, length] = parsePrefix(base);
  bool bareDrive = kind == PrefixKind::Disk && length == base.size();
  if (!base.empty() && !isSeparator(base.back()) && !bareDrive) out += '\\';
  out += path;
  return out;
}

std::string normalize(std::string_view path, Normalization variant) {
  Parsed parsed = parse(path);
  std::string result;
  for (const auto& c : parsed.components) {
    std::string_view text = path.substr(c.begin, c.end - c.begin);
    switch (c.kind) {
      case ComponentKind::Prefix:
        result = text;
        break;
      case ComponentKind::RootDir:
        result += '\\';
        break;
      case ComponentKind::CurDir:
        break;
      case ComponentKind::ParentDir:
        if (auto up = parent(result)) result.resize(up->size());
        break;
      case ComponentKind::Normal:
        if (variant == Normalization::A) {
          result = join(result, text);
        } else {
          if (!result.empty() && !isSeparator(result.back())) result += '\\';
          result += text;
        }
        break;
    }
  }
  return result;
}

std::optional<std::string_view> parent(std::string_view path) {
  Parsed parsed = parse(path);
  if (parsed.components.empty()) return std::nullopt;
  auto last = parsed.components.back().kind;
  if (last == ComponentKind::Prefix || last == ComponentKind::RootDir) return std::nullopt;
  return path.substr(0, parentEnd(parsed));
}

std::optional<std::string_view> fileName(std::string_view path) {
  Parsed parsed = parse(path);
  if (parsed.components.empty() || parsed.components.back().kind != ComponentKind::Normal) return std::nullopt;
  const auto& c = parsed.components.back();
  return path.substr(c.begin, c.end - c.begin);
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = fileName(path);
  if (!name || *name == "..") return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

bool isReservedDeviceName(std::string_view name) {
  // The part before the first dot, without the spaces before that dot or the
  // end (the system drops them when it reads the name).
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(x) == lower(y);
           });
  };
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equalsIgnoringCase(stem, device)) return true;
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  if (!equalsIgnoringCase(head, "COM") && !equalsIgnoringCase(head, "LPT")) return false;
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three: U+00B9, U+00B2, U+00B3.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace korvel::base::winpath
