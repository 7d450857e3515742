#pragma once
// Windows path syntax applied to strings: prefixes, roots, components, joining,
// lexical normalisation, parent, final name and extension. Pure functions, so
// the same rules hold on every system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::base::winpath {

enum class PrefixKind {
  None,
  Verbatim,     // \\?\name
  VerbatimUnc,  // \\?\UNC\server\share
  VerbatimDisk, // \\?\C:
  DeviceNs,     // \\.\name
  Unc,          // \\server\share (also with "/")
  Disk,         // C:
};

enum class ComponentKind { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind;
  std::size_t begin, end;  // the component's text in the path
};

struct Parsed {
  PrefixKind prefix = PrefixKind::None;
  std::size_t prefixLength = 0;
  bool hasRoot = false;
  std::vector<Component> components;  // prefix, root, then the rest, in order
};

bool isSeparator(char c, bool verbatim = false);

Parsed parse(std::string_view path);

bool hasRoot(std::string_view path);
bool hasPrefix(std::string_view path);
// A prefix and a root: "C:\x", "\\server\share\x", "\\?\C:\x"; not "\x" or "C:x".
bool isAbsolute(std::string_view path);

// `path` onto `base`: an absolute or prefixed path replaces the base, a rooted
// one keeps only the base's prefix, anything else is appended after one "\".
std::string join(std::string_view base, std::string_view path);

enum class Normalization {
  A,  // names are joined onto the result
  B,  // names follow one "\" whenever the result is not empty and lacks a trailing separator
};
// Lexical normalisation: "." dropped, ".." removes the previous name (and
// vanishes at the start, a root or a bare prefix).
std::string normalize(std::string_view path, Normalization variant);

// The path without its last component; nothing when that is a root or prefix, or the path is empty.
std::optional<std::string_view> parent(std::string_view path);
// The last component when it is a name.
std::optional<std::string_view> fileName(std::string_view path);
// The text after the last "." of the final name; nothing for ".profile", "..", or a name without ".".
std::optional<std::string_view> extension(std::string_view path);

// Whether a name (one component, UTF-8) is one that Windows takes for a
// device rather than a file: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9
// and LPT0-LPT9 (also with the superscript digits 1-3), in any letter case,
// alone or followed by an extension ("NUL.txt", "com1.tar.gz"), with spaces or
// dots before the extension or at the end ("COM1 .txt", "AUX. ").
bool isReservedDeviceName(std::string_view name);

}  // namespace korvel::base::winpath
