/*
 * Builds a folder tree for one test in the system's temporary folder and hands out platform
 * backends through which paths under c_ and d_ lead into it. On Windows c_ and d_ are real paths,
 * so the file system needs no translation; elsewhere they are plain drive names, and a drive map
 * made from root_ on every request translates them. Links and sparse files come from system calls,
 * except under Wine, where the host's shell makes them and a marker file shows that it has
 * finished. The constructor makes the tree, and the destructor removes it without reporting
 * failure.
 */
#include "support/test_drive.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <atomic>

#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/processes_windows.h"
#include "platform/windows/win_text.h"
#else
#include <stdlib.h>

#include "platform/linux/file_system_linux.h"
#include "platform/linux/known_folders_linux.h"
#include "platform/linux/processes_linux.h"
#endif

namespace korvel::testing {

namespace fs = std::filesystem;

namespace {

// Relative to the root, and the only folders that exist at the start: Documents, Downloads and the
// others that DriveKnownFolders names are not created. "D" becomes the second drive.
const char* const kUserFolders[] = {"Users/Ann/Desktop", "Users/Ann/AppData/Roaming", "Users/Ann/AppData/Local", "Temp",
                                    "D"};

#ifdef _WIN32

using platform::KnownFolder;
using namespace platform::windows_backend;

// Going through char8_t makes the path read the bytes as UTF-8; from plain char, Windows would use
// the active code page and garble names outside it.
fs::path nativeOf(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Ann's folders under the drive; the executable and the current folder are the process's own.
class DriveKnownFolders final : public platform::KnownFolders {
 public:
  explicit DriveKnownFolders(std::string c) : c_(std::move(c)) {}
  std::optional<std::string> knownFolder(KnownFolder folder) const override {
    const std::string home = c_ + "\\Users\\Ann";
    switch (folder) {
      case KnownFolder::Profile: return home;
      case KnownFolder::RoamingAppData: return home + "\\AppData\\Roaming";
      case KnownFolder::LocalAppData: return home + "\\AppData\\Local";
      case KnownFolder::Desktop: return home + "\\Desktop";
      case KnownFolder::Documents: return home + "\\Documents";
      case KnownFolder::Downloads: return home + "\\Downloads";
      case KnownFolder::Music: return home + "\\Music";
      case KnownFolder::Pictures: return home + "\\Pictures";
      case KnownFolder::Videos: return home + "\\Videos";
      case KnownFolder::Templates: return home + "\\Templates";
      case KnownFolder::Public: return home + "\\Public";
    }
    // Reached just for a value that is none of the cases above.
    return std::nullopt;
  }
  // Ends in a backslash, as the system's own temporary path does, so a file name can be appended
  // directly.
  base::Result<std::string> tempPath() const override { return c_ + "\\Temp\\"; }
  std::optional<std::string> executablePath() const override { return system_.executablePath(); }
  base::Result<std::string> currentDirectory() const override { return system_.currentDirectory(); }

 private:
  std::string c_;
  WindowsKnownFolders system_;
};

// Under Wine the system's call makes no link; a link made on the host's side
// is a link to Wine's programs too, so the host's own `ln` makes it there.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string hostPath(const fs::path& path) {
  using UnixName = char* (*)(const wchar_t*);
  // Looked up at run time because the function is an export of Wine's kernel32; on real Windows
  // the pointer is null and the call below throws.
  static const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unixName ? unixName(path.wstring().c_str()) : nullptr;
  if (!name) throw std::runtime_error("no host path for " + path.string());
  std::string out = name;
  // Wine allocates the name on the process heap and leaves it to the caller to free, which is done
  // once it has been copied.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// A host path in the shell's single quotes.
std::string quoted(const std::string& path) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char ch : path) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// Runs a command line in the host's shell (Wine starts a host program as it
// is) and waits until it has run: Wine's handle of a host process does not
// wait for it, so the command ends by making `marker` (a Windows path of a
// file that does not exist yet), which is waited for and removed.
void runOnHost(const std::string& command, const fs::path& marker) {
  // The semicolon makes the marker even when the command fails. The wait then ends, but the
  // command's own exit status is not seen here.
  std::string line = command + "; touch " + quoted(hostPath(marker));
  // The whole line becomes one double-quoted argument of sh, so a double quote in it would end the
  // argument early. The string must be writable, since CreateProcessW may change its buffer.
  std::wstring commandLine = L"sh -c \"" + *toWide(line) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    throw std::runtime_error("cannot start the host's shell: " + lastError().text());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Both values are in milliseconds: the marker is looked for about every 2 ms, for up to 30
  // seconds.
  const auto deadline = GetTickCount64() + 30000;
  while (GetFileAttributesW(marker.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline) throw std::runtime_error("the host's shell did not run: " + line);
    Sleep(2);
  }
  DeleteFileW(marker.wstring().c_str());
}

// Removes a tree without following its links (a link is removed as itself),
// read-only files included.
void removeTree(const std::wstring& path) {
  // These are the attributes of the entry itself, so a link reports the reparse flag here, not its
  // target's attributes. A missing path leaves nothing to do.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Windows refuses to delete a read-only file, so the flag is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring_view name = found.cFileName;
        // "." and ".." are listed in a folder too; following them would recurse into the same
        // folder or climb out of the tree.
        if (name != L"." && name != L"..") removeTree(path + L"\\" + found.cFileName);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  // Removes an empty folder or a folder link. A real folder must therefore have lost its contents
  // in the loop above.
  RemoveDirectoryW(path.c_str());
}

#else

using platform::linux_backend::DriveMap;

// The D folder lies inside the root, so "D:\x" and "C:\D\x" name the same file.
DriveMap driveMapOf(const fs::path& root) {
  DriveMap map;
  map.map('C', root.string());
  map.map('D', (root / "D").string());
  return map;
}

#endif

}  // namespace

#ifdef _WIN32

TestDrive::TestDrive() {
  auto temp = systemTempPath();
  if (!temp) throw std::runtime_error("no temporary folder: " + temp.error().text());
  static std::atomic<unsigned> serial{0};
  std::string made;
  // A name already taken leads to another try with the next serial number. Any other error throws
  // at once, as does a taken name after attempt 100.
  for (int attempt = 0; made.empty(); ++attempt) {
    // The process id separates test processes running together, the serial number separates drives
    // within one process, and the tick count helps against folders left by an earlier process with
    // the same id.
    std::string candidate = *temp + "korvel-drive-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(serial++) + "-" + std::to_string(GetTickCount64() % 100000);
    if (CreateDirectoryW(toWide(candidate)->c_str(), nullptr)) made = candidate;
    else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100)
      throw std::runtime_error("cannot make a test folder: " + lastError().text());
  }
  // The folder's canonical spelling (no 8.3 names, the system's letter case),
  // without the "\\?\" prefix: the form the scope compares with.
  auto canonical = WindowsFileSystem().resolvedForm(made);
  if (!canonical || !*canonical) throw std::runtime_error("cannot resolve " + made);
  // Cuts the four prefix characters: "\\?\C:\Temp\x" becomes "C:\Temp\x".
  c_ = std::string_view(**canonical).starts_with("\\\\?\\") ? (*canonical)->substr(4) : **canonical;
  d_ = c_ + "\\D";
  root_ = nativeOf(c_);
  for (const char* dir : kUserFolders) fs::create_directories(root_ / fs::path(dir).make_preferred());
}

