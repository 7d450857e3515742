#include "commands/fs.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/json.h"
#include "base/large_buffers.h"
#include "base/utf.h"
#include "base/windows_path.h"
#include "bridge/bridge_error.h"
#include "commands/app_os.h"
#include "commands/path.h"

namespace korvel::commands {

namespace wp = base::winpath;
using bridge::CommandOutcome;
using bridge::CommandTask;

std::string fileTooLarge(std::uint64_t size) {
  return "the file is too large to send to the page (" + std::to_string(size) + " bytes)";
}

namespace {

// The record's parts: the stream's section and the Internet zone (MS-FSCC
// 5.6.1, "Zone.Identifier Stream Name"), then the source as the system's own
// attachment services write it (IAttachmentExecute::SetSource), which takes
// "about:internet" for a source it cannot name.
constexpr std::string_view kZoneRecordHead = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=";
constexpr std::string_view kZoneRecordTail = "\r\n";
constexpr std::string_view kUnnamedInternetSource = "about:internet";
// INTERNET_MAX_URL_LENGTH: the longest URL the system's URL functions read.
constexpr std::size_t kMaxRecordedUrl = 2083;
constexpr std::string_view kOpaqueOrigin = "null";

}  // namespace

std::string internetZoneRecord(std::string_view pageOrigin) {
  const bool named = !pageOrigin.empty() && pageOrigin != kOpaqueOrigin && pageOrigin.size() <= kMaxRecordedUrl &&
                     pageOrigin.find_first_of("\r\n") == std::string_view::npos;
  std::string out(kZoneRecordHead);
  out += named ? pageOrigin : kUnnamedInternetSource;
  out += kZoneRecordTail;
  return out;
}

bool hasParentComponent(std::string_view path) {
  for (const auto& c : wp::parse(path).components)
    if (c.kind == wp::ComponentKind::ParentDir) return true;
  return false;
}

namespace {

struct Options {
  std::optional<scope::BaseDirectory> dir;
  bool recursive = false;
};

base::ReadResult<std::string> readPath(const base::Json& v) {
  auto s = base::readString(v);
  if (s && hasParentComponent(*s)) return std::unexpected(std::string(kTraversalRefused));
  return s;
}

base::ReadResult<Options> readOptions(const base::Json& message) {
  const base::Json* o = base::member(message, "options");
  if (!o || o->is_null()) return Options{};
  if (auto ok = base::expectObject(*o, "struct options"); !ok) return std::unexpected(ok.error());
  Options out;
  auto dir = base::optionalField(*o, "dir", scope::readBaseDirectory);
  if (!dir) return std::unexpected(dir.error());
  out.dir = *dir;
  auto recursive = base::optionalField(*o, "recursive", base::readBool);
  if (!recursive) return std::unexpected(recursive.error());
  out.recursive = recursive->value_or(false);
  return out;
}

std::string shown(std::string_view path) { return base::toUtf8Lossy(path); }

base::Error inContext(std::string context, base::Error cause) { return std::move(cause).context(std::move(context)); }

// The longest reply a file of `size` bytes can give: as a byte array "[", up
// to three digits and a comma a byte, "]"; as text a quoted string in which a
// byte may take six characters ("\u0001").
// `maxScript` is the reply channel's bound, the longest script the window's engine holds.
bool fitsAsBytes(std::uint64_t size, std::uint64_t maxScript) {
  return size <= maxScript / 4 && bridge::fitsInReply(4 * size + 2, maxScript);
}
bool fitsAsText(std::uint64_t size, std::uint64_t maxScript) {
  return size <= maxScript / 6 && bridge::fitsInReply(6 * size + 2, maxScript);
}

class FsModule final : public bridge::ModuleHandler {
 public:
  FsModule(const descriptor::AppDescriptor& d, FsServices s) : descriptor_(d), s_(std::move(s)) {}

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext& context) override {
    static constexpr std::array<std::string_view, 10> kCommands = {
        "readFile", "readTextFile", "writeFile", "readDir", "copyFile",
        "createDir", "removeDir", "removeFile", "renameFile", "exists"};
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Fs", kCommands[*tag])) return std::unexpected(*refusal);

    const bool twoPaths = *tag == 4 || *tag == 8;
    auto first = base::requiredField(m, twoPaths ? (*tag == 4 ? "source" : "oldPath") : "path", readPath);
    if (!first) return std::unexpected(first.error());
    std::string second;
    if (twoPaths) {
      auto p = base::requiredField(m, *tag == 4 ? "destination" : "newPath", readPath);
      if (!p) return std::unexpected(p.error());
      second = std::move(*p);
    }
    std::vector<std::uint8_t> contents;
    if (*tag == 2) {
      auto c = base::requiredField(m, "contents", base::takeByteArray);
      if (!c) return std::unexpected(c.error());
      contents = std::move(*c);
    }
    auto options = readOptions(m);
    if (!options) return std::unexpected(options.error());

    return [this, cmd = *tag, path = std::move(*first), second = std::move(second), contents = std::move(contents),
            o = *options, origin = context.pageOrigin, maxScript = context.channel.maxScript]() mutable -> CommandOutcome {
      // A rename or a removal of a folder must leave the folders the scope's
      // patterns start from, and the engine's data folder, where they are.
      const bool movesFolders = cmd == 8 || cmd == 6;
      auto resolved = resolve(path, o.dir, movesFolders);
      if (!resolved) return std::unexpected(resolved.error());
      const std::string& p = *resolved;
      const auto& fs = *s_.fileSystem;
      switch (cmd) {
        case 0: {
          // The file's bytes go straight into the reply text as they are read.
          // Its size is judged before a byte is read, and again as the parts
          // come, should the file grow meanwhile.
          std::optional<bridge::JsonText> json;
          std::optional<base::ByteArrayWriter> writer;
          std::uint64_t read = 0;
          auto ok = fs.readFileInParts(
              p,
              [&](std::uint64_t size) -> base::Result<void> {
                if (!fitsAsBytes(size, maxScript)) return base::fail(fileTooLarge(size));
                json = bridge::JsonText::withHeadRoom(2 + 4 * static_cast<std::size_t>(size));
                writer.emplace(json->text);
                return {};
              },
              [&](std::span<const std::uint8_t> part) -> base::Result<void> {
                read += part.size();
                if (!fitsAsBytes(read, maxScript)) return base::fail(fileTooLarge(read));
                writer->add(part);
                return {};
              });
          if (!ok) {
            if (json) base::recycle(std::move(json->text));
            return std::unexpected(inContext("path: " + shown(p), ok.error()));
          }
          writer->finish();
          json->noEscapes = true;  // numbers and commas only
          return std::move(*json);
        }
        case 1: {
          std::vector<std::uint8_t> bytes;
          auto ok = fs.readFileInParts(
              p,
              [&](std::uint64_t size) -> base::Result<void> {
                if (!fitsAsText(size, maxScript)) return base::fail(fileTooLarge(size));
                bytes = base::LargeBuffers::shared().bytes(static_cast<std::size_t>(size));
                return {};
              },
              [&](std::span<const std::uint8_t> part) -> base::Result<void> {
                if (!fitsAsText(bytes.size() + part.size(), maxScript)) return base::fail(fileTooLarge(bytes.size() + part.size()));
                bytes.insert(bytes.end(), part.begin(), part.end());
                return {};
              });
          if (!ok) {
            base::recycle(std::move(bytes));
            return std::unexpected(inContext("path: " + shown(p), ok.error()));
          }
          std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          const bool valid = base::isValidUtf8(text);
          std::string literal = valid ? base::jsonStringLiteral(text) : std::string();
          base::recycle(std::move(bytes));
          if (!valid)
            return std::unexpected(inContext("path: " + shown(p), base::Error(std::string(kInvalidUtf8Stream))));
          return literal;
        }
        case 2: {
          if (s_.scope->namesFolderViewFile(p)) return base::fail(bridge::pathNotAllowed(shown(p)));
          const bool created = !fs.exists(p);
          platform::WriteStage stage;
          auto ok = fs.writeFile(p, contents, stage);
          base::recycle(std::move(contents));
          if (!ok) {
            if (stage == platform::WriteStage::Create) return std::unexpected(inContext("path: " + shown(p), ok.error()));
            return std::unexpected(ok.error());
          }
          if (auto marked = markWritten(p, created, origin); !marked)
            return std::unexpected(inContext("path: " + shown(p), marked.error()));
          return std::string(bridge::kNullJson);
        }
        case 3: return readDir(p, o.recursive, maxScript);
        case 4:
        case 8: {
          auto other = resolve(second, o.dir, movesFolders);
          if (!other) return std::unexpected(other.error());
          if (s_.scope->namesFolderViewFile(*other)) return base::fail(bridge::pathNotAllowed(shown(*other)));
          std::string context = cmd == 4 ? "source: " + shown(p) + ", dest: " + shown(*other)
                                         : "old: " + shown(p) + ", new: " + shown(*other);
          if (cmd == 8)
            if (auto checked = checkTree(p, *other, context); !checked) return std::unexpected(checked.error());
          const bool created = !fs.exists(*other);
          auto ok = cmd == 4 ? fs.copyFile(p, *other) : fs.rename(p, *other);
          if (!ok) return std::unexpected(inContext(std::move(context), ok.error()));
          // A copy is a new file; a file moved keeps a record it has (a
          // browser's, naming where it was downloaded from) and gets one otherwise.
          auto marked = cmd == 4 ? markWritten(*other, created, origin)
                                 : fs.isFile(*other) ? fs.markFromInternet(*other, internetZoneRecord(origin), true)
                                                     : base::Result<void>();
          if (!marked) return std::unexpected(inContext(std::move(context), marked.error()));
          return std::string(bridge::kNullJson);
        }
        case 5:
        case 6: {
          if (cmd == 6 && o.recursive)
            if (auto checked = checkTree(p, std::nullopt, "path: " + shown(p)); !checked)
              return std::unexpected(checked.error());
          auto ok = cmd == 5 ? fs.createDirectory(p, o.recursive) : fs.removeDirectory(p, o.recursive);
          if (!ok)
            return std::unexpected(inContext("path: " + shown(p) + (o.recursive ? "" : " (non recursive)"), ok.error()));
          return std::string(bridge::kNullJson);
        }
        case 7: {
          auto ok = fs.removeFile(p);
          if (!ok) return std::unexpected(inContext("path: " + shown(p), ok.error()));
          return std::string(bridge::kNullJson);
        }
        default: return std::string(fs.exists(p) ? "true" : "false");
      }
    };
  }

