// The "Http" module through the bridge, against HTTP servers on 127.0.0.1.

#include <filesystem>
#include <fstream>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "support/bridge_harness.h"
#include "support/http_test_server.h"
#include "support/test_drive.h"

namespace korvel::testing {
namespace {

using base::Json;

TestHttpResponse route(const TestHttpRequest& r) {
  const std::string& t = r.target;
  if (t.starts_with("/r/")) {  // a chain of redirects down to /r/0
    int left = std::stoi(t.substr(3));
    if (left == 0) return {200, {}, "done"};
    return {302, {{"Location", "/r/" + std::to_string(left - 1)}}, "moved"};
  }
  if (t.starts_with("/go/")) {  // /go/{status}?{Location}
    const auto query = t.find('?');
    return {std::stoi(t.substr(4, query - 4)), {{"Location", t.substr(query + 1)}}, "moved"};
  }
  if (t == "/announced-gigabyte") {  // a length no reply could carry, then a stall
    TestHttpResponse r(200, {}, "0123456789");
    r.announcedLength = std::uint64_t{1} << 30;
    return r;
  }
  if (t.starts_with("/unannounced/")) {  // /unannounced/{n}: n bytes 0xFF, no length given
    TestHttpResponse r(200, {}, std::string(std::stoul(t.substr(13)), '\xFF'));
    r.untilClose = true;
    return r;
  }
  if (t == "/wide-head") return {200, {{"X-Pad", std::string(6000, 'p')}}, "[1]"};
  if (t == "/slow") return {200, {}, "late", std::chrono::seconds(30)};
  if (t == "/cookies") return {200, {{"Set-Cookie", "a"}, {"Set-Cookie", "b"}, {"X-Kind", "test"}}, "{}"};
  if (t == "/bad-header") return {200, {{"X-Bad", "ok\xFF"}}, "{}"};
  if (t == "/cp1251") return {200, {{"Content-Type", "text/plain; charset=windows-1251"}}, "\xCF\xF0\xE8\xE2\xE5\xF2"};
  if (t == "/sjis") return {200, {{"Content-Type", "text/plain;charset=\"Shift_JIS\""}}, "\x82\xB1\x82\xF1"};
  if (t == "/bom") return {200, {{"Content-Type", "text/plain; charset=windows-1251"}}, "\xEF\xBB\xBF\xD0\x96"};
  if (t == "/unknown-charset") return {200, {{"Content-Type", "text/plain; charset=klingon"}}, "caf\xC3\xA9 \xFF"};
  if (t == "/json") return {200, {{"Content-Type", "application/json"}}, R"({"a":[1,2],"b":"\u00e9"})"};
  if (t == "/not-json") return {200, {}, "<html>"};
  if (t == "/status") return {404, {}, "[1]"};
  if (t == "/bytes") return {200, {}, std::string("\x00\x01\xFF", 3)};
  return {200, {}, "null"};  // echo handlers read what the server recorded
}

struct HttpWorld {
  TestHttpServer server{route};
  TestHttpServer neighbour{route};  // another origin inside the scope
  TestDrive drive;
  std::shared_ptr<platform::FileSystem> files = drive.fileSystem();
  std::shared_ptr<platform::HttpTransport> transport = platform::createCurlTransport(testWorkers());
  BridgeHarness h{descriptor(), "https://app.korvel.com/login", services()};

  // The product descriptor with the test server in place of the development server.
  descriptor::AppDescriptor descriptor() {
    auto d = *descriptor::buildDescriptor();
    d.httpScope[0] = *base::parseUrl(server.url("/*"));
    d.httpScope.push_back(*base::parseUrl(neighbour.url("/*")));
    return d;
  }
  commands::ModuleServices services() {
    commands::ModuleServices s;
    auto d = *descriptor::buildDescriptor();
    auto fsScope = scope::FsScope::build(d.fsScope, {}, *drive.knownFolders(), "com.korvel.app", files);
    s.knownFolders = drive.knownFolders();
    s.fsScope = std::shared_ptr<scope::FsScope>(std::move(*fsScope));
    s.fileSystem = files;
    s.urlScope = std::make_shared<scope::UrlScope>(*scope::UrlScope::build(descriptor().httpScope));
    s.httpTransport = transport;
    return s;
  }