fs::path TestDrive::native(std::string_view windowsPath) const { return nativeOf(windowsPath); }

std::shared_ptr<platform::KnownFolders> TestDrive::knownFolders() const {
  return std::make_shared<DriveKnownFolders>(c_);
}

std::shared_ptr<platform::FileSystem> TestDrive::fileSystem() const { return std::make_shared<WindowsFileSystem>(); }

std::shared_ptr<platform::Processes> TestDrive::processes() const { return std::make_shared<WindowsProcesses>(); }

void TestDrive::link(const fs::path& target, const fs::path& at) const {
  if (underWine())
    return runOnHost("ln -s " + quoted(hostPath(target)) + " " + quoted(hostPath(at)), nativeOf(c_ + ".made"));
  // Windows has separate file and folder links, so the target should exist already; a missing one
  // gets a file link. The unprivileged flag lets developer mode stand in for administrator rights.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(at.wstring().c_str(), target.wstring().c_str(), flags))
    throw std::runtime_error("cannot make a link (developer mode off?): " + lastError().text());
}

bool TestDrive::isLink(const fs::path& path) const {
  if (underWine()) {
    // Wine shows a host's link to a file as the file itself: the host says what it is.
    const fs::path yes = nativeOf(c_ + ".link");
    // The shell answers through a second file, made just when the path is a link. The marker shows
    // that the test has run, so a missing answer file means no.
    runOnHost("if [ -L " + quoted(hostPath(path)) + " ]; then touch " + quoted(hostPath(yes)) + "; fi",
              nativeOf(c_ + ".asked"));
    // Deleting both reads the answer and clears it for the next question: it succeeds exactly when
    // the file was there.
    return DeleteFileW(yes.wstring().c_str());
  }
  WIN32_FIND_DATAW found;
  // The search returns the entry's own data without following a link. A path that doesn't exist
  // counts as no link.
  HANDLE search = FindFirstFileW(path.wstring().c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

void TestDrive::sparseFile(const fs::path& at, std::uintmax_t size) const {
  if (underWine())
    return runOnHost("truncate -s " + std::to_string(size) + " " + quoted(hostPath(at)), nativeOf(c_ + ".sized"));
  HANDLE file = CreateFileW(at.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a file: " + lastError().text());
  DWORD returned = 0;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // The file is marked sparse before its end is moved, so the new range needs no disk space. The
  // chain stops at the first step that fails.
  const bool made = DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) &&
                    SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // Read before CloseHandle, which may overwrite the thread's last error.
  const std::string error = made ? std::string() : lastError().text();
  CloseHandle(file);
  if (!made) throw std::runtime_error("cannot make a sparse file: " + error);
}

std::string TestDrive::osError(OsFailure failure) {
  switch (failure) {
    case OsFailure::NotFound: return systemError(ERROR_FILE_NOT_FOUND).text();
    case OsFailure::Exists: return systemError(ERROR_ALREADY_EXISTS).text();
    case OsFailure::NotEmpty: return systemError(ERROR_DIR_NOT_EMPTY).text();
    case OsFailure::Denied: return systemError(ERROR_ACCESS_DENIED).text();
  }
  return {};
}

#else

TestDrive::TestDrive() : c_("C:"), d_("D:") {
  // mkdtemp replaces the six X in place and creates the folder in the same step, so it needs a
  // writable buffer and two drives can't get the same name.
  std::string pattern = (fs::temp_directory_path() / "korvel-drive-XXXXXX").string();
  root_ = mkdtemp(pattern.data());
  for (const char* dir : kUserFolders) fs::create_directories(root_ / dir);
}

fs::path TestDrive::native(std::string_view windowsPath) const {
  // Drops the drive prefix: "D:\a\b" leaves "a/b" and gives root/D/a/b. A drive letter other than
  // D leads to the root. A bare "C:" throws, since it is shorter than three characters.
  std::string rest(windowsPath.substr(3));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return (windowsPath[0] == 'D' ? root_ / "D" : root_) / rest;
}

std::shared_ptr<platform::KnownFolders> TestDrive::knownFolders() const {
  std::map<std::string, std::string, std::less<>> env = {
      {"HOME", (root_ / "Users/Ann").string()},
      {"XDG_CONFIG_HOME", (root_ / "Users/Ann/AppData/Roaming").string()},
      {"XDG_DATA_HOME", (root_ / "Users/Ann/AppData/Local").string()},
      {"TMPDIR", (root_ / "Temp").string()}};
  return std::make_shared<platform::linux_backend::LinuxKnownFolders>(
      driveMapOf(root_), [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
}

std::shared_ptr<platform::FileSystem> TestDrive::fileSystem() const {
  return std::make_shared<platform::linux_backend::LinuxFileSystem>(driveMapOf(root_));
}

std::shared_ptr<platform::Processes> TestDrive::processes() const {
  return std::make_shared<platform::linux_backend::LinuxProcesses>(driveMapOf(root_));
}

platform::linux_backend::DriveMap TestDrive::driveMap() const { return driveMapOf(root_); }

void TestDrive::link(const fs::path& target, const fs::path& at) const { fs::create_symlink(target, at); }

bool TestDrive::isLink(const fs::path& path) const { return fs::is_symlink(path); }

void TestDrive::sparseFile(const fs::path& at, std::uintmax_t size) const {
  // resize_file needs an existing file, so an empty one is made first; growing it leaves a hole
  // that reads as zeros.
  std::ofstream(at, std::ios::binary | std::ios::trunc).close();
  fs::resize_file(at, size);
}

std::string TestDrive::osError(OsFailure failure) {
  switch (failure) {
    // The numbers are Linux errno values and the texts are the English ones, written out rather
    // than asked of the system.
    case OsFailure::NotFound: return "No such file or directory (os error 2)";
    case OsFailure::Exists: return "File exists (os error 17)";
    case OsFailure::NotEmpty: return "Directory not empty (os error 39)";
    case OsFailure::Denied: return "Permission denied (os error 13)";
  }
  return {};
}

#endif

TestDrive::~TestDrive() {
#ifdef _WIN32
  // Under Wine a host link may lead anywhere, and only the host sees it as a link.
  try {
    // The marker sits beside the root, not in it: by the time it is made, the root has been
    // removed.
    if (underWine()) runOnHost("rm -rf " + quoted(hostPath(root_)), nativeOf(c_ + ".removed"));
    else removeTree(root_.wstring());
  } catch (const std::exception&) {
    // left behind in the temporary folder
  }
#else
  // The error_code form keeps a failed removal from throwing out of the destructor. remove_all
  // deletes links themselves, not what they point to.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
#endif
}

}  // namespace korvel::testing