 private:
  // Resolves against the base folder and checks the scope; with `keepFolders`
  // a path that is or holds a folder the scope keeps in place is refused as well.
  base::Result<std::string> resolve(const std::string& path, std::optional<scope::BaseDirectory> dir,
                                    bool keepFolders = false) const {
    std::string resolved = path;
    if (dir) {
      auto under = resolveUnderBase(path, *dir, *s_.knownFolders, descriptor_.identifier);
      if (!under)
        return std::unexpected(inContext("path: " + shown(path) + ", base dir: Some(" + std::string(scope::info(*dir).name) + ")",
                                         base::Error(std::string(kPathErrorPrefix) + "unable to determine base dir path")));
      resolved = std::move(*under);
    }
    if (!s_.scope->isAllowed(resolved) || (keepFolders && s_.scope->holdsKeptFolder(resolved)))
      return base::fail(bridge::pathNotAllowed(shown(resolved)));
    return resolved;
  }

  // Where an entry itself is, in the form paths are judged in: its folder
  // resolved, its own name as it is (a link there is the link, which a move
  // or a removal touches, not what it leads to).
  std::optional<std::string> placeOf(std::string_view path) const {
    auto parent = wp::parent(path);
    auto name = wp::fileName(path);
    if (parent && name)
      if (auto folder = s_.fileSystem->resolvedForm(*parent); folder && *folder)
        return wp::join(**folder, "") + std::string(*name);
    if (auto form = s_.fileSystem->resolvedForm(path); form && *form) return **form;
    return std::nullopt;
  }

