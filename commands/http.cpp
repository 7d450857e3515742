#include "commands/http.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "base/utf.h"
#include "bridge/bridge_error.h"
#include "commands/app_os.h"
#include "commands/fs.h"
#include "platform/random.h"

namespace korvel::commands {

using bridge::CommandOutcome;
using bridge::CommandTask;
using bridge::Completion;
using Nanos = std::chrono::nanoseconds;

namespace {

// The order matters: HttpModule::read switches on the index of the matched name.
constexpr std::array<std::string_view, 3> kCommands = {"createClient", "dropClient", "httpRequest"};
// The order matters here too: Body::type is an index in this list, and both readBody and
// HttpModule::send compare it with bare numbers.
constexpr std::array<std::string_view, 4> kBodyTypes = {"Form", "Json", "Text", "Bytes"};
// Bodies up to this size are decoded on the transport's thread.
constexpr std::size_t kInlineDecodeLimit = 64 * 1024;

// ---- Reading -------------------------------------------------------------

// Whole seconds, or {secs, nanos}; the longest a std::chrono::nanoseconds holds at most.
base::ReadResult<Nanos> readDuration(const base::Json& v) {
  // Every malformed shape gives this one message, whichever field was at fault, because the value
  // matches neither accepted form.
  auto none = [] { return std::unexpected(base::noUntaggedVariant(kDurationType)); };
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  if (v.is_number_integer()) {
    auto s = base::readU64(v);
    if (!s) return none();
    secs = *s;
  } else if (v.is_object()) {
    const base::Json* s = base::member(v, "secs");
    const base::Json* n = base::member(v, "nanos");
    if (!s || !n) return none();
    auto sv = base::readU64(*s);
    auto nv = base::readU32(*n);
    if (!sv || !nv) return none();
    secs = *sv;
    nanos = *nv;
  } else {
    return none();
  }
  // One second below the largest whole count, so that adding up to 999999999 nanoseconds to the
  // product still fits the signed 64-bit count: the limit is 9223372035 seconds.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<Nanos::rep>::max() / 1'000'000'000 - 1;
  // Nanos may exceed one second, so whole seconds are carried over first: secs 1 with nanos
  // 2500000000 becomes 3 s and 500000000 ns, which is 3.5 s.
  secs += nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  if (secs > kMaxSecs) return Nanos::max();
  return Nanos(static_cast<Nanos::rep>(secs * 1'000'000'000 + nanos));
}

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
// Used for header names and for the method. An empty string is refused, as are spaces, colons,
// control characters and bytes outside ASCII.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}
// Tab is the one control character let through; carriage return and line feed are refused, so a
// value cannot end its header line early. An empty value and bytes from 0x80 up pass.
bool isHeaderValue(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  return true;
}

// The Fetch Standard's forbidden request-header names that name the request's
// target (Host, the proxy's) or its framing and connection; the rest of that
// list (Cookie, Origin, Referer, ...) describes the page and stays the page's.
constexpr std::array<std::string_view, 9> kTargetAndFramingHeaders = {
    "host", "content-length", "transfer-encoding", "connection", "keep-alive", "te", "trailer", "upgrade", "expect"};
constexpr std::string_view kProxyHeaderPrefix = "proxy-";

using Pairs = base::StringPairs;
using base::readStringMap;

base::ReadResult<Pairs> readHeaders(const base::Json& v) {
  auto pairs = readStringMap(v);
  if (!pairs) return pairs;
  for (auto& [name, value] : *pairs) {
    if (!isToken(name) || !isHeaderValue(value))
      return std::unexpected("invalid header `" + name + "` `" + value + "`");
    if (isForbiddenRequestHeader(name)) return std::unexpected(forbiddenHeader(name));
    name = base::asciiLowercase(name);
  }
  return pairs;
}

// One field of a form body. With neither path nor bytes set it is a text field, even when the text
// is empty; send fills bytes from path once the file has been read.
struct FormPart {
  std::string name;
  std::string text;                // a text field
  std::optional<std::string> path;  // a file named by path
  std::optional<std::vector<std::uint8_t>> bytes;  // a file given as bytes
};

// Form uses only the form member; the other three types use only data, which for Bytes serves as a
// plain byte container and need not be valid text.
struct Body {
  std::size_t type = 0;  // index in kBodyTypes
  std::vector<FormPart> form;
  std::string data;  // Json text, Text, Bytes
};

// A string is a text field; an object must have "file", where a string is a path and a byte array
// is the contents themselves. Thus "notes.txt" is sent as that text, while {"file": "notes.txt"}
// names a file to read.
base::ReadResult<FormPart> readFormPart(const std::string& name, const base::Json& v) {
  FormPart part;
  part.name = name;
  if (v.is_string()) {
    part.text = v.get<std::string>();
    return part;
  }
  const base::Json* file = base::member(v, "file");
  if (!v.is_object() || !file) return std::unexpected(base::noUntaggedVariant("FormPart"));
  // These two are checked for type but not kept, since the form encoding used by send has no place
  // for them.
  for (std::string_view optional : {"mime", "fileName"}) {
    const base::Json* m = base::member(v, optional);
    if (m && !m->is_null() && !m->is_string()) return std::unexpected(base::noUntaggedVariant("FormPart"));
  }
  if (file->is_string()) {
    part.path = file->get<std::string>();
  } else if (auto bytes = base::readByteArray(*file)) {
    part.bytes = std::move(*bytes);
  } else {
    return std::unexpected(base::noUntaggedVariant("FilePart"));
  }
  return part;
}

base::ReadResult<Body> readBody(const base::Json& v) {
  if (auto ok = base::expectObject(v, "internally tagged enum Body"); !ok) return std::unexpected(ok.error());
  auto tag = base::readTag(v, "type", kBodyTypes);
  if (!tag) return std::unexpected(tag.error());
  Body body;
  body.type = *tag;
  const base::Json* payload = base::member(v, "payload");
  // Only Json may come without a payload; it is then sent as the JSON value null. The cases below
  // dereference payload and rely on this check.
  if (!payload && *tag != 1) return std::unexpected(base::missingField("payload"));
  switch (*tag) {
    case 0: {
      if (!payload->is_object()) return std::unexpected(base::invalidType(*payload, "a map"));
      for (const auto& [name, value] : payload->items()) {
        auto part = readFormPart(name, value);
        if (!part) return std::unexpected(part.error());
        body.form.push_back(std::move(*part));
      }
      break;
    }
    case 1: {
      auto text = base::writeJson(payload ? *payload : base::Json());
      if (!text) return std::unexpected(text.error());
      body.data = std::move(*text);
      break;
    }
    case 2: {
      auto text = base::readString(*payload);
      if (!text) return std::unexpected(text.error());
      body.data = std::move(*text);
      break;
    }
    default: {
      auto bytes = base::readByteArray(*payload);
      if (!bytes) return std::unexpected(bytes.error());
      body.data.assign(bytes->begin(), bytes->end());
    }
  }
  return body;
}

struct RequestOptions {
  std::string method;
  base::Url url;
  Pairs query;
  Pairs headers;  // names in lower case
  std::optional<Body> body;
  std::optional<Nanos> timeout;
  int responseType = 1;
};

// A string that does not parse as a URL is reported as an invalid value, with the parser's own
// error as the explanation.
base::ReadResult<base::Url> readUrl(const base::Json& v) {
  auto text = base::readString(v);
  if (!text) return std::unexpected(text.error());
  auto url = base::parseUrl(*text);
  if (!url) return std::unexpected(base::invalidValue(base::describeValue(v), url.error()));
  return std::move(*url);
}

base::ReadResult<int> readResponseType(const base::Json& v) {
  auto n = base::readU16(v);
  if (!n) return std::unexpected(n.error());
  if (*n < 1 || *n > 3) return std::unexpected(base::invalidValue(std::to_string(*n), "one of: 1, 2, 3"));
  return static_cast<int>(*n);
}

// Fields are read in a fixed order and the first bad one decides the error. Only method and url
// are required; the method's characters are checked later, in send. Without a responseType, 1 is
// used.
base::ReadResult<RequestOptions> readRequestOptions(const base::Json& o) {
  if (auto ok = base::expectObject(o, "struct HttpRequestOptions"); !ok) return std::unexpected(ok.error());
  RequestOptions r;
  auto method = base::requiredField(o, "method", base::readString);
  if (!method) return std::unexpected(method.error());
  r.method = std::move(*method);
  auto url = base::requiredField(o, "url", readUrl);
  if (!url) return std::unexpected(url.error());
  r.url = std::move(*url);
  auto query = base::optionalField(o, "query", readStringMap);
  if (!query) return std::unexpected(query.error());
  if (*query) r.query = std::move(**query);
  auto headers = base::optionalField(o, "headers", readHeaders);
  if (!headers) return std::unexpected(headers.error());
  if (*headers) r.headers = std::move(**headers);
  auto body = base::optionalField(o, "body", readBody);
  if (!body) return std::unexpected(body.error());
  r.body = std::move(*body);
  auto timeout = base::optionalField(o, "timeout", readDuration);
  if (!timeout) return std::unexpected(timeout.error());
  r.timeout = *timeout;
  auto responseType = base::optionalField(o, "responseType", readResponseType);
  if (!responseType) return std::unexpected(responseType.error());
  r.responseType = responseType->value_or(1);
  return r;
}

// Missing or null options give the transport's default settings. Without maxRedirections that
// default stays in place as well.
base::ReadResult<platform::HttpClientSettings> readClientOptions(const base::Json& message) {
  platform::HttpClientSettings settings;
  const base::Json* o = base::member(message, "options");
  if (!o || o->is_null()) return settings;
  if (auto ok = base::expectObject(*o, "struct ClientOptions"); !ok) return std::unexpected(ok.error());
  auto redirects = base::optionalField(*o, "maxRedirections", base::readU64);
  if (!redirects) return std::unexpected(redirects.error());
  // Clamped rather than refused when it exceeds 32 bits: 5000000000 becomes 4294967295.
  if (*redirects)
    settings.maxRedirections =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(**redirects, std::numeric_limits<std::uint32_t>::max()));
  auto connect = base::optionalField(*o, "connectTimeout", readDuration);
  if (!connect) return std::unexpected(connect.error());
  settings.connectTimeout = *connect;
  return settings;
}

// ---- Building the request ------------------------------------------------

// application/x-www-form-urlencoded, byte by byte.
void appendFormEncoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Pairs keep their order. Testing for an empty output is enough to place the separators, because
// even a pair of empty strings writes "=". The pair "a b" and "1&2" becomes a+b=1%262.
std::string formEncoded(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    appendFormEncoded(out, name);
    out += '=';
    appendFormEncoded(out, value);
  }
  return out;
}

// ---- Limits --------------------------------------------------------------

// The file commands' size check, for a form part's file: its bytes as an
// array of numbers must fit in a reply of the window's engine (`maxScript`,
// the reply channel's bound).
bool fileFitsAsBytes(std::uint64_t size, std::uint64_t maxScript) {
  return size <= maxScript / 4 && bridge::fitsInReply(4 * size + 2, maxScript);
}

// ---- The module ----------------------------------------------------------

// Clients by id; the lock is held only to look up, insert or remove.
class ClientStore {
 public:
  std::uint32_t insert(std::shared_ptr<platform::HttpClient> client) {
    const auto id = static_cast<std::uint32_t>(platform::randomU64());
    std::lock_guard lock(mutex_);
    clients_[id] = std::move(client);  // an id drawn twice replaces the older client
    return id;
  }
  // Null for an unknown id. The caller gets its own share, so a client removed by another thread
  // meanwhile stays alive while the caller uses it.
  std::shared_ptr<platform::HttpClient> find(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(id);
    return it == clients_.end() ? nullptr : it->second;
  }
  void remove(std::uint32_t id) {
    // Locals are destroyed in reverse order, so this must be declared before the lock for the
    // client's destructor to run after the mutex is free. An unknown id does nothing.
    std::shared_ptr<platform::HttpClient> gone;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (auto it = clients_.find(id); it != clients_.end()) {
      gone = std::move(it->second);
      clients_.erase(it);
    }
  }

