#include "platform/windows/file_system_windows.h"

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <expected>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/windows_path.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// Below this length a path works without the "\\?\" form (MAX_PATH, less
// room for the 8.3 name the system may add to a folder path).
constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;

// How often a path whose entries change while it is resolved is looked at.
constexpr int kResolveAttempts = 4;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive letter, a colon and a separator.
bool isDriveAbsolute(std::wstring_view p) {
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
         isSeparator(p[2]);
}

}  // namespace

std::optional<std::wstring> nativePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto wide = toWide(path);
  if (!wide) return std::nullopt;
  if (wide->starts_with(L"\\\\?\\")) return wide;
  for (wchar_t& c : *wide)
    if (c == L'/') c = L'\\';
  if (wide->size() < kClassicPathLimit) return wide;
  // Long: the full path in the "\\?\" form, which the system takes without
  // normalising it, so it is normalised first.
  const bool unc = wide->starts_with(L"\\\\") && !wide->starts_with(L"\\\\.\\");
  if (!unc && !isDriveAbsolute(*wide)) return wide;
  DWORD n = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (unc) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

base::Result<std::wstring> finalPathOf(HANDLE file) {
  std::wstring out(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetFinalPathNameByHandleW(file, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(lastError());
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
}

namespace {

using Wide = std::wstring;

// Names joined by the separator, as a path below a root.
Wide joined(const std::vector<Wide>& names) {
  Wide out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? L"\\" : L"") + names[i];
  return out;
}

base::Error invalidName() { return systemError(ERROR_INVALID_NAME); }

// Opens a file or folder for its metadata only, links followed.
Handle openForMetadata(const Wide& path, bool followLinks = true) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, flags, nullptr));
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The folder part of a native path, with its trailing separator.
Wide folderOf(const Wide& path) {
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == Wide::npos ? Wide() : path.substr(0, slash + 1);
}

// A file made beside the one it will replace, under a name of its own;
// removed again unless kept.
struct NewFile {
  Wide path;
  bool kept = false;
  ~NewFile() {
    if (!path.empty() && !kept) DeleteFileW(path.c_str());
  }
};

Wide besideName(const Wide& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t tail = counter.fetch_add(1) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40);
  std::uint64_t random = 0;
  if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    tail ^= random;
  wchar_t name[40];
  std::swprintf(name, 40, L".korvel-%016llx.tmp", static_cast<unsigned long long>(tail));
  return folderOf(target) + name;
}

// Writes the bytes of a whole file into an open handle.
using Fill = std::function<base::Result<void>(HANDLE)>;

base::Result<void> writeAll(HANDLE h, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return std::unexpected(lastError());
    done += written;
  }
  return {};
}

// Creates a new file beside `target` and fills it.
base::Result<void> fillBeside(const Wide& target, NewFile& file, const Fill& fill, WriteStage& stage) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    Wide path = besideName(target);
    Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::unexpected(lastError());
    }
    file.path = std::move(path);
    stage = WriteStage::Write;
    return fill(h.get());
  }
  return std::unexpected(systemError(ERROR_FILE_EXISTS));
}

// Writes the whole file at `path` so that a failure part way leaves what was
// there whole and nothing beside it: the bytes go into a new file in the same
// folder, which then takes the old one's place. An existing file (through a
// link: the file it leads to) is replaced keeping its attributes and security;
// a file with other names (hard links) is written in place, since replacing it
// would part it from them, and so is one whose folder takes no new file.
// `source`: for a copy, the file copied, which must not be the one written.
base::Result<void> writeWhole(const Wide& path, const Fill& fill, const BY_HANDLE_FILE_INFORMATION* source,
                              WriteStage& stage) {
  stage = WriteStage::Create;
  Handle existing(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!existing) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return std::unexpected(systemError(code));
    // Nothing there, or a link that leads nowhere: a new file takes the name
    // (renaming replaces the link itself, never follows it).
    NewFile file;
    if (auto ok = fillBeside(path, file, fill, stage); !ok) return ok;
    if (!MoveFileExW(file.path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return std::unexpected(lastError());
    file.kept = true;
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(existing.get(), &info)) return std::unexpected(lastError());
  if (source && sameFile(info, *source)) return base::fail(std::string(kSameFile));
  if (info.nNumberOfLinks == 1) {
    auto final = finalPathOf(existing.get());
    if (final) {
      NewFile file;
      auto filled = fillBeside(*final, file, fill, stage);
      if (filled && ReplaceFileW(final->c_str(), file.path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                 nullptr)) {
        file.kept = true;
        return {};
      }
      if (!filled && stage == WriteStage::Write) return filled;
    }
  }
  // In place.
  stage = WriteStage::Write;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(existing.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(existing.get()))
    return std::unexpected(lastError());
  return fill(existing.get());
}

// One entry of a folder as the listing gives it.
struct Found {
  Wide name;
  DWORD attributes;
};

// The entries of a folder, without "." and "..", or the system's error code.
// Read whole before any of them is removed: what a listing returns once its
// folder changes is not fixed.
std::expected<std::vector<Found>, DWORD> entriesOf(const Wide& folder) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  std::vector<Found> found;
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") found.push_back({Wide(name), data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(code);
  return found;
}

