/*
 * Recycles big string and byte-vector allocations between payloads. A take searches the kept
 * buffers under the mutex and allocates only when none fits; a give empties the buffer and may
 * evict older ones to make room for it. The first kept buffer starts a thread that sleeps until
 * the oldest one is due, then frees it. reserveLarge() joins both ends: it takes a larger buffer,
 * copies the contents over and gives the outgrown one back.
 */
#include "base/large_buffers.h"

#include <algorithm>
#include <type_traits>

namespace korvel::base {

LargeBuffers::LargeBuffers(LargeBufferLimits limits) : limits_(limits) {}

LargeBuffers::~LargeBuffers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined outside the lock, since the thread needs the mutex to see stopping_ and leave its loop.
  if (releaser_.joinable()) releaser_.join();
}

LargeBuffers& LargeBuffers::shared() {
  static LargeBuffers pool;
  return pool;
}

void LargeBuffers::setAdvice(Advice advice) {
  std::lock_guard lock(mutex_);
  advice_ = advice;
}

template <class T>
T LargeBuffers::take(std::size_t capacity) {
  T out;
  if (capacity < kLargeBufferMinimum) {
    out.reserve(capacity);
    return out;
  }
  Advice advice = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto best = kept_.end();
    // Picks the tightest fit of type T: with 8, 3 and 4 MiB kept, a request for 3.5 MiB takes the
    // 4 MiB one and leaves the 8 MiB one for a larger payload.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (std::holds_alternative<T>(it->buffer) && it->capacity >= capacity &&
          (best == kept_.end() || it->capacity < best->capacity))
        best = it;
    }
    if (best != kept_.end()) {
      out = std::move(std::get<T>(best->buffer));
      keptBytes_ -= best->capacity;
      kept_.erase(best);
      return out;
    }
    advice = advice_;
  }
  out.reserve(capacity);
  if (advice) advice(out.data(), out.capacity());
  return out;
}

std::string LargeBuffers::string(std::size_t capacity) { return take<std::string>(capacity); }
std::vector<std::uint8_t> LargeBuffers::bytes(std::size_t capacity) { return take<std::vector<std::uint8_t>>(capacity); }

void LargeBuffers::give(std::string&& buffer) {
  const std::size_t capacity = buffer.capacity();
  buffer.clear();
  keep(std::move(buffer), capacity);
}

void LargeBuffers::give(std::vector<std::uint8_t>&& buffer) {
  const std::size_t capacity = buffer.capacity();
  buffer.clear();
  keep(std::move(buffer), capacity);
}

void LargeBuffers::keep(Buffer&& buffer, std::size_t capacity) {
  if (capacity < kLargeBufferMinimum || capacity > limits_.maxBytes || limits_.maxBuffers == 0) return;
  std::deque<Kept> dropped;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Ends at the latest with an empty deque, as `capacity` alone is within maxBytes. By default,
    // four kept buffers of 100 MiB and a new one of 200 MiB drop just the oldest: 300 + 200 MiB
    // fits in 512.
    while (!kept_.empty() && (kept_.size() >= limits_.maxBuffers || keptBytes_ + capacity > limits_.maxBytes)) {
      keptBytes_ -= kept_.front().capacity;
      dropped.push_back(std::move(kept_.front()));
      kept_.pop_front();
    }
    kept_.push_back({std::move(buffer), capacity, Clock::now()});
    keptBytes_ += capacity;
    if (!releaser_.joinable()) releaser_ = std::thread([this] { releaseLoop(); });
  }
  wake_.notify_all();
}

std::size_t LargeBuffers::keptBuffers() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

std::size_t LargeBuffers::keptBytes() const {
  std::lock_guard lock(mutex_);
  return keptBytes_;
}

void LargeBuffers::releaseExpired(Clock::time_point now) {
  std::deque<Kept> dropped;
  {
    std::lock_guard lock(mutex_);
    // Must agree with the due test in releaseLoop(): a buffer aged exactly keepFor goes, so the
    // loop never spins on one that is due but not freed.
    while (!kept_.empty() && now - kept_.front().since >= limits_.keepFor) {
      keptBytes_ -= kept_.front().capacity;
      dropped.push_back(std::move(kept_.front()));
      kept_.pop_front();
    }
  }
}

void LargeBuffers::releaseLoop() {
  std::unique_lock lock(mutex_);
  // A wait can end early or because of a new buffer, so each pass looks at stopping_ and the front
  // again.
  while (!stopping_) {
    if (kept_.empty()) {
      wake_.wait(lock);  // nothing kept: no timer, no wake-ups
      continue;
    }
    const auto due = kept_.front().since + limits_.keepFor;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    // releaseExpired() locks the same mutex, which is not recursive.
    lock.unlock();
    releaseExpired(Clock::now());
    lock.lock();
  }
}

namespace {
template <class T>
void reserveFrom(LargeBuffers& pool, T& buffer, std::size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  if (capacity < kLargeBufferMinimum) {
    buffer.reserve(capacity);
    return;
  }
  T larger = [&] {
    if constexpr (std::is_same_v<T, std::string>) return pool.string(capacity);
    else return pool.bytes(capacity);
  }();
  larger.assign(buffer.begin(), buffer.end());
  // After the swap `larger` holds the outgrown allocation, which give() keeps or frees by its
  // size.
  buffer.swap(larger);
  pool.give(std::move(larger));
}
}  // namespace

void reserveLarge(std::string& buffer, std::size_t capacity) { reserveFrom(LargeBuffers::shared(), buffer, capacity); }
void reserveLarge(std::vector<std::uint8_t>& buffer, std::size_t capacity) {
  reserveFrom(LargeBuffers::shared(), buffer, capacity);
}

}  // namespace korvel::base