 private:
  mutable std::mutex mutex_;  // guards clients_
  std::unordered_map<std::uint32_t, std::shared_ptr<platform::HttpClient>> clients_;
};

class HttpModule final : public bridge::ModuleHandler {
 public:
  HttpModule(const descriptor::AppDescriptor& d, HttpServices s) : descriptor_(d), s_(std::move(s)) {}

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext& context) override {
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Http", kCommands[*tag])) return std::unexpected(*refusal);
    switch (*tag) {
      case 0: {
        auto settings = readClientOptions(m);
        if (!settings) return std::unexpected(settings.error());
        return [this, settings = *settings]() -> CommandOutcome {
          auto client = s_.transport->createClient(settings);
          if (!client) return std::unexpected(networkError(std::move(client.error())));
          return std::to_string(clients_.insert(std::move(*client)));
        };
      }
      case 1: {
        auto id = base::requiredField(m, "client", base::readU32);
        if (!id) return std::unexpected(id.error());
        return [this, id = *id]() -> CommandOutcome {
          clients_.remove(id);
          return std::string(bridge::kNullJson);
        };
      }
      default: {
        auto id = base::requiredField(m, "client", base::readU32);
        if (!id) return std::unexpected(id.error());
        auto options = base::requiredField(m, "options", readRequestOptions);
        if (!options) return std::unexpected(options.error());
        return CommandTask::deferred(
            [this, id = *id, o = std::move(*options), maxScript = context.channel.maxScript](Completion done) mutable {
              send(id, std::move(o), maxScript, std::move(done));
            });
      }
    }
  }

