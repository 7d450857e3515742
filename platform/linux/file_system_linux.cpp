#include "platform/linux/file_system_linux.h"

#include "base/large_buffers.h"

#include <limits.h>
#include <stdlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace korvel::platform::linux_backend {

std::optional<std::string> LinuxFileSystem::toPosix(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
    // Only the drive form has a place in the POSIX tree; in it "/" is part of
    // a name, which no file on the POSIX side can have.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return std::nullopt;
    if (path.find('/') != std::string_view::npos) return std::nullopt;
  }
  return drives_.toPosix(path);
}

}  // namespace korvel::platform::linux_backend

// ---- Operations ---------------------------------------------------------------

namespace korvel::platform::linux_backend {

namespace {

base::Error lastError() {
  int code = errno;
  return base::osError(std::strerror(code), code);
}

base::Error errorOf(int code) { return base::osError(std::strerror(code), code); }

// A path that has no place in the POSIX tree behaves as a missing file.
constexpr int kNotMapped = ENOENT;
// How often a path whose names vanish while it is resolved is looked at again.
constexpr int kResolveAttempts = 4;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

base::Result<void> writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the bytes of a whole file into a descriptor.
using Fill = std::function<base::Result<void>(int fd)>;

// A file made beside another to take its place; removed again unless `kept`.
struct NewFile {
  std::string path;
  Fd f;
  bool kept = false;
  ~NewFile() {
    if (!path.empty() && !kept) unlink(path.c_str());
  }
};

// Creates a file in the folder of `target` (an absolute POSIX path) under a
// name of its own. O_EXCL: whatever already has the name, a file or a link, is
// never reused; the creation default mode applies, as for any new file.
base::Result<void> createBeside(const std::string& target, NewFile& out) {
  static std::atomic<std::uint64_t> counter{0};
  std::string folder = target.substr(0, target.rfind('/') + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Unique within the process by the counter; unpredictable by the random part.
    std::uint64_t tail = counter.fetch_add(1) + (static_cast<std::uint64_t>(getpid()) << 40);
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random)) tail ^= random;
    char name[40];
    std::snprintf(name, sizeof name, ".korvel-%016llx.tmp", static_cast<unsigned long long>(tail));
    std::string path = folder + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out.path = std::move(path);
      out.f.fd = fd;
      return {};
    }
    if (errno != EEXIST) return std::unexpected(lastError());
  }
  return std::unexpected(errorOf(EEXIST));
}

// Fills `file`, gives it `mode` when set, and renames it over `target`.
base::Result<void> completeBeside(NewFile& file, const std::string& target, const Fill& fill,
                                  std::optional<mode_t> mode) {
  if (auto ok = fill(file.f.fd); !ok) return ok;
  if (mode && fchmod(file.f.fd, *mode) != 0) return std::unexpected(lastError());
  if (::rename(file.path.c_str(), target.c_str()) != 0) return std::unexpected(lastError());
  file.kept = true;
  return {};
}

bool sameFile(const struct stat& a, const struct stat* b) { return b && a.st_dev == b->st_dev && a.st_ino == b->st_ino; }

// Writes the whole file at `path`, so that a failure part way (a full disk)
// leaves what was there whole and nothing beside it: the bytes go into a new
// file in the same folder, renamed over the old one once complete. Renaming
// replaces a link put where no file was, and never follows it. A file with
// other names (hard links) or another owner is written in place instead, since
// replacing it would part it from its other names or change its owner; so is
// one whose folder takes no new file. `mode`: the permission bits the file ends
// with (by default those of the file replaced, else the creation default).
// `source`: for a copy, the file copied, which must not be the one written.
base::Result<void> writeWhole(const std::string& path, const Fill& fill, std::optional<mode_t> mode,
                              const struct stat* source, WriteStage& stage) {
  stage = WriteStage::Create;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(lastError());
    NewFile file;
    if (auto ok = createBeside(path, file); !ok) return ok;
    stage = WriteStage::Write;
    return completeBeside(file, path, fill, mode);
  }
  if (sameFile(st, source)) return base::fail(std::string(kSameFile));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errorOf(EISDIR));
  if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid()) {
    // A file that may not be written stays unwritten, as opening it would tell.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(lastError());
    char real[PATH_MAX];  // through a link, the file it leads to is replaced and the link stays
    if (!realpath(path.c_str(), real)) return std::unexpected(lastError());
    NewFile file;
    struct stat made {};
    if (createBeside(real, file) && fstat(file.f.fd, &made) == 0 &&
        (made.st_gid == st.st_gid || fchown(file.f.fd, static_cast<uid_t>(-1), st.st_gid) == 0)) {
      stage = WriteStage::Write;
      return completeBeside(file, real, fill, mode.value_or(st.st_mode & 07777));
    }
  }
  // In place. Truncated only once open and known not to be the source.
  Fd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(lastError());
  struct stat opened {};
  if (fstat(f.fd, &opened) != 0) return std::unexpected(lastError());
  if (sameFile(opened, source)) return base::fail(std::string(kSameFile));
  if (S_ISREG(opened.st_mode) && ftruncate(f.fd, 0) != 0) return std::unexpected(lastError());
  stage = WriteStage::Write;
  if (auto ok = fill(f.fd); !ok) return ok;
  if (mode && fchmod(f.fd, *mode) != 0) return std::unexpected(lastError());
  return {};
}

