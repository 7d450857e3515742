#include "commands/child_process.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "bridge/reply_script.h"

namespace korvel::commands {

namespace {

// Reading gives up on a stream that fails this many times in a row: a pipe
// that keeps failing would otherwise send errors for ever.
constexpr int kMaxReadFailures = 16;

std::string optionalNumber(const std::optional<std::int32_t>& n) {
  return n ? std::to_string(*n) : std::string("null");
}

}  // namespace

std::string batchScript(std::vector<std::string> scripts) {
  if (scripts.size() == 1) return std::move(scripts.front());
  std::size_t size = 0;
  for (const auto& s : scripts) size += s.size() + kBatchGuard.size() + 4;
  std::string batch;
  batch.reserve(size);
  for (const auto& s : scripts) {
    batch += "try{";
    batch += s;
    batch += kBatchGuard;
  }
  return batch;
}

std::vector<std::string> batchScripts(std::vector<std::string> scripts, std::uint64_t maxScript) {
  std::vector<std::string> batches;
  std::vector<std::string> batch;
  std::uint64_t size = 0;
  for (auto& script : scripts) {
    const std::uint64_t cost = script.size() + kBatchGuard.size() + 4;
    if (!batch.empty() && size + cost > maxScript) {
      batches.push_back(batchScript(std::move(batch)));
      batch.clear();
      size = 0;
    }
    size += cost;
    batch.push_back(std::move(script));
  }
  if (!batch.empty()) batches.push_back(batchScript(std::move(batch)));
  return batches;
}

std::string ChildEvent::json() const {
  switch (kind) {
    case Kind::Stdout: return R"({"event":"Stdout","payload":)" + base::jsonStringLiteral(text) + "}";
    case Kind::Stderr: return R"({"event":"Stderr","payload":)" + base::jsonStringLiteral(text) + "}";
    case Kind::Error: return R"({"event":"Error","payload":)" + base::jsonStringLiteral(text) + "}";
    case Kind::Terminated:
      return R"({"event":"Terminated","payload":{"code":)" + optionalNumber(exit.code) +
             R"(,"signal":)" + optionalNumber(exit.signal) + "}}";
  }
  return {};
}

// ---- EventRelay ----------------------------------------------------------------

EventRelay::EventRelay(bridge::ReplyChannel channel, std::uint64_t callbackId, platform::TaskRunner& pool,
                       std::function<void()> beforeTerminated)
    : channel_(std::move(channel)),
      callbackId_(callbackId),
      pool_(pool),
      beforeTerminated_(std::move(beforeTerminated)) {}

bool EventRelay::send(std::vector<ChildEvent> events) {
  if (events.empty()) return true;
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [&] { return slot_.empty() || closed_; });
  if (closed_) return false;
  slot_ = std::move(events);
  if (!forwarding_) {
    forwarding_ = true;
    pool_.post([self = shared_from_this()] { self->forward(); });
  }
  return true;
}

void EventRelay::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  slot_.clear();
  unevaluated_.clear();
  unevaluatedBytes_ = 0;
  taken_.notify_all();
}

std::uint64_t EventRelay::longestText(ChildEvent::Kind kind) const {
  // A line's text adds at least its own length to the script of an empty one
  // (escapes and the JSON.parse form only add more).
  const std::uint64_t frame = bridge::replyScript(callbackId_, ChildEvent{kind, {}, {}}.json()).size();
  return channel_.maxScript > frame ? channel_.maxScript - frame : 0;
}

void EventRelay::forward() {
  std::unique_lock lock(mutex_);
  auto room = [&] {
    return unevaluated_.empty() ||
           (unevaluated_.size() < kMaxUnevaluated && unevaluatedBytes_ < kMaxUnevaluatedBytes);
  };
  while (!slot_.empty() && !closed_ && room()) {
    std::vector<ChildEvent> events = std::move(slot_);
    slot_.clear();
    taken_.notify_all();
    lock.unlock();
    std::vector<std::string> scripts;
    scripts.reserve(events.size());
    for (const auto& event : events) {
      if (event.kind == ChildEvent::Kind::Terminated && beforeTerminated_) beforeTerminated_();
      std::string script = bridge::replyScript(callbackId_, event.json());
      // A line the page's engine cannot hold is reported in its place.
      if (script.size() > channel_.maxScript) {
        const bool line = event.kind == ChildEvent::Kind::Stdout || event.kind == ChildEvent::Kind::Stderr;
        const std::size_t length = line ? event.lineBytes : event.text.size();
        script = bridge::replyScript(callbackId_, ChildEvent{ChildEvent::Kind::Error, lineTooLong(length), {}}.json());
      }
      scripts.push_back(std::move(script));
    }
    lock.lock();
    if (closed_) break;
    for (auto& script : scripts) {
      unevaluatedBytes_ += script.size();
      unevaluated_.push_back(std::move(script));
    }
    if (!flushing_ && channel_.mainThread) {
      flushing_ = true;
      channel_.mainThread->post([self = shared_from_this()] { self->flush(); });
    }
  }
  // Left with events in hand when the UI thread is behind: its flush() resumes.
  forwarding_ = false;
}