 private:
  void send(std::uint32_t id, RequestOptions o, std::uint64_t maxScript, Completion done) {
    auto fail = [&](std::string text) { done(std::unexpected(base::Error(std::move(text)))); };
    if (!s_.urlScope || !s_.urlScope->isAllowed(o.url)) return fail(bridge::urlNotAllowed(o.url.href()));
    auto client = clients_.find(id);
    if (!client) return fail(std::string(bridge::kHttpClientNotInitialized));
    if (o.body && o.body->type == 0)
      for (const auto& part : o.body->form)
        if (part.path && (hasParentComponent(*part.path) || !s_.fsScope || !s_.fileSystem ||
                           !s_.fsScope->isAllowed(*part.path)))
          return fail(bridge::pathNotAllowed(*part.path));

    platform::HttpRequest request;
    request.method = o.method;
    for (char& c : request.method)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!isToken(request.method)) return fail(std::string(kInvalidMethod));
    if (!o.query.empty()) {
      std::string query = o.url.query.value_or("");
      if (!query.empty()) query += '&';
      query += formEncoded(o.query);
      o.url.query = std::move(query);
    }
    request.url = o.url.href(/*excludeFragment=*/true);
    request.timeout = o.timeout;

    std::optional<std::string> bodyType;
    if (o.body) {
      switch (o.body->type) {
        case 0: {
          Pairs pairs;
          for (auto& part : o.body->form) {
            if (!part.path && !part.bytes) {
              pairs.emplace_back(part.name, std::move(part.text));
              continue;
            }
            if (part.path) {
              // Sized before a byte is read, and again as the parts come, should the file grow meanwhile.
              std::vector<std::uint8_t> bytes;
              auto read = s_.fileSystem->readFileInParts(
                  *part.path,
                  [&](std::uint64_t size) -> base::Result<void> {
                    if (!fileFitsAsBytes(size, maxScript)) return base::fail(fileTooLarge(size));
                    bytes.reserve(static_cast<std::size_t>(size));
                    return {};
                  },
                  [&](std::span<const std::uint8_t> more) -> base::Result<void> {
                    if (!fileFitsAsBytes(bytes.size() + more.size(), maxScript))
                      return base::fail(fileTooLarge(bytes.size() + more.size()));
                    bytes.insert(bytes.end(), more.begin(), more.end());
                    return {};
                  });
              if (!read) return done(std::unexpected(std::move(read.error())));
              part.bytes = std::move(bytes);
            }
            std::string json;
            base::appendByteArray(json, *part.bytes);
            pairs.emplace_back(part.name, std::move(json));
          }
          request.body = formEncoded(pairs);
          bodyType = "application/x-www-form-urlencoded";
          break;
        }
        case 1:
          request.body = std::move(o.body->data);
          bodyType = "application/json";
          break;
        default: request.body = std::move(o.body->data);
      }
    }
    bool hasAccept = false;
    bool hasContentType = false;
    for (const auto& [name, value] : o.headers) {
      hasAccept = hasAccept || name == "accept";
      hasContentType = hasContentType || name == "content-type";
    }
    if (!hasAccept) request.headers.emplace_back("accept", "*/*");
    if (bodyType && !hasContentType) request.headers.emplace_back("content-type", *bodyType);
    for (auto& h : o.headers) request.headers.push_back(std::move(h));