// Opens a folder for listing, never through a link in its last name.
DIR* openFolder(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int code = errno;
    ::close(fd);
    errno = code;
  }
  return dir;
}

// The names in an open folder, without "." and "..". Read whole before any of
// them is removed: what a listing returns once its folder changes is not fixed.
base::Result<std::vector<std::string>> namesIn(DIR* dir) {
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) return std::unexpected(lastError());
      return names;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
}

// Removes a tree without following links (they are removed as links). The
// folders being emptied wait in a list, each open until it is empty, so a deep
// tree costs no stack.
base::Result<void> removeTree(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0) return std::unexpected(lastError());
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path) != 0) return std::unexpected(lastError());
    return {};
  }
  struct Level {
    DirHandle dir;
    std::string name;  // in the folder of the level above (the whole path for the first)
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  auto enter = [&](int parent, std::string name) -> base::Result<void> {
    DIR* opened = openFolder(parent, name.c_str());
    if (!opened) return std::unexpected(lastError());
    DirHandle dir(opened);
    auto names = namesIn(dir.get());
    if (!names) return std::unexpected(names.error());
    levels.push_back({std::move(dir), std::move(name), std::move(*names), 0});
    return {};
  };
  if (auto ok = enter(AT_FDCWD, path); !ok) return ok;
  while (!levels.empty()) {
    Level& level = levels.back();
    const int here = dirfd(level.dir.get());
    if (level.next == level.names.size()) {
      // Empty now: it goes from the folder above it.
      std::string name = std::move(level.name);
      levels.pop_back();
      const int parent = levels.empty() ? AT_FDCWD : dirfd(levels.back().dir.get());
      if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(lastError());
      continue;
    }
    std::string name = std::move(level.names[level.next++]);
    struct stat entry {};
    if (fstatat(here, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(lastError());
    if (!S_ISDIR(entry.st_mode)) {
      if (unlinkat(here, name.c_str(), 0) != 0) return std::unexpected(lastError());
      continue;
    }
    if (auto ok = enter(here, std::move(name)); !ok) return ok;  // `level` may move: not used past here
  }
  return {};
}

// As many links as the kernel follows in one lookup: a chain that our own
// following gives up on is one that no file operation would follow either.
constexpr int kMaxLinkHops = 40;

// An absolute POSIX path as its names: empty and "." components dropped, ".." kept.
void appendNames(std::vector<std::string>& names, std::string_view path) {
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(i, end - i);
    if (!name.empty() && name != ".") names.emplace_back(name);
    i = end + 1;
  }
}

std::string posixPathOf(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return out;
}

}  // namespace

FileSystemConventions LinuxFileSystem::conventions() const {
  // Programs keep their settings in the home folder under names that begin
  // with ".", which the scope keeps from pages on every system; file managers
  // act on no file of a folder they show.
  FileSystemConventions out;
  out.caseSensitiveNames = true;
  return out;
}

std::optional<base::Result<std::string>> LinuxFileSystem::resolvedForm(std::string_view path) const {
  using Form = base::Result<std::string>;
  auto posix = toPosix(path);
  if (!posix) return std::nullopt;
  // A link that vanishes between the look that finds it and the reading of its
  // target (another program removing it) is looked at again: it is now missing.
  for (int attempt = 1;; ++attempt) {
    auto form = resolveOnce(*posix);
    if (form) return Form(std::move(*form));
    if (!form.error().vanished || attempt == kResolveAttempts) return Form(std::unexpected(errorOf(form.error().code)));
  }
}

