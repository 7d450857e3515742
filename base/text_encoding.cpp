/*
 * Turns bytes in a named web encoding into UTF-8. A label from outside is first resolved to a
 * canonical name, and that name then selects the decoder. decodeToUtf8() lets a byte order mark
 * override the name and passes the rest to decodeWithoutBom(), which handles three encodings
 * itself, sends those with an ICU counterpart through a converter, and treats what remains as
 * UTF-8. Malformed input in the ICU path does not stop decoding; it becomes U+FFFD.
 */
#include "base/text_encoding.h"

#include <algorithm>
#include <array>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "base/utf.h"

namespace korvel::base {
namespace {

// `label` is lowercase, as lookups lowercase their key first; `encoding` indexes kNames, so
// reordering that array changes what the labels mean.
struct Label {
  std::string_view label;
  int encoding;
};

// Encoding names in the order of the Encoding Standard's table.
constexpr std::array<std::string_view, 40> kNames = {
    "UTF-8", "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",
    "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "KOI8-R",
    "KOI8-U", "macintosh", "windows-874", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030", "Big5", "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR", "replacement", "UTF-16BE", "UTF-16LE",
    "x-user-defined",
};

// Every label, sorted, with the index of its encoding in kNames.
constexpr std::array<Label, 228> kLabels = {{
    {"866", 1}, {"ansi_x3.4-1968", 21}, {"arabic", 6}, {"ascii", 21}, {"asmo-708", 6}, {"big5", 31},
    {"big5-hkscs", 31}, {"chinese", 29}, {"cn-big5", 31}, {"cp1250", 19}, {"cp1251", 20}, {"cp1252", 21},
    {"cp1253", 22}, {"cp1254", 23}, {"cp1255", 24}, {"cp1256", 25}, {"cp1257", 26}, {"cp1258", 27}, {"cp819", 21},
    {"cp866", 1}, {"csbig5", 31}, {"cseuckr", 35}, {"cseucpkdfmtjapanese", 32}, {"csgb2312", 29}, {"csibm866", 1},
    {"csiso2022jp", 33}, {"csiso2022kr", 36}, {"csiso58gb231280", 29}, {"csiso88596e", 6}, {"csiso88596i", 6},
    {"csiso88598e", 8}, {"csiso88598i", 9}, {"csisolatin1", 21}, {"csisolatin2", 2}, {"csisolatin3", 3},
    {"csisolatin4", 4}, {"csisolatin5", 23}, {"csisolatin6", 10}, {"csisolatin9", 13}, {"csisolatinarabic", 6},
    {"csisolatincyrillic", 5}, {"csisolatingreek", 7}, {"csisolatinhebrew", 8}, {"cskoi8r", 15},
    {"csksc56011987", 35}, {"csmacintosh", 17}, {"csshiftjis", 34}, {"csunicode", 38}, {"cyrillic", 5},
    {"dos-874", 18}, {"ecma-114", 6}, {"ecma-118", 7}, {"elot_928", 7}, {"euc-jp", 32}, {"euc-kr", 35},
    {"gb18030", 30}, {"gb2312", 29}, {"gb_2312", 29}, {"gb_2312-80", 29}, {"gbk", 29}, {"greek", 7}, {"greek8", 7},
    {"hebrew", 8}, {"hz-gb-2312", 36}, {"ibm819", 21}, {"ibm866", 1}, {"iso-10646-ucs-2", 38}, {"iso-2022-cn", 36},
    {"iso-2022-cn-ext", 36}, {"iso-2022-jp", 33}, {"iso-2022-kr", 36}, {"iso-8859-1", 21}, {"iso-8859-10", 10},
    {"iso-8859-11", 18}, {"iso-8859-13", 11}, {"iso-8859-14", 12}, {"iso-8859-15", 13}, {"iso-8859-16", 14},
    {"iso-8859-2", 2}, {"iso-8859-3", 3}, {"iso-8859-4", 4}, {"iso-8859-5", 5}, {"iso-8859-6", 6},
    {"iso-8859-6-e", 6}, {"iso-8859-6-i", 6}, {"iso-8859-7", 7}, {"iso-8859-8", 8}, {"iso-8859-8-e", 8},
    {"iso-8859-8-i", 9}, {"iso-8859-9", 23}, {"iso-ir-100", 21}, {"iso-ir-101", 2}, {"iso-ir-109", 3},
    {"iso-ir-110", 4}, {"iso-ir-126", 7}, {"iso-ir-127", 6}, {"iso-ir-138", 8}, {"iso-ir-144", 5}, {"iso-ir-148", 23},
    {"iso-ir-149", 35}, {"iso-ir-157", 10}, {"iso-ir-58", 29}, {"iso8859-1", 21}, {"iso8859-10", 10},
    {"iso8859-11", 18}, {"iso8859-13", 11}, {"iso8859-14", 12}, {"iso8859-15", 13}, {"iso8859-2", 2},
    {"iso8859-3", 3}, {"iso8859-4", 4}, {"iso8859-5", 5}, {"iso8859-6", 6}, {"iso8859-7", 7}, {"iso8859-8", 8},
    {"iso8859-9", 23}, {"iso88591", 21}, {"iso885910", 10}, {"iso885911", 18}, {"iso885913", 11}, {"iso885914", 12},
    {"iso885915", 13}, {"iso88592", 2}, {"iso88593", 3}, {"iso88594", 4}, {"iso88595", 5}, {"iso88596", 6},
    {"iso88597", 7}, {"iso88598", 8}, {"iso88599", 23}, {"iso_8859-1", 21}, {"iso_8859-15", 13},
    {"iso_8859-1:1987", 21}, {"iso_8859-2", 2}, {"iso_8859-2:1987", 2}, {"iso_8859-3", 3}, {"iso_8859-3:1988", 3},
    {"iso_8859-4", 4}, {"iso_8859-4:1988", 4}, {"iso_8859-5", 5}, {"iso_8859-5:1988", 5}, {"iso_8859-6", 6},
    {"iso_8859-6:1987", 6}, {"iso_8859-7", 7}, {"iso_8859-7:1987", 7}, {"iso_8859-8", 8}, {"iso_8859-8:1988", 8},
    {"iso_8859-9", 23}, {"iso_8859-9:1989", 23}, {"koi", 15}, {"koi8", 15}, {"koi8-r", 15}, {"koi8-ru", 16},
    {"koi8-u", 16}, {"koi8_r", 15}, {"korean", 35}, {"ks_c_5601-1987", 35}, {"ks_c_5601-1989", 35}, {"ksc5601", 35},
    {"ksc_5601", 35}, {"l1", 21}, {"l2", 2}, {"l3", 3}, {"l4", 4}, {"l5", 23}, {"l6", 10}, {"l9", 13}, {"latin1", 21},
    {"latin2", 2}, {"latin3", 3}, {"latin4", 4}, {"latin5", 23}, {"latin6", 10}, {"logical", 9}, {"mac", 17},
    {"macintosh", 17}, {"ms932", 34}, {"ms_kanji", 34}, {"replacement", 36}, {"shift-jis", 34}, {"shift_jis", 34},
    {"sjis", 34}, {"sun_eu_greek", 7}, {"tis-620", 18}, {"ucs-2", 38}, {"unicode", 38}, {"unicode-1-1-utf-8", 0},
    {"unicode11utf8", 0}, {"unicode20utf8", 0}, {"unicodefeff", 38}, {"unicodefffe", 37}, {"us-ascii", 21},
    {"utf-16", 38}, {"utf-16be", 37}, {"utf-16le", 38}, {"utf-8", 0}, {"utf8", 0}, {"visual", 8},
    {"windows-1250", 19}, {"windows-1251", 20}, {"windows-1252", 21}, {"windows-1253", 22}, {"windows-1254", 23},
    {"windows-1255", 24}, {"windows-1256", 25}, {"windows-1257", 26}, {"windows-1258", 27}, {"windows-31j", 34},
    {"windows-874", 18}, {"windows-949", 35}, {"x-cp1250", 19}, {"x-cp1251", 20}, {"x-cp1252", 21}, {"x-cp1253", 22},
    {"x-cp1254", 23}, {"x-cp1255", 24}, {"x-cp1256", 25}, {"x-cp1257", 26}, {"x-cp1258", 27}, {"x-euc-jp", 32},
    {"x-gbk", 29}, {"x-mac-cyrillic", 28}, {"x-mac-roman", 17}, {"x-mac-ukrainian", 28}, {"x-sjis", 34},
    {"x-unicode20utf8", 0}, {"x-user-defined", 39}, {"x-x-big5", 31},
}};

// ICU's names for the encodings it decodes as the Standard does; the others
// are decoded here. The GBK decoder of the Standard is its gb18030 decoder,
// and its Big5 is Big5 with the Hong Kong additions.
std::string_view icuName(std::string_view name) {
  // Several names can share a converter: ISO-8859-8-I maps bytes as ISO-8859-8 does and differs
  // only in text direction. Shift_JIS and EUC-KR go to the wider Windows code pages.
  static constexpr std::pair<std::string_view, std::string_view> kIcu[] = {
      {"IBM866", "ibm-866"},          {"ISO-8859-2", "iso-8859-2"},    {"ISO-8859-3", "iso-8859-3"},
      {"ISO-8859-4", "iso-8859-4"},   {"ISO-8859-5", "iso-8859-5"},    {"ISO-8859-6", "iso-8859-6"},
      {"ISO-8859-7", "iso-8859-7"},   {"ISO-8859-8", "iso-8859-8"},    {"ISO-8859-8-I", "iso-8859-8"},
      {"ISO-8859-10", "iso-8859-10"}, {"ISO-8859-13", "iso-8859-13"},  {"ISO-8859-14", "iso-8859-14"},
      {"ISO-8859-15", "iso-8859-15"}, {"KOI8-R", "koi8-r"},            {"KOI8-U", "koi8-u"},
      {"macintosh", "macintosh"},     {"windows-874", "windows-874-2000"}, {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"}, {"windows-1252", "windows-1252"}, {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"}, {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"GBK", "gb18030"},             {"gb18030", "gb18030"},          {"Big5", "Big5-HKSCS"},
      {"EUC-JP", "EUC-JP"},           {"ISO-2022-JP", "ISO-2022-JP"},  {"Shift_JIS", "windows-31j"},
      {"EUC-KR", "windows-949-2000"}, {"UTF-16BE", "UTF-16BE"},        {"UTF-16LE", "UTF-16LE"},
  };
  for (const auto& [ours, icu] : kIcu)
    if (ours == name) return icu;
  // Empty tells decodeWithoutBom() that there is no converter to try, as for UTF-8.
  return {};
}

// ISO-8859-16 is missing from the ICU data on some systems: bytes 0xA0-0xFF.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

constexpr char32_t kReplacement = 0xFFFD;

// Writes U+FFFD for each malformed or unmappable sequence.
void replaceMalformed(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this when a converter is reset, closed or cloned; there are no bytes to replace
  // then.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  // The callback is entered with the failure in `error`. It has to be cleared first, both for the
  // write below to take effect and for the conversion to go on past the bad bytes.
  static const UChar replacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Gives nullopt when ICU lacks the converter or fails outright, and the caller then falls back to
// UTF-8; malformed bytes alone do not cause that.
std::optional<std::string> decodeWithIcu(std::string_view bytes, std::string_view icu) {
  UErrorCode error = U_ZERO_ERROR;
  // ucnv_open needs a terminated string, which a string_view does not promise.
  Converter source(ucnv_open(std::string(icu).c_str(), &error));
  if (U_FAILURE(error)) return std::nullopt;
  Converter target(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error)) return std::nullopt;
  // Set on the source converter, where bad bytes are met; the target already receives U+FFFD as
  // ordinary text.
  ucnv_setToUCallBack(source.get(), replaceMalformed, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;

  std::string out;
  // A first guess, doubled on overflow. 100 bytes of 0x80 in windows-1252 are 100 euro signs, 300
  // bytes in UTF-8: 166 is too small, 332 is enough. The 16 keeps the size above zero for empty
  // input, so that doubling works.
  out.resize(bytes.size() + bytes.size() / 2 + 16);
  std::array<UChar, 4096> pivot{};
  // These two mark the UTF-16 units decoded but not yet written. They live outside the loop
  // because an overflow can leave some waiting for the next call.
  UChar* pivotSource = pivot.data();
  UChar* pivotTarget = pivot.data();
  const char* in = bytes.data();
  const char* inEnd = bytes.data() + bytes.size();
  std::size_t written = 0;
  // `first` is the reset flag. Resetting again after an overflow would lose the pending output and
  // any shift state, as ISO-2022-JP has. The flush flag is always true because the whole input is
  // supplied at once.
  for (bool first = true;; first = false) {
    // Computed anew in each pass, since resize() may have moved the storage.
    char* outStart = out.data() + written;
    char* outPos = outStart;
    // The overflow code of the previous pass would make ICU return without converting.
    error = U_ZERO_ERROR;
    ucnv_convertEx(target.get(), source.get(), &outPos, out.data() + out.size(), &in, inEnd, pivot.data(),
                   &pivotSource, &pivotTarget, pivot.data() + pivot.size(), first, true, &error);
    written += static_cast<std::size_t>(outPos - outStart);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    // Warnings are not failures: output that exactly fills the buffer, with no room for a
    // terminator, still counts as done.
    if (U_FAILURE(error)) return std::nullopt;
    break;
  }
  out.resize(written);
  return out;
}

// For encodings whose lower half is ASCII; `high` is called only with 0x80 to 0xFF. The loop
// variable must be unsigned, or those bytes could be negative and pass for ASCII.
std::string decodeSingleByteHigh(std::string_view bytes, auto&& high) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) appendUtf8(out, b < 0x80 ? b : high(b));
  return out;
}

}  // namespace