  // A recursive removal of `from`, or its move to `to`, reaches every entry
  // below it, which the scope judged nowhere so far: each must be one the
  // scope admits where it is, and where the move would put it. Nothing is
  // touched otherwise; the refusal names the first entry that is not. Links
  // are judged as themselves and not followed. An error of the walk itself is
  // given `context`, as the operation's own would be.
  base::Result<void> checkTree(const std::string& from, const std::optional<std::string>& to,
                               const std::string& context) const {
    const auto fromPlace = placeOf(from);
    const auto toPlace = to ? placeOf(*to) : std::nullopt;
    std::optional<base::Error> refusal;
    std::size_t entries = 0;
    auto visit = [&](const platform::TreeEntry& e) -> base::Result<void> {
      const auto depth = static_cast<std::size_t>(std::count(e.relative.begin(), e.relative.end(), '\\')) + 1;
      if (++entries > kMaxTreeEntries || depth > kMaxTreeDepth) {
        refusal = inContext(context, base::Error(std::string(kTreeTooLarge)));
        return base::fail("");
      }
      // A name holding a separator cannot be written in a path, so the scope
      // cannot judge it.
      const bool nameable = e.name.find_first_of("\\/") == std::string_view::npos;
      auto admitted = [&](const std::optional<std::string>& place) {
        return place && s_.scope->isAllowedAsJudged(wp::join(*place, "") + std::string(e.relative));
      };
      if (!nameable || !admitted(fromPlace)) {
        refusal = base::Error(bridge::pathNotAllowed(shown(wp::join(from, "") + std::string(e.relative))));
        return base::fail("");
      }
      if (to && !admitted(toPlace)) {
        refusal = base::Error(bridge::pathNotAllowed(shown(wp::join(*to, "") + std::string(e.relative))));
        return base::fail("");
      }
      return {};
    };
    auto walked = s_.fileSystem->walkTree(from, visit);
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!walked) return std::unexpected(inContext(context, walked.error()));
    return {};
  }