std::expected<std::string, LinuxFileSystem::ResolveFailure> LinuxFileSystem::resolveOnce(
    const std::string& posix) const {
  using Form = std::expected<std::string, ResolveFailure>;
  auto failed = [](int code) { return Form(std::unexpected(ResolveFailure{code, false})); };
  std::vector<std::string> names;  // the part being tried
  appendNames(names, posix);
  std::vector<std::string> missing;  // names below it that do not exist, innermost first
  // The first link met that leads nowhere, and what was missing below it then: if
  // following links does not end, the path is judged as that link itself (the
  // system would refuse to follow it, and only the link itself can be touched).
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> firstLink;
  int hops = 0;
  while (true) {
    std::string current = posixPathOf(names);
    if (current.size() >= PATH_MAX) return failed(ENAMETOOLONG);
    struct stat st {};
    if (names.empty() || stat(current.c_str(), &st) == 0) break;
    struct stat link {};
    if (lstat(current.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      if (!firstLink) firstLink.emplace(names, missing);
      if (++hops > kMaxLinkHops) {
        names = std::move(firstLink->first);
        missing = std::move(firstLink->second);
        missing.push_back(std::move(names.back()));
        names.pop_back();
        break;
      }
      char target[PATH_MAX];
      ssize_t n = readlink(current.c_str(), target, sizeof target);
      if (n < 0) {
        int code = errno;
        return Form(std::unexpected(ResolveFailure{code, code == ENOENT}));  // the link went meanwhile
      }
      if (static_cast<std::size_t>(n) >= sizeof target) return failed(ENAMETOOLONG);
      std::string_view to(target, static_cast<std::size_t>(n));
      names.pop_back();  // a relative target starts from the folder that holds the link
      if (to.starts_with('/')) names.clear();
      appendNames(names, to);
      continue;
    }
    missing.push_back(std::move(names.back()));
    names.pop_back();
  }
  char resolved[PATH_MAX];
  while (!realpath(posixPathOf(names).c_str(), resolved)) {
    int code = errno;
    if ((code != ENOENT && code != ENOTDIR) || names.empty()) return failed(code);
    // Found a moment ago and gone now (another program removed it): it is one
    // of the names that do not exist, below its parent.
    missing.push_back(std::move(names.back()));
    names.pop_back();
  }
  std::string full = resolved;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // ".." below a folder that does not exist names no place (and creating the
    // folders on the way would lead elsewhere than the text says).
    if (*it == "..") return failed(ENOENT);
    if (full.back() != '/') full += '/';
    full += *it;
  }
  // A "\" inside a name would read as a separator in the program's syntax.
  if (full.find('\\') != std::string::npos) return failed(EINVAL);
  return "\\\\?\\" + drives_.toWindows(full);
}

bool LinuxFileSystem::exists(std::string_view path) const {
  auto p = toPosix(path);
  struct stat st {};
  return p && stat(p->c_str(), &st) == 0;
}

bool LinuxFileSystem::isFile(std::string_view path) const {
  auto p = toPosix(path);
  struct stat st {};
  return p && stat(p->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::Result<void> LinuxFileSystem::readFileInParts(std::string_view path, const ExpectSize& expect,
                                                    const AddPart& add) const {
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  Fd f{::open(p->c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(lastError());
  struct stat st {};
  if (fstat(f.fd, &st) != 0) return std::unexpected(lastError());
  if (S_ISDIR(st.st_mode)) return std::unexpected(errorOf(EISDIR));
  if (auto ok = expect(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))); !ok) return ok;
  // Small enough to stay in the processor's cache while its bytes are used.
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError());
    }
    if (n == 0) return {};
    if (auto ok = add({buffer, static_cast<std::size_t>(n)}); !ok) return ok;
  }
}

base::Result<std::vector<std::uint8_t>> LinuxFileSystem::readFile(std::string_view path) const {
  std::vector<std::uint8_t> out;
  auto ok = readFileInParts(
      path,
      [&](std::uint64_t size) -> base::Result<void> {
        out = base::LargeBuffers::shared().bytes(static_cast<std::size_t>(size));
        return {};
      },
      [&](std::span<const std::uint8_t> part) -> base::Result<void> {
        out.insert(out.end(), part.begin(), part.end());
        return {};
      });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

base::Result<void> LinuxFileSystem::writeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                              WriteStage& stage) const {
  stage = WriteStage::Create;
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  return writeWhole(*p, [&](int fd) { return writeAll(fd, bytes); }, std::nullopt, nullptr, stage);
}

