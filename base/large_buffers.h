#pragma once
// Buffers for large payloads: file bytes, byte-array texts, reply scripts,
// request byte arrays and HTTP bodies, from a couple of MiB up.
//
// Memory the process has never touched costs a page fault per page on its
// first write, and for a payload of tens of MiB that costs more than writing
// the payload itself. So a fresh large buffer is given to the system's advice
// hook (on Linux: transparent huge pages, one fault per 2 MiB instead of per
// 4 KiB), and a large buffer that its user is done with is handed back here
// and kept for the next large payload: a few of them, up to a byte bound, each
// for a short while. A program that has gone quiet holds none of them: a
// thread of the pool frees each one once it has been kept for `keepFor`, and
// sleeps without waking while nothing is kept.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace korvel::base {

// Below this a buffer is an ordinary allocation: never advised, never kept.
inline constexpr std::size_t kLargeBufferMinimum = std::size_t{2} << 20;

struct LargeBufferLimits {
  std::size_t maxBuffers = 4;
  std::size_t maxBytes = std::size_t{512} << 20;
  std::chrono::milliseconds keepFor{1000};
};

class LargeBuffers {
 public:
  // Called once for each fresh large buffer, before it is written.
  using Advice = void (*)(void* data, std::size_t size);
  using Clock = std::chrono::steady_clock;

  explicit LargeBuffers(LargeBufferLimits limits = {});
  ~LargeBuffers();
  LargeBuffers(const LargeBuffers&) = delete;
  LargeBuffers& operator=(const LargeBuffers&) = delete;

  // The program's pool.
  static LargeBuffers& shared();

  void setAdvice(Advice advice);

  // An empty buffer whose capacity is at least `capacity`: the smallest kept
  // one that fits, or a fresh one. Below kLargeBufferMinimum simply reserved.
  std::string string(std::size_t capacity);
  std::vector<std::uint8_t> bytes(std::size_t capacity);

  // Hands a buffer back; its contents are dropped. Small buffers are freed at
  // once, and so is a buffer the bounds have no room for; to make room the
  // longest-kept buffers go first.
  void give(std::string&& buffer);
  void give(std::vector<std::uint8_t>&& buffer);

  std::size_t keptBuffers() const;
  std::size_t keptBytes() const;
  // Frees what has been kept for `keepFor` or longer at `now` (the pool's own
  // thread does this by itself).
  void releaseExpired(Clock::time_point now);

 private:
  using Buffer = std::variant<std::string, std::vector<std::uint8_t>>;
  struct Kept {
    Buffer buffer;
    std::size_t capacity;
    Clock::time_point since;
  };

  template <class T>
  T take(std::size_t capacity);
  void keep(Buffer&& buffer, std::size_t capacity);
  void releaseLoop();

  const LargeBufferLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Kept> kept_;  // oldest first
  std::size_t keptBytes_ = 0;
  Advice advice_ = nullptr;
  bool stopping_ = false;
  std::thread releaser_;  // started with the first kept buffer
};

// Makes room for `capacity` in `buffer`, its contents kept: a large room is
// taken from the program's pool instead of grown in place, and the buffer
// outgrown goes back to it.
void reserveLarge(std::string& buffer, std::size_t capacity);
void reserveLarge(std::vector<std::uint8_t>& buffer, std::size_t capacity);

// Hands a buffer back to the program's pool (a shorthand for the call sites
// that finish with a payload).
template <class Buffer>
void recycle(Buffer&& buffer) {
  LargeBuffers::shared().give(std::move(buffer));
}

}  // namespace korvel::base