// A folder entered by a walk or a removal: a folder that is not a reparse
// point. Links and junctions are left as they are (and removed as links).
bool isPlainFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a tree without following links (they are removed as links). The
// folders being emptied wait in a list, so a deep tree costs no stack.
base::Result<void> removeTree(const Wide& path) {
  struct Level {
    Wide path;
    std::vector<Found> entries;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  auto enter = [&](Wide folder) -> base::Result<void> {
    auto entries = entriesOf(folder);
    if (!entries) return std::unexpected(systemError(entries.error()));
    levels.push_back({std::move(folder), std::move(*entries), 0});
    return {};
  };
  if (auto ok = enter(path); !ok) return ok;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      // Empty now.
      const Wide folder = std::move(level.path);
      levels.pop_back();
      if (!RemoveDirectoryW(folder.c_str())) return std::unexpected(lastError());
      continue;
    }
    const Found entry = std::move(level.entries[level.next++]);
    Wide child = level.path + L"\\" + entry.name;
    if (isPlainFolder(entry.attributes)) {
      if (auto ok = enter(std::move(child)); !ok) return ok;  // `level` may move: not used past here
      continue;
    }
    const bool folderLink = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folderLink ? !RemoveDirectoryW(child.c_str()) : !DeleteFileW(child.c_str()))
      return std::unexpected(lastError());
  }
  return {};
}

// Splits a full path ("C:\a\b") into its root ("C:\") and names.
void splitFull(const Wide& full, Wide& root, std::vector<Wide>& names) {
  root = full.substr(0, 3);
  std::size_t i = 3;
  while (i < full.size()) {
    std::size_t end = full.find(L'\\', i);
    if (end == Wide::npos) end = full.size();
    if (end > i) names.push_back(full.substr(i, end - i));
    i = end + 1;
  }
}

bool validName(const Wide& name) {
  if (name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c < 32 || Wide(L"<>:\"/\\|?*").find(c) != Wide::npos) return false;
  return true;
}

// Whether a full path that exists ("C:\\" and its names) names one of its
// folders or files by an 8.3 short name rather than its own name.
bool usesShortName(const Wide& root, const std::vector<Wide>& names) {
  Wide path = L"\\\\?\\" + root;
  for (std::size_t i = 0; i < names.size(); ++i) {
    path += (i ? L"\\" : L"") + names[i];
    if (names[i].find(L'~') == Wide::npos) continue;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) continue;
    FindClose(find);
    const Wide& written = names[i];
    if (CompareStringOrdinal(data.cFileName, -1, written.c_str(), static_cast<int>(written.size()), TRUE) != CSTR_EQUAL)
      return true;
  }
  return false;
}

}  // namespace

FileSystemConventions WindowsFileSystem::conventions() const {
  // Names differ by case only for the system, not for the user.
  return windowsConventions();
}

