#pragma once
// SipHash (Aumasson and Bernstein): a keyed 64-bit hash of a byte string, with
// the number of compression rounds per 8-byte block and of finalisation rounds
// as parameters. SipHash-1-3 turns accelerator texts into their ids.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvel::base {

// Hashes bytes written in any number of pieces, as if they were one string.
template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }
  void write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void write(std::uint8_t byte) { write(std::span(&byte, 1)); }

  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const {
    SipHasher s = *this;
    const std::uint64_t last = s.tail_ | (static_cast<std::uint64_t>(s.length_ & 0xff) << 56);
    s.compress(last);
    s.v2_ ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;      // the bytes of the unfinished block, little-endian
  std::uint64_t length_ = 0;    // bytes written in all
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

inline std::uint64_t sipHash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

inline std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipHasher24 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace korvel::base