// Resolves a label regardless of case and surrounding ASCII whitespace: " Latin1\n" becomes
// "latin1", finds index 21 and gives "windows-1252". An unknown label gives nullopt, not a
// default.
std::optional<std::string_view> encodingForLabel(std::string_view label) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && isSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isSpace(label.back())) label.remove_suffix(1);
  // No label in the table is as long as 32 characters, so a longer one is refused before it is
  // copied and lowercased.
  if (label.empty() || label.size() > 32) return std::nullopt;
  const std::string lower = asciiLowercase(label);
  // The binary search relies on kLabels being in byte order; a misplaced entry could become
  // impossible to find.
  auto it = std::lower_bound(kLabels.begin(), kLabels.end(), lower,
                             [](const Label& l, const std::string& key) { return l.label < key; });
  // The search stops at the first label not below the key, so "utf-7" lands on "utf-8" and must be
  // rejected here.
  if (it == kLabels.end() || it->label != lower) return std::nullopt;
  // The view points into a constant table and stays valid after the call.
  return kNames[static_cast<std::size_t>(it->encoding)];
}

std::string decodeToUtf8(std::string_view bytes, std::string_view encodingName) {
  // The mark wins over the caller's encoding and is not part of the result: FF FE 41 00 passed as
  // "windows-1252" is read as UTF-16LE and gives "A".
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    encodingName = "UTF-8";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encodingName = "UTF-16BE";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encodingName = "UTF-16LE";
  }
  return decodeWithoutBom(bytes, encodingName);
}