std::optional<base::Result<std::string>> WindowsFileSystem::resolvedForm(std::string_view path) const {
  using Form = base::Result<std::string>;
  auto wide = toWide(path);
  if (!wide || path.find('\0') != std::string_view::npos) return std::nullopt;
  // Only paths on a drive have a place: a share would be reached over the
  // network and a device is no file, so neither is ever opened to judge it.
  // Such a path is judged as written, unless a "." or ".." in it could make the
  // system read it as another place than the text says: then it is refused.
  auto asWritten = [](std::wstring_view p) -> std::optional<Form> {
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t end = p.find_first_of(L"\\/", i);
      if (end == std::wstring_view::npos) end = p.size();
      std::wstring_view name = p.substr(i, end - i);
      if (name == L"." || name == L"..") return Form(std::unexpected(invalidName()));
      i = end + 1;
    }
    return std::nullopt;
  };
  // A name the system takes for a device ("C:\x\NUL.txt" is the device NUL
  // on Windows 10; Windows 11 opens some of them as files most programs then
  // cannot reach): never judged as a file, whatever the form of the path.
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t end = path.find_first_of("\\/", i);
    if (end == std::string_view::npos) end = path.size();
    if (base::winpath::isReservedDeviceName(path.substr(i, end - i))) return Form(std::unexpected(invalidName()));
    i = end + 1;
  }
  Wide full;
  if (wide->starts_with(L"\\\\?\\")) {
    Wide rest = wide->substr(4);
    if (!isDriveAbsolute(rest) || rest[2] != L'\\') return asWritten(*wide);
    // The system takes this form as it is: "." and ".." would be names,
    // and "/" part of one.
    std::vector<Wide> names;
    Wide root;
    splitFull(rest, root, names);
    for (const auto& n : names)
      if (!validName(n)) return Form(std::unexpected(invalidName()));
    full = rest;
  } else {
    for (wchar_t& c : *wide)
      if (c == L'/') c = L'\\';
    // "\\.\C:\x" is the file "C:\x" too, after the same normalisation.
    const bool device = wide->starts_with(L"\\\\.\\");
    if (!device && !isDriveAbsolute(*wide)) return asWritten(*wide);
    DWORD n = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (n == 0) return Form(std::unexpected(lastError()));
    full.assign(n, L'\0');
    n = GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (device) {
      if (!full.starts_with(L"\\\\.\\") || !isDriveAbsolute(std::wstring_view(full).substr(4)))
        return Form(std::unexpected(invalidName()));  // a device, never judged as a file
      full.erase(0, 4);
    }
    if (!isDriveAbsolute(full)) return std::nullopt;
  }
  Wide root;
  std::vector<Wide> names;
  splitFull(full, root, names);
  for (const auto& n : names)
    if (!validName(n)) return Form(std::unexpected(invalidName()));

  // The longest leading part that exists, and the names below it. An entry
  // found that cannot be asked about a moment later was removed or replaced
  // meanwhile by another program (under Wine its handle answers no more): the
  // whole path is looked at again, a few times.
  const std::vector<Wide> written = names;
  std::vector<Wide> missing;
  int looks = 1;
  auto lookAgain = [&] {
    if (looks++ == kResolveAttempts) return false;
    names = written;
    missing.clear();
    return true;
  };
  // The last entry of a path that another program keeps removing and putting
  // back may be gone again at every look. Unless it is a link (which is judged
  // by where it leads, so only once that can be read), it is then judged where
  // it is written, below its resolved folder, as a missing entry is: what is
  // done with the path then meets the entry, or its absence, itself.
  // Its own attributes (a link's, not its target's) tell which: an entry that
  // cannot say, or a link, is not judged here.
  auto lastEntryAsWritten = [&] {
    if (!missing.empty() || names.empty()) return false;
    const DWORD attributes = GetFileAttributesW((L"\\\\?\\" + root + joined(names)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return false;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return false;
    }
    missing.push_back(std::move(names.back()));
    names.pop_back();
    return true;
  };
  while (true) {
    const Wide part = root + joined(names);
    Handle h = openForMetadata(L"\\\\?\\" + part);
    DWORD code = h ? ERROR_SUCCESS : GetLastError();
    // Missing when followed: a link that leads nowhere, or an entry that
    // another program has put back since (a file replaced by renaming a new
    // one into its place). The entry itself tells which.
    if (!h && missing.empty() && !names.empty() && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      Handle entry = openForMetadata(L"\\\\?\\" + part, false);
      BY_HANDLE_FILE_INFORMATION info{};
      if (entry) {
        // A link that leads nowhere: where it points cannot be judged from
        // here, so neither can the path.
        if (!GetFileInformationByHandle(entry.get(), &info)) {
          const base::Error error = lastError();
          if (lookAgain() || lastEntryAsWritten()) continue;
          return Form(std::unexpected(error));
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
          return Form(std::unexpected(systemError(ERROR_FILE_NOT_FOUND)));
        h = std::move(entry);  // no link: the entry is the file itself
      }
    }
    if (h) {
      auto final = finalPathOf(h.get());
      if (!final) {
        if (lookAgain() || lastEntryAsWritten()) continue;
        return Form(std::unexpected(final.error()));
      }
      // Named through an 8.3 short name, a path is judged by its long form
      // only once it exists.
      if (!missing.empty() && usesShortName(root, names)) return Form(std::unexpected(invalidName()));
      Wide out = *final;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (out.back() != L'\\') out += L'\\';
        out += *it;
      }
      auto text = fromWide(out);
      if (!text) return Form(std::unexpected(invalidName()));
      return Form(std::move(*text));
    }
    // Links that lead on without end (a loop) resolve to no place: the system
    // opens nothing through them, so the path is judged as written below the
    // part that resolves, and what is done with it fails with this error.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_CANT_RESOLVE_FILENAME) {
      if (lastEntryAsWritten()) continue;
      return Form(std::unexpected(systemError(code)));
    }
    if (names.empty()) return Form(std::unexpected(systemError(code)));
    missing.push_back(std::move(names.back()));
    names.pop_back();
  }
}