  BridgeHarness::Answer call(Json message) { return h.answer("Http", message); }
  std::uint32_t client(Json options = nullptr) {
    auto a = call({{"cmd", "createClient"}, {"options", options}});
    EXPECT_TRUE(a.ok && a.value.is_number_unsigned()) << a.value.dump();
    return a.value.is_number() ? a.value.get<std::uint32_t>() : 0;
  }
  BridgeHarness::Answer request(std::uint32_t id, Json options) {
    return call({{"cmd", "httpRequest"}, {"client", id}, {"options", std::move(options)}});
  }
  BridgeHarness::Answer get(std::uint32_t id, std::string_view path, Json extra = Json::object()) {
    extra["method"] = "GET";
    extra["url"] = server.url(path);
    return request(id, extra);
  }
};

std::string errorText(const BridgeHarness::Answer& a) {
  EXPECT_FALSE(a.ok) << a.value.dump();
  return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
}

TEST(HttpModule, RedirectsFollowUpToTheClientLimit) {
  HttpWorld w;
  auto none = w.client({{"maxRedirections", 0}});
  auto a = w.get(none, "/r/1", {{"responseType", 2}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["status"], 302);
  EXPECT_EQ(a.value["headers"]["location"], "/r/0");
  EXPECT_EQ(a.value["data"], "moved");

  auto byDefault = w.client();
  a = w.get(byDefault, "/r/10", {{"responseType", 2}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["status"], 200);
  EXPECT_EQ(a.value["url"], w.server.url("/r/0"));
  EXPECT_EQ(a.value["data"], "done");

  EXPECT_TRUE(errorText(w.get(byDefault, "/r/11"))
                  .starts_with("Network Error: error following redirect for url (" + w.server.url("/r/")))
      << errorText(w.get(byDefault, "/r/11"));
  // Connections are pooled per client: the eleven hops above reused one.
  EXPECT_LE(w.server.connections(), 3);
}

TEST(HttpModule, DurationsAndTimeouts) {
  HttpWorld w;
  auto id = w.client({{"connectTimeout", {{"secs", 5}, {"nanos", 0}}}});
  for (Json ok : {Json(2), Json{{"secs", 1}, {"nanos", 500000000}}}) {
    auto a = w.get(id, "/", {{"timeout", ok}});
    EXPECT_TRUE(a.ok) << ok.dump() << a.value.dump();
  }
  for (Json bad : {Json(1.5), Json(-1), Json("2"), Json{{"secs", 1}}}) {
    EXPECT_EQ(errorText(w.get(id, "/", {{"timeout", bad}})), "data did not match any variant of untagged enum Duration")
        << bad.dump();
    EXPECT_EQ(errorText(w.call({{"cmd", "createClient"}, {"options", {{"connectTimeout", bad}}}})),
              "data did not match any variant of untagged enum Duration");
  }
  EXPECT_EQ(errorText(w.get(id, "/slow", {{"timeout", {{"secs", 0}, {"nanos", 200000000}}}})),
            "Network Error: error sending request for url (" + w.server.url("/slow") + "): operation timed out");
}

TEST(HttpModule, RequestBodiesHeadersAndDefaults) {
  HttpWorld w;
  auto id = w.client();
  const std::string appData = w.drive.c() + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app";
  std::filesystem::create_directories(w.drive.native(appData));
  std::ofstream(w.drive.native(appData + "\\hi.txt")) << "hi";

  struct Case {
    std::string path;
    std::string options;  // without the URL
    std::string method, target, contentType;
    std::vector<std::string> bodyParts;
  } cases[] = {
      {"/form", R"({"method": "post", "body": {"type": "Form", "payload":
          {"a": "x y", "f": {"file": [104, 105], "mime": "text/plain"}}}})",
       "POST", "/form", "application/x-www-form-urlencoded", {"a=x+y", "f=%5B104%2C105%5D"}},
      {"/form", R"({"method": "PUT", "body": {"type": "Form", "payload":
          {"f": {"file": )" + Json(appData + "\\hi.txt").dump() + "}}}}",
       "PUT", "/form", "application/x-www-form-urlencoded", {"f=%5B104%2C105%5D"}},
      {"/j?x=1#frag", R"({"method": "patch", "query": {"q": "a b&c"}, "body": {"type": "Json", "payload": {"k": [1, "two"]}}})",
       "PATCH", "/j?x=1&q=a+b%26c", "application/json", {R"({"k":[1,"two"]})"}},
      {"/t", R"({"method": "POST", "headers": {"Content-Type": "text/csv"}, "body": {"type": "Json", "payload": 1}})",
       "POST", "/t", "text/csv", {"1"}},
      {"/t", R"({"method": "DELETE", "body": {"type": "Text", "payload": "plain é"}})", "DELETE", "/t", "", {"plain é"}},
      {"/t", R"({"method": "POST", "body": {"type": "Bytes", "payload": [0, 255]}})", "POST", "/t", "",
       {std::string("\x00\xFF", 2)}},
  };
  for (const auto& c : cases) {
    Json options = Json::parse(c.options);
    options["url"] = w.server.url(c.path);
    auto a = w.request(id, options);
    ASSERT_TRUE(a.ok) << c.options << a.value.dump();
    const auto r = w.server.requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("content-type"), c.contentType) << c.options;
    for (const auto& part : c.bodyParts) EXPECT_NE(r.body.find(part), std::string::npos) << r.body;
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_FALSE(r.hasHeader("user-agent"));
    EXPECT_FALSE(r.hasHeader("accept-encoding"));
    EXPECT_FALSE(r.hasHeader("expect"));
  }

  // No cookie store, and the page's own accept header wins.
  ASSERT_TRUE(w.get(id, "/cookies").ok);
  ASSERT_TRUE(w.get(id, "/", {{"headers", {{"Accept", "text/html"}, {"X-Empty", ""}}}}).ok);
  const auto last = w.server.requests().back();
  EXPECT_FALSE(last.hasHeader("cookie"));
  EXPECT_EQ(last.header("accept"), "text/html");
  EXPECT_TRUE(last.hasHeader("x-empty"));
}