void EventRelay::flush() {
  std::vector<std::string> scripts;
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    scripts.swap(unevaluated_);
    unevaluatedBytes_ = 0;
    flushing_ = false;
    if (!slot_.empty() && !forwarding_ && !closed_) forwarding_ = resume = true;
  }
  // A window that has gone takes no events.
  if (auto view = channel_.view.lock(); view && !scripts.empty())
    for (auto& batch : batchScripts(std::move(scripts), channel_.maxScript)) view->evaluateScript(std::move(batch));
  if (resume) pool_.post([self = shared_from_this()] { self->forward(); });
}

// ---- ChildRegistry -------------------------------------------------------------

void ChildRegistry::add(std::uint32_t id, std::shared_ptr<platform::ChildProcess> child) {
  std::lock_guard lock(mutex_);
  children_[id] = std::move(child);
}

void ChildRegistry::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  children_.erase(id);
}

void ChildRegistry::stopAll() {
  std::lock_guard lock(mutex_);
  for (auto& [id, child] : children_) (void)child->stop();
}

void ChildRegistry::shutdown(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<RunningChild>> runs;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, child] : children_) (void)child->stop();
    runs.assign(runs_.begin(), runs_.end());
  }
  for (auto& run : runs) run->abandon();
  runs.clear();
  std::unique_lock lock(mutex_);
  runEnded_.wait_for(lock, limit, [&] { return runs_.empty(); });
}

void ChildRegistry::runStarted(std::shared_ptr<RunningChild> run) {
  std::lock_guard lock(mutex_);
  runs_.insert(std::move(run));
}

void ChildRegistry::runEnded(const std::shared_ptr<RunningChild>& run) {
  std::shared_ptr<RunningChild> last;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = runs_.find(run); it != runs_.end()) {
    last = *it;
    runs_.erase(it);
  }
  runEnded_.notify_all();
}

// ---- RunningChild --------------------------------------------------------------

RunningChild::RunningChild(std::shared_ptr<platform::ChildProcess> process, LineDecoder decoder,
                           std::shared_ptr<ChildRegistry> registry, std::shared_ptr<EventRelay> relay,
                           std::shared_ptr<const void> place)
    : process_(std::move(process)),
      decoder_(decoder),
      registry_(std::move(registry)),
      relay_(std::move(relay)),
      place_(std::move(place)) {}

