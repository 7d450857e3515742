#include "base/large_buffers.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvel::base {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

std::size_t advised = 0;
void countAdvice(void*, std::size_t size) { advised += size; }

TEST(LargeBuffers, ReusesTheSmallestKeptBufferThatFitsAndAdvisesOnlyFreshOnes) {
  LargeBuffers pool;
  advised = 0;
  pool.setAdvice(&countAdvice);

  std::string small = pool.string(64 * 1024);
  EXPECT_EQ(advised, 0u) << "ordinary allocations are not advised";
  std::string four = pool.string(4 * MiB);
  std::string eight = pool.string(8 * MiB);
  EXPECT_GE(four.capacity(), 4 * MiB);
  EXPECT_GE(advised, 12 * MiB);
  four.assign(100, 'x');
  const char* fourData = four.data();
  const char* eightData = eight.data();
  pool.give(std::move(small));
  pool.give(std::move(eight));
  pool.give(std::move(four));
  EXPECT_EQ(pool.keptBuffers(), 2u) << "small buffers are freed at once";

  advised = 0;
  std::string again = pool.string(3 * MiB);
  EXPECT_EQ(again.data(), fourData) << "the smallest that fits";
  EXPECT_TRUE(again.empty()) << "contents are dropped";
  EXPECT_EQ(pool.bytes(3 * MiB).capacity(), 3 * MiB) << "strings are not handed out as byte buffers";
  EXPECT_EQ(pool.string(6 * MiB).data(), eightData);
  EXPECT_EQ(pool.keptBuffers(), 0u);
  EXPECT_EQ(advised, 3 * MiB) << "only the fresh byte buffer";
}

TEST(LargeBuffers, KeepsWithinItsBoundsDroppingTheLongestKeptFirst) {
  LargeBuffers pool({.maxBuffers = 3, .maxBytes = 20 * MiB, .keepFor = std::chrono::hours(1)});
  std::vector<std::string> held;
  for (int i = 0; i < 4; ++i) held.push_back(pool.string(4 * MiB + static_cast<std::size_t>(i)));
  const char* first = held[0].data();
  const char* last = held[3].data();
  for (auto& s : held) pool.give(std::move(s));
  EXPECT_EQ(pool.keptBuffers(), 3u) << "at most three kept";
  EXPECT_LE(pool.keptBytes(), 20 * MiB);
  EXPECT_NE(pool.string(4 * MiB).data(), first) << "the longest kept was dropped";
  EXPECT_EQ(pool.string(4 * MiB + 3).data(), last);

  pool.give(pool.bytes(24 * MiB));
  EXPECT_EQ(pool.keptBytes(), 4 * MiB + 2) << "a buffer over the byte bound is not kept, and pushes nothing out";

  pool.give(pool.bytes(18 * MiB));
  EXPECT_EQ(pool.keptBuffers(), 1u) << "older buffers make room for a newer one";
  EXPECT_GE(pool.keptBytes(), 18 * MiB);
}

TEST(LargeBuffers, ReleasesWhatHasBeenKeptForItsTime) {
  LargeBuffers pool({.maxBuffers = 4, .maxBytes = 64 * MiB, .keepFor = std::chrono::seconds(10)});
  pool.give(pool.string(4 * MiB));
  const auto now = LargeBuffers::Clock::now();
  pool.releaseExpired(now + std::chrono::seconds(5));
  EXPECT_EQ(pool.keptBuffers(), 1u);
  pool.releaseExpired(now + std::chrono::seconds(11));
  EXPECT_EQ(pool.keptBuffers(), 0u);
  EXPECT_EQ(pool.keptBytes(), 0u);
}

TEST(LargeBuffers, ItsOwnThreadEmptiesAnIdlePool) {
  LargeBuffers pool({.maxBuffers = 4, .maxBytes = 64 * MiB, .keepFor = std::chrono::milliseconds(20)});
  for (int round = 0; round < 2; ++round) {  // and again after it has slept with nothing kept
    pool.give(pool.string(4 * MiB));
    pool.give(pool.bytes(4 * MiB));
    for (int i = 0; i < 1000 && pool.keptBuffers() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.keptBuffers(), 0u);
  }
}

TEST(LargeBuffers, ReserveLargeKeepsTheContents) {
  std::string s = "[1,2,3";
  reserveLarge(s, 3 * MiB);
  EXPECT_EQ(s, "[1,2,3");
  EXPECT_GE(s.capacity(), 3 * MiB);
  std::vector<std::uint8_t> v{1, 2, 3};
  reserveLarge(v, 100);
  EXPECT_EQ(v, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_GE(v.capacity(), 100u);
}

}  // namespace
}  // namespace korvel::base
