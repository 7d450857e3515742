#include "base/byte_run.h"

#include "base/large_buffers.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#define KORVEL_BYTE_RUN_SSSE3 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define KORVEL_TARGET_SSSE3
#else
#define KORVEL_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif
#endif

// The fixed-count loops below are meant to be straight-line code.
#if defined(__GNUC__)
#define KORVEL_UNROLLED _Pragma("GCC unroll 16")
#else
#define KORVEL_UNROLLED
#endif

namespace korvel::base {
namespace {

// One element at a time, with up to three digits decoded without a loop.
const char* decodeOneByOne(const char* p, const char* stop, const char* end, std::uint8_t*& out) {
  while (p < stop && end - p >= 5) {
    const unsigned d0 = static_cast<unsigned>(p[0] - '0');
    const unsigned d1 = static_cast<unsigned>(p[1] - '0');
    if (d0 > 9) break;
    unsigned value;
    std::size_t length;
    if (p[1] == ',') {
      value = d0;
      length = 1;
    } else {
      const unsigned d2 = static_cast<unsigned>(p[2] - '0');
      if (d1 > 9 || d0 == 0) break;
      if (p[2] == ',') {
        value = d0 * 10 + d1;
        length = 2;
      } else {
        if (d2 > 9 || p[3] != ',') break;
        value = d0 * 100 + d1 * 10 + d2;
        if (value > 255) break;
        length = 3;
      }
    }
    if (static_cast<unsigned>(p[length + 1] - '0') > 9) break;  // the next element is no number
    *out++ = static_cast<std::uint8_t>(value);
    p += length + 1;
  }
  return p;
}

#if defined(KORVEL_BYTE_RUN_SSSE3)

// The index of the lowest set bit of a non-zero value.
inline unsigned lowestBit(std::uint64_t v) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward64(&index, v);
  return static_cast<unsigned>(index);
#else
  return static_cast<unsigned>(__builtin_ctzll(v));
#endif
}

bool cpuHasSsse3() {
#if defined(_MSC_VER) && !defined(__clang__)
  int info[4] = {};
  __cpuid(info, 1);
  return (info[2] & (1 << 9)) != 0;
#else
  __builtin_cpu_init();  // may run before the compiler's own start-up code
  return __builtin_cpu_supports("ssse3");
#endif
}

// Byte shuffles that gather four elements of the given lengths (one to three
// digits, each followed by a comma) into four 32-bit lanes laid out as
// [hundreds, tens, ones, 0], a missing digit being 0. Indexed by
// (l1-1) + 3(l2-1) + 9(l3-1) + 27(l4-1).
using Shuffle = std::array<std::uint8_t, 16>;
constexpr std::array<Shuffle, 81> makeShuffles() {
  std::array<Shuffle, 81> table{};
  for (unsigned key = 0; key < 81; ++key) {
    unsigned at = 0;
    unsigned k = key;
    for (unsigned lane = 0; lane < 4; ++lane, k /= 3) {
      const unsigned length = k % 3 + 1;
      Shuffle& s = table[key];
      s[lane * 4 + 0] = length >= 3 ? static_cast<std::uint8_t>(at + length - 3) : 0x80;
      s[lane * 4 + 1] = length >= 2 ? static_cast<std::uint8_t>(at + length - 2) : 0x80;
      s[lane * 4 + 2] = static_cast<std::uint8_t>(at + length - 1);
      s[lane * 4 + 3] = 0x80;
      at += length + 1;
    }
  }
  return table;
}
alignas(16) constexpr std::array<Shuffle, 81> kShuffles = makeShuffles();

// The values of four elements of the given key (see kShuffles) starting at
// `at`, as four 32-bit lanes.
KORVEL_TARGET_SSSE3
inline __m128i decodeFour(const char* at, unsigned key) {
  const __m128i weights = _mm_setr_epi8(100, 10, 1, 0, 100, 10, 1, 0, 100, 10, 1, 0, 100, 10, 1, 0);
  const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8('0'));
  const __m128i placed =
      _mm_shuffle_epi8(digits, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles[key].data())));
  return _mm_madd_epi16(_mm_maddubs_epi16(placed, weights), _mm_set1_epi16(1));
}