// Expects a name spelled as in kNames, not a label: "latin1" would match nothing here and be read
// as UTF-8.
std::string decodeWithoutBom(std::string_view bytes, std::string_view encodingName) {
  // The input is not decoded at all: any non-empty input gives a single U+FFFD, whatever its
  // length.
  if (encodingName == "replacement") {
    std::string out;
    if (!bytes.empty()) appendUtf8(out, kReplacement);
    return out;
  }
  // High bytes go to a private-use range from which they can be recovered: 0x80 becomes U+F780 and
  // 0xFF becomes U+F7FF.
  if (encodingName == "x-user-defined")
    return decodeSingleByteHigh(bytes, [](unsigned char b) { return char32_t{0xF780} + b - 0x80; });
  if (encodingName == "ISO-8859-16")
    return decodeSingleByteHigh(bytes, [](unsigned char b) -> char32_t {
      // 0x80 to 0x9F keep their value as control characters; from 0xA0 the table applies, so 0xA4
      // reads entry 4, U+20AC.
      return b < 0xA0 ? char32_t{b} : char32_t{kIso8859_16High[b - 0xA0]};
    });
  if (std::string_view icu = icuName(encodingName); !icu.empty())
    if (auto out = decodeWithIcu(bytes, icu)) return std::move(*out);
  // Reached for UTF-8 itself, for a name without a converter, and when the ICU attempt gave
  // nothing.
  return toUtf8Lossy(bytes);
}

}  // namespace korvel::base