TEST(HttpModule, ResponseHeadersAndDecodings) {
  HttpWorld w;
  auto id = w.client();
  auto a = w.get(id, "/cookies");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["headers"]["set-cookie"], "b");
  EXPECT_EQ(a.value["rawHeaders"]["set-cookie"], Json({"a", "b"}));
  EXPECT_EQ(a.value["headers"]["x-kind"], "test");
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "headers", "rawHeaders", "status", "url"}));  // read back sorted

  struct Case {
    std::string path;
    int responseType;
    Json data;
  } cases[] = {
      {"/cp1251", 2, "Привет"},
      {"/sjis", 2, "こん"},
      {"/bom", 2, "Ж"},
      {"/unknown-charset", 2, "café \xEF\xBF\xBD"},
      {"/json", 1, {{"a", {1, 2}}, {"b", "é"}}},
      {"/json", 0, {{"a", {1, 2}}, {"b", "é"}}},  // 0: no responseType given
      {"/status", 1, {1}},
      {"/bytes", 3, {0, 1, 255}},
  };
  for (const auto& c : cases) {
    Json extra = Json::object();
    if (c.responseType) extra["responseType"] = c.responseType;
    auto r = w.get(id, c.path, extra);
    ASSERT_TRUE(r.ok) << c.path << r.value.dump();
    EXPECT_EQ(r.value["data"], c.data) << c.path;
  }
  EXPECT_EQ(w.get(id, "/status").value["status"], 404);

  EXPECT_TRUE(errorText(w.get(id, "/not-json")).starts_with("Network Error: error decoding response body: "));
  EXPECT_EQ(errorText(w.get(id, "/bad-header")), "invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(HttpModule, ChecksComeInOrderWithTheirTexts) {
  HttpWorld w;
  auto id = w.client();
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(w.server.port() == 1 ? 2 : 1) + "/x";
  const std::string appData = w.drive.c() + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app";
  struct Case {
    Json message;
    std::string error;
  } cases[] = {
      // The URL is checked before the client is looked up.
      {{{"cmd", "httpRequest"}, {"client", 7}, {"options", {{"method", "GET"}, {"url", otherPort}}}},
       "url not allowed on the configured scope: " + otherPort},
      {{{"cmd", "httpRequest"}, {"client", 7}, {"options", {{"method", "GET"}, {"url", "http://localhost:3000/"}}}},
       "url not allowed on the configured scope: http://localhost:3000/"},
      {{{"cmd", "httpRequest"}, {"client", id + 1}, {"options", {{"method", "GET"}, {"url", w.server.url("/")}}}},
       "http client dropped or not initialized"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options",
         {{"method", "POST"},
          {"url", w.server.url("/")},
          {"body", {{"type", "Form"}, {"payload", {{"f", {{"file", appData + "\\..\\x"}}}}}}}}}},
       "path not allowed on the configured scope: " + appData + "\\..\\x"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options",
         {{"method", "POST"},
          {"url", w.server.url("/")},
          {"body", {{"type", "Form"}, {"payload", {{"f", {{"file", "C:\\Windows\\win.ini"}}}}}}}}}},
       "path not allowed on the configured scope: C:\\Windows\\win.ini"},
      {{{"cmd", "httpRequest"}, {"client", id}, {"options", {{"method", "GE T"}, {"url", w.server.url("/")}}}},
       "invalid HTTP method"},
      // Refused while the message is read.
      {{{"cmd", "httpRequest"}, {"client", id}, {"options", {{"method", "GET"}, {"url", "not a url"}}}},
       "invalid value: string \"not a url\", expected relative URL without a base"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options", {{"method", "GET"}, {"url", w.server.url("/")}, {"headers", {{"a b", "x"}}}}}},
       "invalid header `a b` `x`"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options", {{"method", "GET"}, {"url", w.server.url("/")}, {"headers", {{"x", "a\nb"}}}}}},
       "invalid header `x` `a\nb`"},
      {{{"cmd", "httpRequest"}, {"client", id}, {"options", {{"method", "GET"}, {"url", w.server.url("/")}, {"responseType", 7}}}},
       "invalid value: 7, expected one of: 1, 2, 3"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options", {{"method", "GET"}, {"url", w.server.url("/")}, {"body", {{"type", "Form"}, {"payload", {{"f", 1}}}}}}}},
       "data did not match any variant of untagged enum FormPart"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options",
         {{"method", "GET"}, {"url", w.server.url("/")}, {"body", {{"type", "Form"}, {"payload", {{"f", {{"file", 1}}}}}}}}}},
       "data did not match any variant of untagged enum FilePart"},
      {{{"cmd", "httpRequest"},
        {"client", id},
        {"options", {{"method", "GET"}, {"url", w.server.url("/")}, {"body", {{"type", "Xml"}, {"payload", ""}}}}}},
       "unknown variant `Xml`, expected one of `Form`, `Json`, `Text`, `Bytes`"},
      {{{"cmd", "dropClient"}}, "missing field `client`"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(w.call(c.message)), c.error) << c.message.dump();
  EXPECT_EQ(w.server.requests().size(), 0u);

  // A dropped client is gone; dropping it again is no error.
  EXPECT_TRUE(w.get(id, "/").ok);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(w.call({{"cmd", "dropClient"}, {"client", id}}).ok);
  EXPECT_EQ(errorText(w.get(id, "/")), "http client dropped or not initialized");
}