// Sixteen elements per step from a 64-byte window of digits and commas: the
// comma positions give the lengths (and the next step's start, the only value
// carried from step to step), shuffles place the digits and multiply-adds make
// the values. A window that is not all well-formed elements ends the run.
KORVEL_TARGET_SSSE3
const char* decodeSixteens(const char* p, const char* stop, const char* end, std::uint8_t*& output) {
  std::uint8_t* out = output;
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i largest = _mm_set1_epi32(255);
  while (p < stop && end - p > 64) {
    // The text is read once, front to back, faster than the hardware's own
    // prefetching keeps up with; asking ahead halves the time for large texts.
    // (A prefetch never faults, and the address is only computed, not formed
    // as a pointer past the text.)
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 2048), _MM_HINT_T0);
    std::uint64_t commas = 0;
    std::uint64_t digits = 0;
    std::uint64_t zeros = 0;
    KORVEL_UNROLLED
    for (int i = 0; i < 4; ++i) {
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i values = _mm_sub_epi8(text, zero);
      const auto bits = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(m))); };
      commas |= bits(_mm_cmpeq_epi8(text, comma)) << (16 * i);
      digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(values, nine), values)) << (16 * i);
      zeros |= bits(_mm_cmpeq_epi8(text, zero)) << (16 * i);
    }
    // Only digits and commas; no comma first or twice in a row; no four digits
    // in a row (so every element has one to three digits, and sixteen end in
    // the window); no element of two or three digits starting with 0.
    const std::uint64_t starts = (commas << 1) | 1;
    if ((digits | commas) != ~std::uint64_t{0} || (commas & starts) != 0 ||
        (digits & (digits >> 1) & (digits >> 2) & (digits >> 3)) != 0 || (zeros & starts & (digits >> 1)) != 0)
      break;

    unsigned at[16];  // comma positions
    std::uint64_t c = commas;
    KORVEL_UNROLLED
    for (unsigned& a : at) {
      a = lowestBit(c);
      c &= c - 1;
    }
    const unsigned consumed = at[15] + 1;
    if (static_cast<unsigned>(p[consumed] - '0') > 9) break;  // the next element is no number

    __m128i values[4];
    KORVEL_UNROLLED
    for (unsigned g = 0; g < 4; ++g) {
      const unsigned first = g == 0 ? 0 : at[4 * g - 1] + 1;
      const unsigned* a = at + 4 * g;
      const unsigned key = (a[0] - first - 1) + 3 * (a[1] - a[0] - 2) + 9 * (a[2] - a[1] - 2) + 27 * (a[3] - a[2] - 2);
      values[g] = decodeFour(p + first, key);
    }
    const __m128i tooLarge = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(values[0], largest), _mm_cmpgt_epi32(values[1], largest)),
                                          _mm_or_si128(_mm_cmpgt_epi32(values[2], largest), _mm_cmpgt_epi32(values[3], largest)));
    if (_mm_movemask_epi8(tooLarge)) break;
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(values[0], values[1]), _mm_packs_epi32(values[2], values[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    out += 16;
    p += consumed;
  }
  output = out;
  return p;
}

const bool kHasSsse3 = cpuHasSsse3();

#endif

}  // namespace

const char* decodeByteRun(const char* p, const char* end, std::vector<std::uint8_t>& out) {
  // The output grows by a bounded step at a time (an element takes at least two
  // characters), so a short array inside a long text reserves little.
  constexpr std::ptrdiff_t kStep = 1 << 16;
  const char* const start = p;
  const std::size_t sizeAtStart = out.size();
  while (true) {
    const char* stop = end - p > kStep ? p + kStep : end;
    const std::size_t before = out.size();
    // A step's elements start before `stop`, and one step of sixteen may start
    // just before it and end 64 characters later.
    out.resize(before + static_cast<std::size_t>(stop - p) / 2 + 40);
    std::uint8_t* o = out.data() + before;
    const char* q = p;
#if defined(KORVEL_BYTE_RUN_SSSE3)
    if (kHasSsse3) q = decodeSixteens(q, stop, end, o);
#endif
    q = decodeOneByOne(q, stop, end, o);
    out.resize(static_cast<std::size_t>(o - out.data()));
    if (q < stop || stop == end) return q;
    p = q;
    // A long run: room for the rest of the text at the density seen so far,
    // so the buffer is not grown (and copied) again and again. What the array
    // does not use is never touched; the reader trims a buffer left far too large.
    if (out.capacity() - out.size() < static_cast<std::size_t>(kStep)) {
      const double charactersPerElement = static_cast<double>(p - start) / static_cast<double>(out.size() - sizeAtStart);
      const std::size_t wanted =
          out.size() + static_cast<std::size_t>(static_cast<double>(end - p) / charactersPerElement) + kStep;
      reserveLarge(out, wanted);
    }
  }
}

}  // namespace korvel::base