    // A body that could not fit in the reply is not received at all, and a
    // redirect goes only where the URL scope admits; its refusal is the
    // request's answer as it stands.
    request.maxBodyBytes = maxBodyBytes(o.responseType, maxScript);
    auto refusal = std::make_shared<std::optional<base::Error>>();
    request.checkRedirect = [scope = s_.urlScope, refusal](std::string_view target) -> base::Result<std::string> {
      auto to = redirectDestination(*scope, target);
      if (!to) *refusal = to.error();
      return to;
    };

    std::string sent = request.url;
    auto answer = std::make_shared<Completion>(std::move(done));
    client->send(std::move(request), [decoder = s_.decoder, type = o.responseType, sent = std::move(sent), maxScript,
                                      refusal, answer](base::Result<platform::HttpResponse> r) mutable {
      if (!r && *refusal) return (*answer)(std::unexpected(std::move(**refusal)));
      // A small answer is cheaper to build here than a hop to the pool.
      if (!decoder || !r || r->body.size() <= kInlineDecodeLimit)
        return (*answer)(responseJson(std::move(r), type, sent, maxScript));
      // This runs on the transport's thread: a task that cannot be made answers
      // the request, it does not end the program.
      try {
        decoder->post([response = std::move(*r), type, sent = std::move(sent), maxScript, answer]() mutable {
          (*answer)(responseJson(std::move(response), type, sent, maxScript));
        });
      } catch (const std::bad_alloc&) {
        (*answer)(base::fail(std::string(bridge::kOutOfMemory)));
      }
    });
  }