bool WindowsFileSystem::exists(std::string_view path) const {
  auto p = nativePath(path);
  return p && openForMetadata(*p);
}

bool WindowsFileSystem::isFile(std::string_view path) const {
  auto p = nativePath(path);
  if (!p) return false;
  Handle h = openForMetadata(*p);
  BY_HANDLE_FILE_INFORMATION info{};
  return h && GetFileInformationByHandle(h.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

base::Result<void> WindowsFileSystem::readFileInParts(std::string_view path, const ExpectSize& expect,
                                                      const AddPart& add) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  Handle h(CreateFileW(p->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return std::unexpected(lastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) size.QuadPart = 0;  // a device or pipe: its size shows as it is read
  if (auto ok = expect(static_cast<std::uint64_t>(size.QuadPart)); !ok) return ok;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) break;
      return std::unexpected(systemError(code));
    }
    if (n == 0) break;
    if (auto ok = add(std::span<const std::uint8_t>(buffer.data(), n)); !ok) return ok;
  }
  return {};
}

base::Result<std::vector<std::uint8_t>> WindowsFileSystem::readFile(std::string_view path) const {
  std::vector<std::uint8_t> out;
  auto ok = readFileInParts(
      path,
      [&](std::uint64_t size) -> base::Result<void> {
        if (size > 0) out.reserve(static_cast<std::size_t>(size));
        return {};
      },
      [&](std::span<const std::uint8_t> part) -> base::Result<void> {
        out.insert(out.end(), part.begin(), part.end());
        return {};
      });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

base::Result<void> WindowsFileSystem::writeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                                WriteStage& stage) const {
  stage = WriteStage::Create;
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  return writeWhole(*p, [&](HANDLE h) { return writeAll(h, bytes); }, nullptr, stage);
}

namespace {


}  // namespace

base::Result<std::vector<DirEntry>> WindowsFileSystem::listDirectory(std::string_view path) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  Wide folder = *p;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  std::vector<DirEntry> entries;
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry entry{fromWideGeneralized(name), true, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, false};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Symbolic links and junctions stand for another name; other reparse
      // points (cloud placeholders, deduplicated files) are the files
      // themselves. Wine reports its links without a tag.
      const DWORD tag = data.dwReserved0;
      entry.isLink = IsReparseTagNameSurrogate(tag) || tag == 0;
      // What a link leads to decides whether it is a folder.
      Handle h = openForMetadata(folder + data.cFileName);
      BY_HANDLE_FILE_INFORMATION info{};
      entry.readable = h && GetFileInformationByHandle(h.get(), &info);
      entry.isDirectory = entry.readable && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(systemError(code));
  return entries;
}

base::Result<void> WindowsFileSystem::copyFile(std::string_view from, std::string_view to) const {
  auto src = nativePath(from);
  auto dst = nativePath(to);
  if (!src || !dst) return std::unexpected(invalidName());
  Handle in(CreateFileW(src->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return std::unexpected(lastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info)) return std::unexpected(lastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(systemError(ERROR_ACCESS_DENIED));
  auto copy = [&](HANDLE out) -> base::Result<void> {
    std::vector<std::uint8_t> buffer(1 << 16);
    while (true) {
      DWORD n = 0;
      if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
        return std::unexpected(lastError());
      if (n == 0) return {};
      if (auto ok = writeAll(out, {buffer.data(), n}); !ok) return ok;
    }
  };
  WriteStage stage;
  if (auto ok = writeWhole(*dst, copy, &info, stage); !ok) return ok;
  // The copy carries the source's read-only mark along, as a system copy does.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    DWORD attributes = GetFileAttributesW(dst->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(dst->c_str(), attributes | FILE_ATTRIBUTE_READONLY);
  }
  return {};
}

base::Result<void> WindowsFileSystem::createDirectory(std::string_view path, bool recursive) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  if (!recursive) {
    if (!CreateDirectoryW(p->c_str(), nullptr)) return std::unexpected(lastError());
    return {};
  }
  // Each missing level in turn; an existing folder is fine.
  const Wide& full = *p;
  std::size_t start = full.starts_with(L"\\\\?\\") ? 4 : 0;
  for (std::size_t i = start + 1; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != L'\\') continue;
    Wide part = full.substr(0, i);
    if (part.size() <= start + 2 && part.back() == L':') continue;  // the drive itself
    if (!CreateDirectoryW(part.c_str(), nullptr)) {
      DWORD code = GetLastError();
      DWORD attributes = GetFileAttributesW(part.c_str());
      if ((code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY))
        continue;
      return std::unexpected(systemError(code));
    }
  }
  return {};
}

