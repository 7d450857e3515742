#include "commands/http_response.h"

#include "base/large_buffers.h"

#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/text_encoding.h"
#include "base/url.h"
#include "base/utf.h"
#include "bridge/bridge_error.h"

namespace korvel::commands {

std::string utf8ErrorText(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = base::utf8SequenceLength(s.substr(i))) {
      i += n;
      continue;
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    for (std::size_t k = 1; k < need; ++k) {
      if (i + k >= s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < low || b > high)
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
      low = 0x80;
      high = 0xBF;
    }
    break;
  }
  return "invalid utf-8 sequence";
}

std::optional<std::string> charsetOf(std::string_view contentType) {
  std::size_t at = contentType.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = contentType.substr(at + 1);
    std::size_t end = rest.find(';');
    std::string_view param = rest.substr(0, end);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    if (auto eq = param.find('='); eq != std::string_view::npos && base::asciiLowercase(param.substr(0, eq)) == "charset") {
      std::string_view value = param.substr(eq + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value.size() >= 2 && value.front() == '"') {
        std::string unquoted;
        for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          unquoted += value[i];
        }
        return unquoted;
      }
      return std::string(value);
    }
    at = end == std::string_view::npos ? end : at + 1 + end;
  }
  return std::nullopt;
}

base::Error networkError(base::Error cause) { return base::Error(std::string(kNetworkError), std::move(cause)); }

std::string responseTooLarge(std::uint64_t characters) {
  return "the response is too large to send to the page (" + std::to_string(characters) + " characters)";
}

namespace {

// The longest value a reply script of `maxScript` characters holds, its
// opening and closing aside.
std::uint64_t valueRoom(std::uint64_t maxScript) {
  constexpr std::uint64_t kFrame = bridge::kReplyHeadRoom + bridge::kReplyTailRoom;
  return maxScript > kFrame ? maxScript - kFrame : 0;
}

base::Error decodingError(std::string cause) {
  return networkError(base::Error(std::string(kBodyDecodingError), base::Error(std::move(cause))));
}

bridge::CommandOutcome buildResponse(platform::HttpResponse& r, int responseType, const std::string& sent,
                                     std::uint64_t maxScript);

}  // namespace

std::uint64_t maxBodyBytes(int responseType, std::uint64_t maxScript) {
  const std::uint64_t perByte = responseType == kResponseJson || responseType == kResponseText ? 6 : 4;
  return valueRoom(maxScript) / perByte;
}

bridge::CommandOutcome responseJson(base::Result<platform::HttpResponse> result, int responseType,
                                    const std::string& sent, std::uint64_t maxScript) {
  if (!result) return std::unexpected(networkError(std::move(result.error())));
  // Decoding and the reply text take memory in proportion to the body: when
  // it cannot be had, the request fails and the program goes on.
  try {
    return buildResponse(*result, responseType, sent, maxScript);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(decodingError(std::string(bridge::kOutOfMemory)));
}

namespace {

bridge::CommandOutcome buildResponse(platform::HttpResponse& r, int responseType, const std::string& sent,
                                     std::uint64_t maxScript) {
  struct Named {
    std::string name;
    std::vector<const std::string*> values;
  };
  std::vector<Named> named;
  std::unordered_map<std::string, std::size_t> index;
  const std::string* contentType = nullptr;
  for (auto& [name, value] : r.headers) {
    for (const std::string* text : {&name, &value})
      if (!base::isValidUtf8(*text)) return std::unexpected(base::Error(utf8ErrorText(*text)));
    std::string lower = base::asciiLowercase(name);
    auto [it, added] = index.try_emplace(lower, named.size());
    if (added) named.push_back({std::move(lower), {}});
    named[it->second].values.push_back(&value);
    if (named[it->second].name == "content-type") contentType = &value;
  }

  std::string url = r.url;
  if (url != sent)  // redirected: serialised as every URL a page is given
    if (auto parsed = base::parseUrl(r.url)) url = parsed->href();

  auto reply = bridge::JsonText::withHeadRoom();
  std::string& out = reply.text;
  out += "{\"url\":" + base::jsonStringLiteral(base::toUtf8Lossy(url)) + ",\"status\":" + std::to_string(r.status) +
         ",\"headers\":{";
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i) out += ',';
    out += base::jsonStringLiteral(named[i].name) + ':' + base::jsonStringLiteral(*named[i].values.back());
  }
  out += "},\"rawHeaders\":{";
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i) out += ',';
    out += base::jsonStringLiteral(named[i].name) + ":[";
    for (std::size_t k = 0; k < named[i].values.size(); ++k) {
      if (k) out += ',';
      out += base::jsonStringLiteral(*named[i].values[k]);
    }
    out += ']';
  }
  out += "},\"data\":";

  switch (responseType) {
    case kResponseJson: {
      auto undecodable = [](std::string cause) {
        base::Error decoding(std::string(kBodyDecodingError), base::Error(std::move(cause)));
        return std::unexpected(networkError(std::move(decoding)));
      };
      auto doc = base::readJson(r.body);
      if (!doc) return undecodable(std::move(doc.error()));
      auto text = base::writeJson(doc->value);
      if (!text) return undecodable(std::move(text.error()));
      out += *text;
      break;
    }
    case kResponseText: {
      std::optional<std::string_view> encoding;
      if (contentType)
        if (auto charset = charsetOf(*contentType)) encoding = base::encodingForLabel(*charset);
      out += base::jsonStringLiteral(base::decodeToUtf8(r.body, encoding.value_or("UTF-8")));
      break;
    }
    default: {
      // Numbers and commas after a head that is checked here: a large body needs no scan.
      reply.noEscapes = bridge::hasNoEscapes(out);
      base::appendByteArrayExact(out, {reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()});
    }
  }
  base::recycle(std::move(r.body));
  out += '}';
  const std::uint64_t length = out.size() - reply.headRoom;
  if (!bridge::fitsInReply(length, maxScript)) return std::unexpected(decodingError(responseTooLarge(length)));
  return reply;
}

}  // namespace

}  // namespace korvel::commands
