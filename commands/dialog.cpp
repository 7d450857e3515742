#include "commands/dialog.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>

#include "base/json.h"
#include "base/utf.h"
#include "bridge/bridge_error.h"
#include "commands/app_os.h"
#include "commands/dialog_plan.h"
#include "commands/ui_call.h"

namespace korvel::commands {

namespace {

using bridge::CommandOutcome;
using bridge::CommandTask;
using bridge::Completion;

base::ReadResult<std::vector<std::string>> readTwoLabels(const base::Json& v) {
  if (!v.is_array()) return std::unexpected(base::invalidType(v, "a tuple of size 2"));
  if (v.size() != 2)
    return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  std::vector<std::string> out;
  for (const auto& item : v) {
    auto s = base::readString(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

base::ReadResult<std::vector<std::string>> readOneLabel(const base::Json& v) {
  auto s = base::readString(v);
  if (!s) return std::unexpected(s.error());
  return std::vector<std::string>{std::move(*s)};
}

// Whose turn it is to show a dialog in each window. A turn lasts until its
// request has been answered (after the scope step of a file dialog), so the
// answers reach the page in the order of the requests. UI thread only, but
// for the end of a turn, which may come from any thread.
class DialogTurns : public std::enable_shared_from_this<DialogTurns> {
 public:
  // A window's turn, held by the work that shows its dialog. It ends with
  // end(), called once the request has been answered, or else when the last
  // holder lets it go (a dialog's callback dropped unrun): a window is never
  // left waiting for a turn that cannot end.
  class Hold {
   public:
    Hold(std::shared_ptr<DialogTurns> turns, std::string window) : turns_(std::move(turns)), window_(std::move(window)) {}
    ~Hold() { end(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    void end() {
      if (ended_.exchange(true)) return;
      // The next turn starts from the UI loop, never inside the one ending.
      turns_->ui_.post([turns = turns_, window = window_] { turns->next(window); });
    }

   private:
    std::shared_ptr<DialogTurns> turns_;
    std::string window_;
    std::atomic<bool> ended_{false};
  };
  using Turn = base::UniqueFunction<void(std::shared_ptr<Hold>)>;

  explicit DialogTurns(platform::MainThread& ui) : ui_(ui) {}

  // Runs `turn` now when `window` shows no dialog, else keeps it for later;
  // false (and `turn` dropped) when kMaxWaitingDialogs already wait there.
  bool enter(const std::string& window, Turn turn) {
    auto it = busy_.find(window);
    if (it == busy_.end()) {
      busy_.emplace(window, std::deque<Turn>{});
      start(window, std::move(turn));
      return true;
    }
    if (it->second.size() >= kMaxWaitingDialogs) return false;
    it->second.push_back(std::move(turn));
    return true;
  }

 private:
  void start(const std::string& window, Turn turn) { turn(std::make_shared<Hold>(shared_from_this(), window)); }

  void next(const std::string& window) {
    auto it = busy_.find(window);
    if (it == busy_.end()) return;
    if (it->second.empty()) {
      busy_.erase(it);
      return;
    }
    Turn turn = std::move(it->second.front());
    it->second.pop_front();
    start(window, std::move(turn));
  }

  platform::MainThread& ui_;
  // The windows showing a dialog, each with the turns waiting there in order.
  std::map<std::string, std::deque<Turn>> busy_;
};

class DialogModule final : public bridge::ModuleHandler {
 public:
  DialogModule(const descriptor::AppDescriptor& d, const ModuleServices& s)
      : descriptor_(d),
        ui_(s.mainThread),
        worker_(s.worker),
        findWindow_(s.findWindow),
        fileSystem_(s.fileSystem),
        scope_(s.fsScope),
        turns_(ui_ ? std::make_shared<DialogTurns>(*ui_) : nullptr) {}

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext& context) override {
    static constexpr std::array<std::string_view, 5> kCommands = {"openDialog", "saveDialog", "messageDialog",
                                                                  "askDialog", "confirmDialog"};
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Dialog", kCommands[*tag])) return std::unexpected(*refusal);
    const bool ready = ui_ && worker_ && findWindow_ && fileSystem_ && scope_;

    if (*tag == 0 || *tag == 1) {
      std::optional<dialog::OpenOptions> open;
      std::optional<dialog::SaveOptions> save;
      if (*tag == 0) {
        auto o = base::requiredField(m, "options", dialog::readOpenOptions);
        if (!o) return std::unexpected(o.error());
        open = std::move(*o);
      } else {
        auto o = base::requiredField(m, "options", dialog::readSaveOptions);
        if (!o) return std::unexpected(o.error());
        save = std::move(*o);
      }
      if (!ready) return notImplemented();
      return CommandTask::deferred([this, label = context.windowLabel, open = std::move(open),
                                    save = std::move(save)](Completion done) mutable {
        // On the pool: the plan looks at the file system.
        auto isNonFile = [this](std::string_view p) { return fileSystem_->exists(p) && !fileSystem_->isFile(p); };
        auto plan = open ? dialog::planOpen(*open, isNonFile) : dialog::planSave(*save, isNonFile);
        bool recursive = open && open->recursive;
        showFileDialog(std::move(label), std::move(plan), recursive)(std::move(done));
      });
    }

    auto message = base::requiredField(m, "message", base::readString);
    if (!message) return std::unexpected(message.error());
    auto title = base::optionalField(m, "title", base::readString);
    if (!title) return std::unexpected(title.error());
    auto type = base::optionalField(m, "type", base::readString);
    if (!type) return std::unexpected(type.error());
    auto labels = *tag == 2 ? base::optionalField(m, "buttonLabel", readOneLabel)
                            : base::optionalField(m, "buttonLabels", readTwoLabels);
    if (!labels) return std::unexpected(labels.error());
    if (!ready) return notImplemented();
    auto command = *tag == 2 ? dialog::MessageCommand::Message
                   : *tag == 3 ? dialog::MessageCommand::Ask
                               : dialog::MessageCommand::Confirm;
    auto plan = dialog::planMessageBox(command, std::move(*message), std::move(*title), *type, std::move(*labels),
                                       descriptor_.productName);
    return inTurn(context.windowLabel, [this, label = context.windowLabel, plan = std::move(plan)](
                                           std::shared_ptr<Completion> answer, std::shared_ptr<DialogTurns::Hold> turn) {
      auto window = findWindow_(label);
      if (!window) {
        (*answer)(bridge::JsonText("false"));
        return turn->end();
      }
      window->showMessageBox(plan, [answer, turn](int button) {
        (*answer)(bridge::JsonText(dialog::answerOf(button) ? "true" : "false"));
        turn->end();
      });
    });
  }

 private:
  static CommandTask notImplemented() {
    return [] { return CommandOutcome(base::fail(std::string(bridge::kNotImplemented))); };
  }

  // A dialog's work, run on the UI thread in the window's turn; it answers
  // through `answer`, then ends the turn.
  using TurnWork =
      base::UniqueFunction<void(std::shared_ptr<Completion> answer, std::shared_ptr<DialogTurns::Hold> turn)>;

  // A command that waits for the window's turn (or is refused when too many
  // wait) and then does `work`.
  CommandTask inTurn(std::string label, TurnWork work) {
    return onUiThread(*ui_, [turns = turns_, label = std::move(label), work = std::move(work)](Completion done) mutable {
      auto answer = std::make_shared<Completion>(std::move(done));
      const bool entered = turns->enter(label, [answer, work = std::move(work)](std::shared_ptr<DialogTurns::Hold> turn) mutable {
        work(answer, std::move(turn));
      });
      if (!entered) (*answer)(base::fail(std::string(kTooManyDialogs)));
    });
  }

  // Shows the dialog on the UI thread; its picks join the scope on the pool.
  CommandTask showFileDialog(std::string label, platform::FileDialogPlan plan, bool recursive) {
    return inTurn(label, [this, label, plan = std::move(plan), recursive](std::shared_ptr<Completion> answer,
                                                                          std::shared_ptr<DialogTurns::Hold> turn) {
      auto window = findWindow_(label);
      if (!window) {
        (*answer)(bridge::JsonText("null"));
        return turn->end();
      }
      bool folders = plan.picksFolders(), several = plan.picksSeveral();
      window->showFileDialog(plan, [this, answer, turn, folders, several, recursive](
                                       std::optional<std::vector<std::string>> paths) {
        worker_->post([this, answer, turn, folders, several, recursive, paths = std::move(paths)]() mutable {
          (*answer)(admit(std::move(paths), folders, several, recursive));
          turn->end();
        });
      });
    });
  }

  // Each pick joins the scope in turn; the first failure is the answer. Then
  // the picks as the page receives them.
  CommandOutcome admit(std::optional<std::vector<std::string>> paths, bool folders, bool several, bool recursive) {
    if (!paths || paths->empty()) return bridge::JsonText("null");
    for (const auto& p : *paths) {
      auto ok = folders ? scope_->allowDirectory(p, recursive) : scope_->allowFile(p);
      if (!ok) return std::unexpected(ok.error());
    }
    for (const auto& p : *paths)
      if (!base::isValidUtf8(p)) return base::fail(std::string(kInvalidUtf8Path));
    if (!several) return bridge::JsonText(base::jsonStringLiteral(paths->front()));
    std::string out = "[";
    for (const auto& p : *paths) {
      if (out.size() > 1) out += ',';
      out += base::jsonStringLiteral(p);
    }
    return bridge::JsonText(out + "]");
  }

  const descriptor::AppDescriptor& descriptor_;
  platform::MainThread* ui_;
  platform::TaskRunner* worker_;
  std::function<std::shared_ptr<platform::NativeWindow>(std::string_view)> findWindow_;
  std::shared_ptr<const platform::FileSystem> fileSystem_;
  std::shared_ptr<scope::FsScope> scope_;
  std::shared_ptr<DialogTurns> turns_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeDialogModule(const descriptor::AppDescriptor& d, const ModuleServices& s) {
  return std::make_shared<DialogModule>(d, s);
}

}  // namespace korvel::commands