  const descriptor::AppDescriptor& descriptor_;
  HttpServices s_;
  ClientStore clients_;
};

}  // namespace

std::string forbiddenHeader(std::string_view name) {
  return "header `" + std::string(name) + "` is not allowed: it changes the request's target or framing";
}

bool isForbiddenRequestHeader(std::string_view name) {
  const std::string lower = base::asciiLowercase(name);
  return lower.starts_with(kProxyHeaderPrefix) ||
         std::find(kTargetAndFramingHeaders.begin(), kTargetAndFramingHeaders.end(), lower) !=
             kTargetAndFramingHeaders.end();
}

base::Result<std::string> redirectDestination(const scope::UrlScope& scope, std::string_view target) {
  auto url = base::parseUrl(target);
  if (!url) return base::fail(bridge::urlNotAllowed(target));
  if (!scope.isAllowed(*url)) return base::fail(bridge::urlNotAllowed(url->href()));
  return url->href(/*excludeFragment=*/true);
}

// The module keeps a reference to the descriptor, which must therefore outlive it; the services
// are moved in.
std::shared_ptr<bridge::ModuleHandler> makeHttpModule(const descriptor::AppDescriptor& descriptor, HttpServices services) {
  return std::make_shared<HttpModule>(descriptor, std::move(services));
}

}  // namespace korvel::commands