base::Result<void> WindowsFileSystem::removeDirectory(std::string_view path, bool recursive) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  if (!recursive) {
    if (!RemoveDirectoryW(p->c_str())) return std::unexpected(lastError());
    return {};
  }
  DWORD attributes = GetFileAttributesW(p->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(lastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(systemError(ERROR_DIRECTORY));
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link to a folder goes as a link; what it leads to stays.
    if (!RemoveDirectoryW(p->c_str())) return std::unexpected(lastError());
    return {};
  }
  Wide folder = *p;
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return removeTree(folder);
}

base::Result<void> WindowsFileSystem::walkTree(std::string_view path, const TreeVisitor& visit) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  const DWORD attributes = GetFileAttributesW(p->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(lastError());
  if (!isPlainFolder(attributes)) return {};
  struct Pending {
    Wide folder;
    std::string relative;  // how the entries below it are named to the visitor
  };
  Wide root = *p;
  while (root.size() > 3 && root.back() == L'\\') root.pop_back();
  std::vector<Pending> pending{{std::move(root), ""}};
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    auto entries = entriesOf(folder.folder);
    if (!entries) {
      const DWORD code = entries.error();
      if (!folder.relative.empty() && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
        continue;  // gone since it was met
      return std::unexpected(systemError(code));
    }
    for (const Found& entry : *entries) {
      const std::string name = fromWideGeneralized(entry.name);
      std::string relative = folder.relative.empty() ? name : folder.relative + "\\" + name;
      const bool isFolder = isPlainFolder(entry.attributes);
      if (auto ok = visit(TreeEntry{relative, name, isFolder}); !ok) return ok;
      if (isFolder) pending.push_back({folder.folder + L"\\" + entry.name, std::move(relative)});
    }
  }
  return {};
}

base::Result<void> WindowsFileSystem::removeFile(std::string_view path) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  if (!DeleteFileW(p->c_str())) return std::unexpected(lastError());
  return {};
}

base::Result<void> WindowsFileSystem::rename(std::string_view from, std::string_view to) const {
  auto src = nativePath(from);
  auto dst = nativePath(to);
  if (!src || !dst) return std::unexpected(invalidName());
  if (!MoveFileExW(src->c_str(), dst->c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(lastError());
  return {};
}

namespace {

// The stream in which the system keeps where a file came from (MS-FSCC
// 5.6.1, "Zone.Identifier Stream Name").
constexpr std::wstring_view kZoneStream = L":Zone.Identifier";

}  // namespace

base::Result<void> WindowsFileSystem::markFromInternet(std::string_view path, std::string_view record,
                                                       bool keepExisting) const {
  auto p = nativePath(path);
  if (!p) return std::unexpected(invalidName());
  // The stream is named after the file's final path: the name as written may
  // end in dots or spaces the system drops, or be a link.
  Handle file = openForMetadata(*p);
  if (!file) return std::unexpected(lastError());
  auto final = finalPathOf(file.get());
  if (!final) return std::unexpected(final.error());
  const Wide stream = *final + Wide(kZoneStream);
  if (keepExisting) {
    Handle existing(CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (existing) return {};
  }
  Handle out(CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    const DWORD code = GetLastError();
    // A volume without named streams (FAT, exFAT) cannot hold the record: its
    // files go unmarked, as a browser's downloads there do.
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        !(flags & FILE_NAMED_STREAMS))
      return {};
    return std::unexpected(systemError(code));
  }
  return writeAll(out.get(), {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
}

}  // namespace korvel::platform::windows_backend