  // Records on a file written for the page that it came from the internet;
  // a file the write `created` is removed again when that fails, so that none
  // is left without the record.
  base::Result<void> markWritten(const std::string& path, bool created, const std::string& origin) const {
    auto ok = s_.fileSystem->markFromInternet(path, internetZoneRecord(origin), false);
    if (!ok && created) (void)s_.fileSystem->removeFile(path);
    return ok;
  }

  CommandOutcome readDir(const std::string& path, bool recursive, std::uint64_t maxScript) const {
    std::string json;
    if (auto ok = listInto(json, path, recursive, maxScript); !ok) {
      if (ok.error().message() == kInvalidUtf8Path) return std::unexpected(ok.error());
      return std::unexpected(inContext("path: " + shown(path), ok.error()));
    }
    return json;
  }

  // Lists `top`, and with `recursive` every folder below it, as one JSON
  // array. The folders being listed wait in a list of the walk's own, each
  // with its entries and the next to write, so a tree as deep as a folder a
  // page was given may be (thousands of levels) costs no stack; the entries,
  // and the text, are bounded.
  base::Result<void> listInto(std::string& json, const std::string& top, bool recursive, std::uint64_t maxScript) const {
    struct Level {
      std::string folder;
      std::vector<platform::DirEntry> entries;
      std::size_t next = 0;
      std::string canonical;  // its entry in `chain`, if it has one
    };
    std::set<std::string> chain;  // canonical forms of the folders being listed, to stop link cycles
    std::vector<Level> levels;
    std::size_t listed = 0;
    auto canonicalOf = [&](const std::string& folder) {
      auto c = s_.fileSystem->resolvedForm(folder);
      return c && *c ? **c : std::string();
    };
    auto enter = [&](std::string folder, std::string canonical) -> base::Result<void> {
      auto entries = s_.fileSystem->listDirectory(folder);
      if (!entries) return std::unexpected(entries.error());
      if (!canonical.empty()) chain.insert(canonical);
      json += '[';
      levels.push_back({std::move(folder), std::move(*entries), 0, std::move(canonical)});
      return {};
    };
    if (auto ok = enter(top, canonicalOf(top)); !ok) return ok;
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        if (!level.canonical.empty()) chain.erase(level.canonical);
        levels.pop_back();
        json += ']';
        if (!levels.empty()) json += '}';  // the folder entry these were the children of
        continue;
      }
      const platform::DirEntry& e = level.entries[level.next++];
      if (!e.readable) continue;
      // The name is appended as one component: joining it as a path would let a
      // name such as "C:" replace the folder.
      std::string entryPath = wp::join(level.folder, "") + e.name;
      if (!base::isValidUtf8(entryPath)) return base::fail(std::string(kInvalidUtf8Path));
      if (++listed > kMaxListedEntries || !bridge::fitsInReply(json.size(), maxScript))
        return base::fail(std::string(kListingTooLarge));
      if (json.back() != '[') json += ',';
      json += "{\"path\":" + base::jsonStringLiteral(entryPath) + ",\"name\":" + base::jsonStringLiteral(e.name);
      if (!e.isDirectory) {
        json += '}';
        continue;
      }
      json += ",\"children\":";
      if (!recursive) {
        json += "[]}";
        continue;
      }
      // A folder that is no link is where its name says, below its folder's
      // canonical form: only a link is resolved (once: a deep tree's every
      // level resolved anew would cost time growing with the cube of its depth).
      std::string canonical;
      if (e.isLink) {
        auto form = s_.fileSystem->resolvedForm(entryPath);
        if (form && *form) canonical = **form;
        const bool admitted = !form ? s_.scope->isAllowed(entryPath) : *form && s_.scope->isAllowedAsJudged(canonical);
        if (!admitted) {
          json += "[]}";
          continue;
        }
      } else if (!level.canonical.empty()) {
        canonical = wp::join(level.canonical, "") + e.name;
      }
      if (!canonical.empty() && chain.contains(canonical))
        return std::unexpected(inContext("path: " + shown(entryPath), base::Error(std::string(kDirectoryCycle))));
      if (auto ok = enter(std::move(entryPath), std::move(canonical)); !ok) return ok;  // `level` and `e` may move
    }
    return {};
  }

  const descriptor::AppDescriptor& descriptor_;
  FsServices s_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeFsModule(const descriptor::AppDescriptor& descriptor, FsServices services) {
  return std::make_shared<FsModule>(descriptor, std::move(services));
}

}  // namespace korvel::commands
