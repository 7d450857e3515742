#include "bridge/command_module.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "bridge/bridge_error.h"

namespace korvel::bridge {

namespace {

// The completion of one run, called at most once: by the command, or by the
// guard below when the command threw before it answered. A deferred command
// may answer on another thread while the guard catches.
class OnceCompletion {
 public:
  explicit OnceCompletion(Completion done) : done_(std::move(done)) {}
  void complete(CommandOutcome outcome) {
    if (!taken_.exchange(true)) done_(std::move(outcome));
  }

 private:
  std::atomic<bool> taken_{false};
  Completion done_;
};

}  // namespace

void CommandTask::operator()(Completion done) && {
  auto once = std::make_shared<OnceCompletion>(std::move(done));
  try {
    run_([once](CommandOutcome outcome) { once->complete(std::move(outcome)); });
  } catch (const std::bad_alloc&) {
    once->complete(base::fail(std::string(kOutOfMemory)));
  } catch (const std::length_error&) {  // a size larger than any string or vector may hold
    once->complete(base::fail(std::string(kOutOfMemory)));
  }
}

}  // namespace korvel::bridge
