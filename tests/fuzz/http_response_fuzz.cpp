// Any response a server could send, decoded as each response type: the reply
// is valid JSON with its fields in order and the headers as received, a header
// that is not UTF-8 fails with the text that points at its first bad sequence,
// and text decoding always yields UTF-8.
//
// Input layout (lengths are one byte each and are cut to what is left):
//   [kind] 0-2: response type 1-3; 3: the transport failed
//   [charset] bit 7: the final URL is not the one sent (a redirect);
//             bits 0-6: 0 none, else a content-type with a charset from kCharsets
//   [status lo][status hi]
//   [header count] then per header: [n] name, [n] value
//   [n] final URL
//   the rest: the body

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_encoding.h"
#include "base/utf.h"
#include "commands/http_response.h"
#include "platform/web_view.h"

using namespace korvel;
using namespace std::string_view_literals;

namespace {

constexpr std::string_view kSentUrl = "http://127.0.0.1:8080/data";
constexpr std::string_view kTransportFailure = "offline";
constexpr std::uint64_t kMaxScript = platform::kJavaScriptCoreMaxString;  // no input here comes near it

// One label per encoding, some in the forms servers write them.
constexpr std::array kCharsets = {
    "utf-8"sv,        "ibm866"sv,       "iso-8859-2"sv,   "ISO-8859-3"sv,     "iso-8859-4"sv,    "iso-8859-5"sv,
    "iso-8859-6"sv,   "iso-8859-7"sv,   "iso-8859-8"sv,   "iso-8859-8-i"sv,   "iso-8859-10"sv,   "iso-8859-13"sv,
    "iso-8859-14"sv,  "iso-8859-15"sv,  "iso-8859-16"sv,  "koi8-r"sv,         "koi8-u"sv,        "macintosh"sv,
    "windows-874"sv,  "windows-1250"sv, "windows-1251"sv, "Windows-1252"sv,   "windows-1253"sv,  "windows-1254"sv,
    "windows-1255"sv, "windows-1256"sv, "windows-1257"sv, "windows-1258"sv,   "x-mac-cyrillic"sv, "gbk"sv,
    "gb18030"sv,      "big5"sv,         "euc-jp"sv,       "iso-2022-jp"sv,    "\"Shift_JIS\""sv, "euc-kr"sv,
    "iso-2022-kr"sv,  "utf-16be"sv,     "utf-16"sv,       "x-user-defined"sv, "klingon"sv,       " utf8 "sv,
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string part() {
    std::size_t n = std::min<std::size_t>(byte(), rest_.size());
    std::string out(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return out;
  }
  std::string rest() { return std::string(rest_); }

 private:
  std::string_view rest_;
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The UTF-8 error text names the first bad sequence: all before it is valid.
void checkUtf8ErrorText(std::string_view s) {
  const std::string text = commands::utf8ErrorText(s);
  constexpr std::string_view kInvalid = "invalid utf-8 sequence of ";
  constexpr std::string_view kIncomplete = "incomplete utf-8 byte sequence from index ";
  std::size_t index = 0;
  if (text.starts_with(kIncomplete)) {
    index = std::stoul(text.substr(kIncomplete.size()));
    check(index < s.size() && s.size() - index < 4);  // cut short by the end
  } else {
    check(text.starts_with(kInvalid));  // never the bare text without an index
    auto from = text.find(" bytes from index ");
    check(from != std::string::npos);
    std::size_t length = std::stoul(text.substr(kInvalid.size()));
    index = std::stoul(text.substr(from + " bytes from index "sv.size()));
    check(length >= 1 && length <= 3 && index + length < s.size() + (length == 1));
  }
  check(base::isValidUtf8(s.substr(0, index)) && base::utf8SequenceLength(s.substr(index)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const int kind = in.byte() % 4;
  const std::uint8_t charset = in.byte();
  platform::HttpResponse response;
  response.status = in.byte();
  response.status |= in.byte() << 8;
  if (std::size_t label = charset & 0x7F)
    response.headers.emplace_back("Content-Type",
                                  "text/plain; charset=" + std::string(kCharsets[(label - 1) % kCharsets.size()]));
  for (std::size_t n = in.byte() % 16; n > 0; --n) {
    std::string name = in.part();
    response.headers.emplace_back(std::move(name), in.part());
  }
  const std::string finalUrl = in.part();
  response.url = charset & 0x80 ? finalUrl : std::string(kSentUrl);
  response.body = in.rest();
  if (!base::isValidUtf8(response.body)) checkUtf8ErrorText(response.body);

  if (kind == 3) {
    auto failed = commands::responseJson(std::unexpected(base::Error(std::string(kTransportFailure))),
                                         commands::kResponseJson, std::string(kSentUrl), kMaxScript);
    check(!failed && failed.error().text() == "Network Error: offline");
    return 0;
  }
  const int type = kind + 1;

  // What the answer must be, worked out from the parts.
  std::optional<std::string> badHeader;
  std::map<std::string, std::vector<std::string>> raw;
  const std::string* contentType = nullptr;
  for (const auto& [name, value] : response.headers) {
    for (const std::string* text : {&name, &value})
      if (!badHeader && !base::isValidUtf8(*text)) badHeader = *text;
    std::string lower = base::asciiLowercase(name);
    if (lower == "content-type") contentType = &value;
    raw[std::move(lower)].push_back(value);
  }
  if (badHeader) checkUtf8ErrorText(*badHeader);
  auto bodyJson = type == commands::kResponseJson ? base::readJson(response.body) : std::unexpected(std::string());

  // Text decoding yields UTF-8 whatever the bytes and the charset.
  std::optional<std::string_view> encoding;
  if (contentType)
    if (auto label = commands::charsetOf(*contentType)) encoding = base::encodingForLabel(*label);
  std::string decoded = base::decodeToUtf8(response.body, encoding.value_or("UTF-8"));
  check(base::isValidUtf8(decoded));
  if (response.body.starts_with("\xEF\xBB\xBF") && base::isValidUtf8(response.body))
    check(decoded == std::string_view(response.body).substr(3));  // the byte-order mark wins

  const platform::HttpResponse sent = response;
  auto outcome = commands::responseJson(std::move(response), type, std::string(kSentUrl), kMaxScript);
  if (badHeader) {
    check(!outcome && outcome.error().text() == commands::utf8ErrorText(*badHeader));
    return 0;
  }
  if (type == commands::kResponseJson && !bodyJson) {
    check(!outcome && outcome.error().text().starts_with("Network Error: error decoding response body: "));
    return 0;
  }
  check(outcome.has_value());

  const bridge::JsonText& reply = *outcome;
  check(reply.headRoom <= reply.text.size() &&
        reply.text.find_first_not_of(' ') == reply.headRoom);  // exactly the head room, then the value
  if (reply.noEscapes) check(bridge::hasNoEscapes(reply.text));
  auto value = nlohmann::ordered_json::parse(reply.text, nullptr, false);
  check(!value.is_discarded() && value.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  check(keys == std::vector<std::string>{"url", "status", "headers", "rawHeaders", "data"});
  check(value["status"] == sent.status);
  if (sent.url == kSentUrl) check(value["url"] == kSentUrl);

  // One entry per lower-case name: every value in order, and the last as the value.
  check(value["headers"].size() == raw.size() && value["rawHeaders"].size() == raw.size());
  for (const auto& [name, values] : raw) {
    check(value["rawHeaders"][name] == values);
    check(value["headers"][name] == values.back());
  }

  const auto& got = value["data"];
  switch (type) {
    case commands::kResponseJson:
      check(base::Json::parse(got.dump()) == bodyJson->value);
      break;
    case commands::kResponseText:
      check(got.is_string() && got.get<std::string>() == decoded);
      break;
    default:
      check(got.is_array() && got.size() == sent.body.size());
      for (std::size_t i = 0; i < sent.body.size(); ++i)
        check(got[i] == static_cast<std::uint8_t>(sent.body[i]));
  }
  return 0;
}
