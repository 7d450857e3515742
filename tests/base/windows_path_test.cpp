// Windows path syntax on strings.

#include "base/windows_path.h"

#include <gtest/gtest.h>

namespace korvel::base::winpath {
namespace {

TEST(WindowsPath, PrefixesAndRoots) {
  struct Case {
    std::string_view path;
    PrefixKind prefix;
    std::size_t prefixLength;
    bool root, absolute;
  } cases[] = {
      {"C:\\x", PrefixKind::Disk, 2, true, true},
      {"C:/x", PrefixKind::Disk, 2, true, true},
      {"C:x", PrefixKind::Disk, 2, false, false},
      {"\\x", PrefixKind::None, 0, true, false},
      {"/x", PrefixKind::None, 0, true, false},
      {"x", PrefixKind::None, 0, false, false},
      {"\\\\server\\share\\x", PrefixKind::Unc, 14, true, true},
      {"//server/share", PrefixKind::Unc, 14, true, true},
      {"\\\\server", PrefixKind::None, 0, true, false},
      {"\\\\?\\C:\\x", PrefixKind::VerbatimDisk, 6, true, true},
      {"\\\\?\\UNC\\srv\\sh\\x", PrefixKind::VerbatimUnc, 14, true, true},
      {"\\\\?\\pipe\\x", PrefixKind::Verbatim, 8, true, true},
      {"\\\\.\\COM1", PrefixKind::DeviceNs, 8, true, true},
      {"//?/C:/x", PrefixKind::Unc, 6, true, true},
      {"", PrefixKind::None, 0, false, false},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.path);
    EXPECT_EQ(p.prefix, c.prefix) << c.path;
    EXPECT_EQ(p.prefixLength, c.prefixLength) << c.path;
    EXPECT_EQ(p.hasRoot, c.root) << c.path;
    EXPECT_EQ(isAbsolute(c.path), c.absolute) << c.path;
  }
}

TEST(WindowsPath, VerbatimPathsSplitOnBackslashOnly) {
  auto p = parse("\\\\?\\C:\\a/b\\c");
  ASSERT_EQ(p.components.size(), 4u);  // prefix, root, "a/b", "c"
  EXPECT_EQ(*fileName("\\\\?\\C:\\a/b"), "a/b");
}

TEST(WindowsPath, Joining) {
  struct Case {
    std::string_view base, path, joined;
  } cases[] = {
      {"C:\\Users\\Ann\\Desktop", "a/b", "C:\\Users\\Ann\\Desktop\\a/b"},
      {"C:\\Users\\Ann\\Desktop", "", "C:\\Users\\Ann\\Desktop\\"},
      {"C:\\Temp\\", "", "C:\\Temp\\"},
      {"C:\\Users\\Ann\\Desktop", "C:\\Windows", "C:\\Windows"},
      {"C:\\Users\\Ann\\Desktop", "\\x", "C:\\x"},
      {"C:\\Users\\Ann\\Desktop", "D:x", "D:x"},
      {"C:", "a", "C:a"},
      {"", "a", "a"},
      {"a/", "b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

TEST(WindowsPath, Normalization) {
  struct Case {
    std::string_view path, a, b;
  } cases[] = {
      {"../a", "a", "a"},
      {"a/..", "", ""},
      {"a/./b/", "a\\b", "a\\b"},
      {"C:a", "C:a", "C:\\a"},
      {"C:\\a\\..\\..\\b", "C:\\b", "C:\\b"},
      {"/a/b/../c", "\\a\\c", "\\a\\c"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize(c.path, Normalization::A), c.a) << c.path;
    EXPECT_EQ(normalize(c.path, Normalization::B), c.b) << c.path;
  }
}

TEST(WindowsPath, ParentNameExtension) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> parent, name, ext;
  } cases[] = {
      {"a/b/c", "a/b", "c", std::nullopt},
      {"/a", "/", "a", std::nullopt},
      {"C:\\a", "C:\\", "a", std::nullopt},
      {"a", "", "a", std::nullopt},
      {"a/b//", "a", "b", std::nullopt},
      {"a/b/.", "a", "b", std::nullopt},
      {"C:\\", std::nullopt, std::nullopt, std::nullopt},
      {"\\", std::nullopt, std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {".", "", std::nullopt, std::nullopt},
      {"a/..", "a", std::nullopt, std::nullopt},
      {"archive.tar.gz", "", "archive.tar.gz", "gz"},
      {".profile", "", ".profile", std::nullopt},
      {"a.", "", "a.", ""},
      {"dir/file.txt", "dir", "file.txt", "txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
    EXPECT_EQ(fileName(c.path), c.name) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
}

TEST(WindowsPath, ReservedDeviceNames) {
  for (std::string_view name : {"CON", "con", "Prn", "AUX", "NUL", "NUL.txt", "nul.tar.gz", "COM1", "com9.log", "COM0",
                                "LPT1", "lpt9", "LPT0", "COM\xC2\xB9", "lpt\xC2\xB3.txt", "CONIN$", "conout$.x",
                                "COM1 .txt", "AUX.", "NUL ", "CON. .txt"})
    EXPECT_TRUE(isReservedDeviceName(name)) << name;
  for (std::string_view name : {"CONSOLE", "COM10", "COM", "LPT", "NULL.txt", "xNUL", " CON", "COMA", "com1a.txt",
                                "COM\xC2\xB4", "readme.con", "NUL_", ".NUL", ""})
    EXPECT_FALSE(isReservedDeviceName(name)) << name;
}

}  // namespace
}  // namespace korvel::base::winpath
