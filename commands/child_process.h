#pragma once
// Children that pages start: each has two reader threads (standard output and
// error), a waiter thread, and a relay that hands its events to the page one at
// a time, in order, with Terminated last.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/command_module.h"
#include "bridge/responder.h"
#include "commands/child_output.h"
#include "platform/processes.h"
#include "platform/task_runner.h"

namespace korvel::commands {

// One message to the page about a running child.
struct ChildEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Stdout;
  std::string text;        // the line, or the error's text
  platform::ChildExit exit;  // Terminated
  std::size_t lineBytes = 0;  // Stdout, Stderr: the line's length as the child wrote it

  // {"event":"Stdout","payload":"..."} and the like.
  std::string json() const;
};

// Carries one child's events to its page callback. It holds one sending at a
// time (the lines of one read, or one event): a sender waits until the
// previous one has been taken. Taking and
// building the reply script happen on the worker pool, a task at a time that
// ends when there is nothing to take, so no worker waits for a child; the UI
// thread evaluates what has been built. Scripts not yet evaluated are bounded
// in number and in bytes, so a child that writes faster than the page takes
// its lines is held back instead of filling memory.
class EventRelay : public std::enable_shared_from_this<EventRelay> {
 public:
  // Events that may wait for the UI thread before the relay takes no more.
  static constexpr std::size_t kMaxUnevaluated = 512;
  // Bytes of scripts that may wait for the UI thread before the relay takes
  // no more; when none waits it takes one sending, however long its lines.
  static constexpr std::size_t kMaxUnevaluatedBytes = std::size_t{4} << 20;

  // `beforeTerminated` runs on the pool just before Terminated is handed on.
  EventRelay(bridge::ReplyChannel channel, std::uint64_t callbackId, platform::TaskRunner& pool,
             std::function<void()> beforeTerminated);

  // Waits while the previous events have not been taken; false once closed.
  bool send(std::vector<ChildEvent> events);
  // Drops the event in hand and every later one, and releases waiting senders.
  void close();
  // The longest line text of `kind` a reply script of this relay can carry:
  // the page is given no longer one.
  std::uint64_t longestText(ChildEvent::Kind kind) const;

 private:
  void forward();  // on the pool
  void flush();    // on the UI thread

  bridge::ReplyChannel channel_;
  std::uint64_t callbackId_;
  platform::TaskRunner& pool_;
  std::function<void()> beforeTerminated_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable taken_;
  std::vector<ChildEvent> slot_;  // empty: free
  std::vector<std::string> unevaluated_;  // reply scripts for the UI thread, in order
  std::size_t unevaluatedBytes_ = 0;      // their length together
  bool forwarding_ = false;  // a forward() task is queued or running
  bool flushing_ = false;    // a flush() task is queued on the UI thread
  bool closed_ = false;
};

// The reply scripts of several events as one evaluation, each called as if
// alone: a callback that throws does not keep the next ones from their events,
// and its exception still reaches the page, as an uncaught error.
inline constexpr std::string_view kBatchGuard = "\n}catch(e){setTimeout(()=>{throw e})}";
std::string batchScript(std::vector<std::string> scripts);
// The same in batches each at most `maxScript` long (a script longer on its
// own is a batch of its own), in order.
std::vector<std::string> batchScripts(std::vector<std::string> scripts, std::uint64_t maxScript);

class RunningChild;

// Every running child of the process, to stop them all before it ends, and the
// children whose threads still run, to wait for them when the application ends.
class ChildRegistry {
 public:
  void add(std::uint32_t id, std::shared_ptr<platform::ChildProcess> child);
  void remove(std::uint32_t id);
  // Stops every child; failures are ignored.
  void stopAll();
  // At the application's end: stops every child, makes the threads of all of
  // them give up waiting, and waits for those threads (at most `limit`).
  void shutdown(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  friend class RunningChild;
  void runStarted(std::shared_ptr<RunningChild> run);
  void runEnded(const std::shared_ptr<RunningChild>& run);

  std::mutex mutex_;  // guards children_, runs_ and closed_
  std::condition_variable runEnded_;
  std::map<std::uint32_t, std::shared_ptr<platform::ChildProcess>> children_;
  std::set<std::shared_ptr<RunningChild>> runs_;
  bool closed_ = false;
};

// One started child: its threads, its input writer and its relay.
class RunningChild : public std::enable_shared_from_this<RunningChild> {
 public:
  // `place` is held until every thread of the child has ended: whatever it
  // stands for (its window's share of the children it may run) stays taken
  // while the child still costs threads and descriptors.
  RunningChild(std::shared_ptr<platform::ChildProcess> process, LineDecoder decoder,
               std::shared_ptr<ChildRegistry> registry, std::shared_ptr<EventRelay> relay,
               std::shared_ptr<const void> place = nullptr);

  // Enters the child in the registry and starts its threads. Fails (and
  // stops the child) when a thread cannot be started.
  base::Result<void> start();

  std::uint32_t id() const { return process_->id(); }
  // Writes `bytes` to the child's input after any earlier writes, on a thread
  // of the child's own; `done` gets null or the write's error.
  void write(std::vector<std::uint8_t> bytes, bridge::Completion done);
  base::Result<void> stop() { return process_->stop(); }
  // Ends all waiting: input and output give up, the relay drops what comes.
  void abandon();

 private:
  void readStdout();
  void readStderr();
  void read(platform::ChildStream stream);
  void wait();
  void writeInput();
  void threadEnded();
  bool startThread(void (RunningChild::*body)());

  std::shared_ptr<platform::ChildProcess> process_;
  LineDecoder decoder_;
  std::shared_ptr<ChildRegistry> registry_;
  std::shared_ptr<EventRelay> relay_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  int threads_ = 0;
  int readers_ = 0;  // the readers still running: Terminated waits for none
  struct PendingWrite {
    std::vector<std::uint8_t> bytes;
    bridge::Completion done;
  };
  std::vector<PendingWrite> writes_;
  bool writerRunning_ = false;
  bool ended_ = false;  // the waiter has finished: the writer ends when idle
  std::shared_ptr<const void> place_;  // let go with the last thread
};

}  // namespace korvel::commands
