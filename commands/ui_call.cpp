#include "commands/ui_call.h"

#include <memory>
#include <mutex>
#include <string>

namespace korvel::commands {

namespace {

// The command's completion, taken by whoever answers first. Dropping the
// last holder unanswered answers for it.
class PendingAnswer {
 public:
  explicit PendingAnswer(bridge::Completion done) : done_(std::move(done)) {}
  ~PendingAnswer() { answer(base::fail(std::string(kUiNoAnswer))); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void answer(bridge::CommandOutcome outcome) {
    bridge::Completion done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(done_);
    }
    if (done) done(std::move(outcome));
  }

 private:
  std::mutex mutex_;  // guards done_
  bridge::Completion done_;
};

}  // namespace

bridge::CommandTask onUiThread(platform::MainThread& ui, UiWork work) {
  return bridge::CommandTask::deferred([&ui, work = std::move(work)](bridge::Completion done) mutable {
    auto pending = std::make_shared<PendingAnswer>(std::move(done));
    if (!ui.isOpen()) {
      pending->answer(base::fail(std::string(kUiUnreachable)));
      return;
    }
    ui.post([pending, work = std::move(work)]() mutable {
      // The work may keep its completion as long as it likes (a dialog); one
      // it drops unanswered still answers, from PendingAnswer.
      work([pending](bridge::CommandOutcome outcome) { pending->answer(std::move(outcome)); });
    });
  });
}

}  // namespace korvel::commands