bool RunningChild::startThread(void (RunningChild::*body)()) {
  try {
    std::thread([self = shared_from_this(), body] {
      ((*self).*body)();
      self->threadEnded();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

base::Result<void> RunningChild::start() {
  registry_->add(id(), process_);
  {
    std::lock_guard lock(mutex_);
    threads_ = 3;
    readers_ = 2;
  }
  registry_->runStarted(shared_from_this());
  void (RunningChild::*bodies[])() = {&RunningChild::readStdout, &RunningChild::readStderr, &RunningChild::wait};
  for (int i = 0; i < 3; ++i) {
    if (startThread(bodies[i])) continue;
    // The threads that did start end once the child is gone.
    (void)process_->stop();
    process_->cancelIo();
    relay_->close();
    for (int j = i; j < 3; ++j) {
      {
        std::lock_guard lock(mutex_);
        if (j < 2) --readers_;
      }
      changed_.notify_all();
      threadEnded();
    }
    registry_->remove(id());
    return std::unexpected(base::osError(std::strerror(EAGAIN), EAGAIN));
  }
  return {};
}

void RunningChild::readStdout() { read(platform::ChildStream::Stdout); }
void RunningChild::readStderr() { read(platform::ChildStream::Stderr); }

void RunningChild::read(platform::ChildStream stream) {
  const auto kind = stream == platform::ChildStream::Stdout ? ChildEvent::Kind::Stdout : ChildEvent::Kind::Stderr;
  // A line longer than any the page could be given is not kept, only counted.
  const std::uint64_t longest = decoder_.longestKept(relay_->longestText(kind));
  LineSplitter splitter(decoder_.units(), static_cast<std::size_t>(std::min<std::uint64_t>(longest, SIZE_MAX)));
  // The lines of one read travel together: one hand-over per read, not per line.
  std::vector<ChildEvent> events;
  auto push = [&](std::expected<std::string, std::string>&& text, std::size_t length) {
    if (text)
      events.push_back({kind, std::move(*text), {}, length});
    else
      events.push_back({ChildEvent::Kind::Error, std::move(text.error()), {}});
  };
  auto emit = [&](std::string&& line) {
    const std::size_t length = line.size();
    push(decoder_.decode(std::move(line)), length);
  };
  auto tooLong = [&](std::size_t length) { push(decoder_.lost(length), length); };
  std::array<std::uint8_t, kChildReadBuffer> buffer;
  int failures = 0;
  while (true) {
    auto n = process_->read(stream, buffer);
    if (!n) {
      relay_->send({{ChildEvent::Kind::Error, n.error().text(), {}}});
      if (++failures == kMaxReadFailures) break;
      continue;
    }
    failures = 0;
    if (*n == 0) break;
    splitter.feed(std::span<const std::uint8_t>(buffer.data(), *n), emit, tooLong);
    relay_->send(std::exchange(events, {}));
  }
  splitter.finish(emit, tooLong);
  relay_->send(std::exchange(events, {}));
  {
    std::lock_guard lock(mutex_);
    --readers_;
  }
  changed_.notify_all();
}

void RunningChild::wait() {
  auto ended = [&] {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  };
  if (auto waited = process_->waitForExit(); !waited) {
    relay_->send({{ChildEvent::Kind::Error, waited.error().text(), {}}});
    return ended();
  }
  // Terminated comes after the last line of both streams.
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return readers_ == 0; });
  }
  auto exit = process_->collect();
  registry_->remove(id());
  if (exit)
    relay_->send({{ChildEvent::Kind::Terminated, {}, *exit}});
  else
    relay_->send({{ChildEvent::Kind::Error, exit.error().text(), {}}});
  ended();
}

void RunningChild::write(std::vector<std::uint8_t> bytes, bridge::Completion done) {
  std::unique_lock lock(mutex_);
  if (ended_ && !writerRunning_) {
    // The child is gone: the write fails at once, or lands in a pipe a program
    // it started still holds.
    lock.unlock();
    auto r = process_->writeInput(bytes);
    return done(r ? bridge::CommandOutcome(std::string(bridge::kNullJson)) : std::unexpected(std::move(r.error())));
  }
  writes_.push_back({std::move(bytes), std::move(done)});
  if (writerRunning_) return changed_.notify_all();
  writerRunning_ = true;
  ++threads_;
  lock.unlock();
  if (!startThread(&RunningChild::writeInput)) {
    lock.lock();
    --threads_;
    writerRunning_ = false;
    auto failed = std::move(writes_);
    writes_.clear();
    lock.unlock();
    for (auto& w : failed) w.done(std::unexpected(base::osError(std::strerror(EAGAIN), EAGAIN)));
  }
}

void RunningChild::writeInput() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !writes_.empty() || ended_; });
    if (writes_.empty()) break;
    PendingWrite w = std::move(writes_.front());
    writes_.erase(writes_.begin());
    lock.unlock();
    auto r = process_->writeInput(w.bytes);
    w.done(r ? bridge::CommandOutcome(std::string(bridge::kNullJson)) : std::unexpected(std::move(r.error())));
    lock.lock();
  }
  writerRunning_ = false;
}

void RunningChild::abandon() {
  process_->cancelIo();
  relay_->close();
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void RunningChild::threadEnded() {
  bool last = false;
  std::shared_ptr<const void> place;  // let go after the lock
  {
    std::lock_guard lock(mutex_);
    last = --threads_ == 0;
    if (last) place = std::move(place_);
  }
  if (last) registry_->runEnded(shared_from_this());
}

}  // namespace korvel::commands