base::Result<std::vector<DirEntry>> LinuxFileSystem::listDirectory(std::string_view path) const {
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  DIR* dir = opendir(p->c_str());
  if (!dir) return std::unexpected(lastError());
  DirHandle guard(dir);
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) return std::unexpected(lastError());
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // "\" separates components in the program's paths, so such a name cannot be
    // written in them: joined to its folder it would name another place (a name
    // "..\..\etc" leads out of the tree). It is left out as if it were not there.
    if (name.find('\\') != std::string_view::npos) continue;
    DirEntry entry{std::string(name), false, false, false};
    struct stat link {};
    if (fstatat(dirfd(dir), e->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(lastError());
    entry.isLink = S_ISLNK(link.st_mode);
    struct stat target {};
    if (fstatat(dirfd(dir), e->d_name, &target, 0) == 0) {
      entry.readable = true;
      entry.isDirectory = S_ISDIR(target.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

base::Result<void> LinuxFileSystem::copyFile(std::string_view from, std::string_view to) const {
  auto src = toPosix(from);
  auto dst = toPosix(to);
  if (!src || !dst) return std::unexpected(errorOf(kNotMapped));
  Fd in{::open(src->c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(lastError());
  struct stat st {};
  if (fstat(in.fd, &st) != 0) return std::unexpected(lastError());
  if (S_ISDIR(st.st_mode)) return std::unexpected(errorOf(EISDIR));
  auto copy = [&](int out) -> base::Result<void> {
    off_t offset = 0;
    while (offset < st.st_size) {
      ssize_t n = sendfile(out, in.fd, &offset, static_cast<std::size_t>(st.st_size - offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(lastError());
      }
      if (n == 0) break;
    }
    return {};
  };
  // The copy carries the source's permission bits along, as a system copy does.
  WriteStage stage;
  return writeWhole(*dst, copy, st.st_mode & 07777, &st, stage);
}

base::Result<void> LinuxFileSystem::createDirectory(std::string_view path, bool recursive) const {
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  if (!recursive) {
    if (mkdir(p->c_str(), 0777) != 0) return std::unexpected(lastError());
    return {};
  }
  // Each missing level in turn; an existing folder is fine.
  std::string& full = *p;
  for (std::size_t i = 1; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != '/') continue;
    std::string part = full.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0) {
      int code = errno;
      struct stat st {};
      if (code == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(errorOf(code));
    }
  }
  return {};
}

base::Result<void> LinuxFileSystem::removeDirectory(std::string_view path, bool recursive) const {
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  if (!recursive) {
    if (rmdir(p->c_str()) != 0) return std::unexpected(lastError());
    return {};
  }
  struct stat st {};
  if (lstat(p->c_str(), &st) != 0) return std::unexpected(lastError());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errorOf(ENOTDIR));
  return removeTree(p->c_str());
}

base::Result<void> LinuxFileSystem::walkTree(std::string_view path, const TreeVisitor& visit) const {
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  struct stat st {};
  if (lstat(p->c_str(), &st) != 0) return std::unexpected(lastError());
  if (!S_ISDIR(st.st_mode)) return {};
  struct Pending {
    std::string posix;     // where to list it
    std::string relative;  // how the entries below it are named to the visitor
  };
  std::vector<Pending> pending{{*p, ""}};
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    DIR* opened = openFolder(AT_FDCWD, folder.posix.c_str());
    if (!opened) {
      if (errno == ENOENT && !folder.relative.empty()) continue;  // gone since it was met
      return std::unexpected(lastError());
    }
    DirHandle dir(opened);
    while (true) {
      errno = 0;
      dirent* e = readdir(dir.get());
      if (!e) {
        if (errno != 0) return std::unexpected(lastError());
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat entry {};
      if (fstatat(dirfd(dir.get()), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(lastError());
      }
      std::string relative = folder.relative.empty() ? std::string(name) : folder.relative + "\\" + std::string(name);
      const bool isFolder = S_ISDIR(entry.st_mode);
      if (auto ok = visit(TreeEntry{relative, name, isFolder}); !ok) return ok;
      if (isFolder) pending.push_back({folder.posix + "/" + std::string(name), std::move(relative)});
    }
  }
  return {};
}

base::Result<void> LinuxFileSystem::removeFile(std::string_view path) const {
  auto p = toPosix(path);
  if (!p) return std::unexpected(errorOf(kNotMapped));
  if (unlink(p->c_str()) != 0) return std::unexpected(lastError());
  return {};
}

base::Result<void> LinuxFileSystem::rename(std::string_view from, std::string_view to) const {
  auto src = toPosix(from);
  auto dst = toPosix(to);
  if (!src || !dst) return std::unexpected(errorOf(kNotMapped));
  if (::rename(src->c_str(), dst->c_str()) != 0) return std::unexpected(lastError());
  return {};
}

base::Result<void> LinuxFileSystem::markFromInternet(std::string_view, std::string_view, bool) const {
  // No system-wide record of where a file came from is read here: file
  // managers and programs open such a file as any other.
  return {};
}

}  // namespace korvel::platform::linux_backend