TEST(HttpModule, EveryRedirectHopIsCheckedAgainstTheScopeBeforeItIsSent) {
  HttpWorld w;
  TestHttpServer outside([](const TestHttpRequest&) { return TestHttpResponse(200, {}, "metadata token"); });
  const std::string internal = outside.url("/internal");
  auto id = w.client();
  Json put = {{"method", "PUT"}, {"headers", {{"Metadata", "true"}}}, {"body", {{"type", "Text"}, {"payload", "x"}}}};

  // Out of the scope on the first hop and on the second: the request ends with
  // the scope's refusal of that hop, and the other server sees nothing at all.
  for (const std::string& first : {w.server.url("/go/307?" + internal),
                                   w.server.url("/go/302?" + w.server.url("/go/308?" + internal))}) {
    put["url"] = first;
    EXPECT_EQ(errorText(w.request(id, put)), "url not allowed on the configured scope: " + outside.url("/internal"))
        << first;
  }
  EXPECT_EQ(outside.connections(), 0);
  // A client that follows no redirect answers the redirect itself.
  auto none = w.client({{"maxRedirections", 0}});
  put["url"] = w.server.url("/go/307?" + internal);
  put["responseType"] = 2;
  auto a = w.request(none, put);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["status"], 307);
  EXPECT_EQ(outside.connections(), 0);

  // Inside the scope: 307 keeps the method, body and headers; 303 asks for a
  // GET without the body or what described it.
  struct Case {
    std::string status, method;
    Json body;
    std::string sentMethod, sentBody, sentContentType;
  } cases[] = {
      {"307", "PUT", {{"type", "Text"}, {"payload", "x"}}, "PUT", "x", ""},
      {"308", "POST", {{"type", "Json"}, {"payload", 1}}, "POST", "1", "application/json"},
      {"303", "POST", {{"type", "Json"}, {"payload", 1}}, "GET", "", ""},
      {"302", "POST", {{"type", "Json"}, {"payload", 1}}, "GET", "", ""},
      {"302", "DELETE", {{"type", "Text"}, {"payload", "y"}}, "DELETE", "y", ""},
  };
  for (const auto& c : cases) {
    a = w.request(id, {{"method", c.method},
                       {"url", w.server.url("/go/" + c.status + "?/echo")},
                       {"headers", {{"X-Token", "t"}, {"Authorization", "Bearer a"}}},
                       {"body", c.body},
                       {"responseType", 2}});
    ASSERT_TRUE(a.ok) << c.status << a.value.dump();
    EXPECT_EQ(a.value["url"], w.server.url("/echo"));
    const auto r = w.server.requests().back();
    EXPECT_EQ(r.target, "/echo");
    EXPECT_EQ(r.method, c.sentMethod) << c.status;
    EXPECT_EQ(r.body, c.sentBody) << c.status;
    EXPECT_EQ(r.header("content-type"), c.sentContentType) << c.status;
    EXPECT_EQ(r.header("x-token"), "t");
    EXPECT_EQ(r.header("authorization"), "Bearer a");
  }

  // To another origin of the scope: the credentials meant for the first stay behind.
  a = w.request(id, {{"method", "GET"},
                     {"url", w.server.url("/go/307?" + w.neighbour.url("/echo"))},
                     {"headers", {{"X-Token", "t"}, {"Authorization", "Bearer a"}, {"Cookie", "s=1"}}},
                     {"responseType", 2}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const auto r = w.neighbour.requests().back();
  EXPECT_EQ(r.header("x-token"), "t");
  EXPECT_FALSE(r.hasHeader("authorization"));
  EXPECT_FALSE(r.hasHeader("cookie"));
}

TEST(HttpModule, HeadersThatChangeTheTargetOrFramingAreRefused) {
  HttpWorld w;
  auto id = w.client();
  for (std::string_view name : {"Host", "content-length", "Transfer-Encoding", "Connection", "Keep-Alive", "TE",
                                "Trailer", "Upgrade", "Expect", "Proxy-Authorization", "proxy-connection"}) {
    EXPECT_EQ(errorText(w.get(id, "/", {{"headers", {{name, "x"}}}})),
              "header `" + std::string(name) + "` is not allowed: it changes the request's target or framing");
  }
  EXPECT_EQ(w.server.requests().size(), 0u);
  // What describes the page, not the request's framing, stays the page's to set.
  ASSERT_TRUE(w.get(id, "/", {{"headers", {{"Cookie", "a=1"}, {"Origin", "https://x"}, {"X-Host", "y"}}}}).ok);
  const auto r = w.server.requests().back();
  EXPECT_EQ(r.header("cookie"), "a=1");
  EXPECT_EQ(r.header("x-host"), "y");
}

// A body that no reply could carry is refused when its length is announced,
// before any of it is kept: the server here announces a gigabyte and stalls.
TEST(HttpModule, ABodyPastTheReplyBoundIsRefusedBeforeItArrives) {
  HttpWorld w;
  auto id = w.client();
  for (int responseType : {1, 2, 3}) {
    const std::string text = errorText(w.get(id, "/announced-gigabyte", {{"responseType", responseType}, {"timeout", 5}}));
    EXPECT_TRUE(text.starts_with("Network Error: error reading response body for url (" +
                                 w.server.url("/announced-gigabyte") + "): the response body is longer than "))
        << text;
    EXPECT_TRUE(text.ends_with(" bytes, the most this request takes")) << text;
  }
}

// The bound is the engine's of the window that asks: a body its reply could
// not carry ends the transfer as it arrives, and a response object that its
// headers make too long is refused whole.
TEST(HttpModule, RepliesAreBoundedByTheAskingWindowsEngine) {
  HttpWorld w;
  w.h.view->maxScript = 10000;  // room for 9488 characters: 2372 bytes as numbers, 1581 as text
  auto id = w.client();
  struct Case {
    std::string path;
    int responseType;
    std::string error;  // "" when answered
  } cases[] = {
      {"/unannounced/2000", 3, ""},
      {"/unannounced/2373", 3,
       "Network Error: error reading response body for url (" + w.server.url("/unannounced/2373") +
           "): the response body is longer than 2372 bytes, the most this request takes"},
      {"/unannounced/1581", 2, ""},
      {"/unannounced/2000", 2,
       "Network Error: error reading response body for url (" + w.server.url("/unannounced/2000") +
           "): the response body is longer than 1581 bytes, the most this request takes"},
      {"/wide-head", 1, "Network Error: error decoding response body: the response is too large to send to the page ("},
  };
  for (const auto& c : cases) {
    auto a = w.get(id, c.path, {{"responseType", c.responseType}});
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << c.path << a.value.dump();
    } else {
      EXPECT_TRUE(errorText(a).starts_with(c.error)) << c.path << errorText(a);
    }
  }
}

// Clients cost no connections of their own: many clients, one request each,
// reuse what the first one opened.
TEST(HttpModule, ClientsShareOneConnectionCache) {
  HttpWorld w;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(w.get(w.client(), "/").ok);
  EXPECT_LE(w.server.connections(), 2);
}

TEST(HttpModule, AFormFileIsSizedBeforeItIsRead) {
  HttpWorld w;
  auto id = w.client();
  const std::string appData = w.drive.c() + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app";
  std::filesystem::create_directories(w.drive.native(appData));
  const std::string big = appData + "\\big.bin";
  std::ofstream(w.drive.native(big)).close();
  std::filesystem::resize_file(w.drive.native(big), std::uint64_t{600} << 20);  // sparse: takes no disk
  auto a = w.request(id, {{"method", "POST"},
                          {"url", w.server.url("/")},
                          {"body", {{"type", "Form"}, {"payload", {{"f", {{"file", big}}}}}}}});
  EXPECT_EQ(errorText(a), "the file is too large to send to the page (629145600 bytes)");
  EXPECT_EQ(w.server.requests().size(), 0u);
}

}  // namespace
}  // namespace korvel::testing
