// The libcurl transport's lifetimes: a client dropped while its request runs,
// the transport shut down under a running request, and nothing started before
// the first client; its bounds: a body past its request's limit, and no
// descriptor left; and the way out each hop of a redirect is given.

#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/proxy_resolver.h"
#include "support/http_test_server.h"

namespace korvel::testing {
namespace {

using Outcome = base::Result<platform::HttpResponse>;

Outcome sendAndWait(platform::HttpClient& client, platform::HttpRequest request) {
  std::promise<Outcome> answered;
  client.send(std::move(request), [&](Outcome o) { answered.set_value(std::move(o)); });
  return answered.get_future().get();
}

platform::HttpRequest get(const TestHttpServer& server, std::string_view path) {
  platform::HttpRequest r;
  r.method = "GET";
  r.url = server.url(path);
  return r;
}

#if defined(__linux__)
// The threads of this process, as the system lists them.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Made at start-up, the transport must cost nothing there: its thread (and the
// library's set-up) wait for the first client.
TEST(CurlTransport, StartsNoThreadBeforeItsFirstClient) {
  platform::TaskRunner& workers = testWorkers();  // the program's pool, there before any transport
  const std::size_t before = threadCount();
  auto transport = platform::createCurlTransport(workers);
  EXPECT_EQ(threadCount(), before);
  auto client = transport->createClient({});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(threadCount(), before + 1);
}
#endif

TEST(CurlTransport, ARequestOutlivesItsDroppedClientAndFailsWhenTheTransportStops) {
  TestHttpServer server([](const TestHttpRequest& r) {
    if (r.target == "/stuck") return TestHttpResponse(200, {}, "never", std::chrono::seconds(30));
    return TestHttpResponse(200, {{"X-A", "1"}}, "late", std::chrono::milliseconds(300));
  });
  auto transport = platform::createCurlTransport(testWorkers());

  std::promise<Outcome> finished;
  {
    auto client = *transport->createClient({});
    client->send(get(server, "/late"), [&](Outcome o) { finished.set_value(std::move(o)); });
  }  // the store's reference is gone; the request holds its own
  auto late = finished.get_future().get();
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_EQ(late->status, 200);
  EXPECT_EQ(late->body, "late");
  EXPECT_EQ(late->headers, (platform::HttpHeaders{{"X-A", "1"}, {"Content-Length", "4"}}));

  std::promise<Outcome> stopped;
  auto client = *transport->createClient({});
  client->send(get(server, "/stuck"), [&](Outcome o) { stopped.set_value(std::move(o)); });
  while (server.requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  transport.reset();
  auto stuck = stopped.get_future().get();
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().text(), "the HTTP transport has shut down");

  // A client that outlives its transport fails at once instead of hanging.
  std::promise<Outcome> after;
  client->send(get(server, "/late"), [&](Outcome o) { after.set_value(std::move(o)); });
  EXPECT_FALSE(after.get_future().get());
}

// The limit holds whether the body's length is announced (refused before a
// byte of it is kept) or not (refused once the bytes that came pass it).
TEST(CurlTransport, ABodyPastItsRequestsLimitEndsTheTransfer) {
  TestHttpServer server([](const TestHttpRequest& r) {
    TestHttpResponse response(200, {}, std::string(r.target == "/fits" ? 1000 : 100000, 'x'));
    response.untilClose = r.target == "/unannounced";
    return response;
  });
  auto transport = platform::createCurlTransport(testWorkers());
  auto client = *transport->createClient({});
  for (std::string_view path : {"/announced", "/unannounced"}) {
    auto request = get(server, path);
    request.maxBodyBytes = 1000;
    auto o = sendAndWait(*client, std::move(request));
    ASSERT_FALSE(o) << path;
    EXPECT_EQ(o.error().text(), "error reading response body for url (" + server.url(path) +
                                    "): the response body is longer than 1000 bytes, the most this request takes");
  }
  auto request = get(server, "/fits");
  request.maxBodyBytes = 1000;
  auto fits = sendAndWait(*client, std::move(request));
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(fits->body.size(), 1000u);
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// A body's memory grows with what arrived: a response that announces a
// gigabyte, sends ten bytes and stalls has no gigabyte set aside for it (the
// allocator's mapped bytes stay where they were while it waits).
TEST(CurlTransport, AnAnnouncedLengthReservesNoMoreThanASmallBound) {
  TestHttpServer server([](const TestHttpRequest&) {
    TestHttpResponse r(200, {}, "0123456789");
    r.announcedLength = std::uint64_t{1} << 30;
    return r;
  });
  auto transport = platform::createCurlTransport(testWorkers());
  auto client = *transport->createClient({});
  const std::size_t mapped = mallinfo2().hblkhd;
  client->send(get(server, "/"), [](Outcome) {});
  std::size_t most = mapped;
  for (int i = 0; i < 100; ++i) {  // the ten bytes arrive in well under a second on 127.0.0.1
    most = std::max(most, mallinfo2().hblkhd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(most - mapped, std::size_t{64} << 20);
  ASSERT_EQ(server.requests().size(), 1u);
}
#endif

// A resolver that sends one origin through a proxy and every other URL
// direct, and records each URL it was asked about and on which thread.
class RecordingResolver final : public platform::ProxyResolver {
 public:
  RecordingResolver(std::string proxiedOrigin, std::string proxy)
      : proxiedOrigin_(std::move(proxiedOrigin)), proxy_(std::move(proxy)) {}
  platform::ProxyPlan planFor(std::string_view url) override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(std::string(url), std::this_thread::get_id());
    if (url.ends_with("/no-memory")) throw std::bad_alloc();
    if (!url.starts_with(proxiedOrigin_ + "/")) return platform::ProxyPlan::directOnly();
    return platform::ProxyPlan{{platform::ProxyHop{proxy_}}, {}, platform::ProxySignIn::AddressOnly, false};
  }
  std::vector<std::pair<std::string, std::thread::id>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  const std::string proxiedOrigin_;
  const std::string proxy_;
  mutable std::mutex mutex_;  // guards asked_
  std::vector<std::pair<std::string, std::thread::id>> asked_;
};

// Each hop of a redirect goes the way the settings give for its own URL, found
// off the transport's thread once the hop has passed the request's check; a
// hop the check refuses is never looked up, nor sent.
TEST(CurlTransport, EachRedirectHopGoesTheWayItsOwnUrlIsGiven) {
  // `far` is reached only through the proxy, which answers for it (a redirect
  // back to `near` for "/start"); `near` goes direct.
  TestHttpServer far([](const TestHttpRequest& r) { return TestHttpResponse(200, {}, "direct " + r.target); });
  TestHttpServer near([&](const TestHttpRequest& r) {
    if (r.target == "/home") return TestHttpResponse(200, {}, "direct /home");
    return TestHttpResponse(302, {{"Location", r.target == "/short" ? "/no-memory" : far.url("/end")}}, "");
  });
  TestHttpServer proxy([&](const TestHttpRequest& r) {
    if (r.target.ends_with("/start")) return TestHttpResponse(302, {{"Location", near.url("/home")}}, "");
    return TestHttpResponse(200, {}, "proxied " + r.target);
  });
  auto resolver = std::make_shared<RecordingResolver>(far.url(""), proxy.url(""));
  auto transport = platform::createCurlTransportThrough(resolver, testWorkers());
  auto client = *transport->createClient({});

  struct Case {
    std::string url;
    std::string hop;
    std::string body;
  };
  const Case cases[] = {
      {near.url("/away"), far.url("/end"), "proxied " + far.url("/end")},  // direct, then through the proxy
      {far.url("/start"), near.url("/home"), "direct /home"},              // through the proxy, then direct
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t before = resolver->asked().size();
    std::promise<std::pair<Outcome, std::thread::id>> answered;
    auto request = get(near, "");
    request.url = c.url;
    client->send(std::move(request), [&](Outcome o) { answered.set_value({std::move(o), std::this_thread::get_id()}); });
    auto [o, transportThread] = answered.get_future().get();
    ASSERT_TRUE(o) << o.error().text();
    EXPECT_EQ(o->body, c.body);
    const auto asked = resolver->asked();
    ASSERT_EQ(asked.size(), before + 2);
    EXPECT_EQ(asked[before].first, c.url);
    EXPECT_EQ(asked[before + 1].first, c.hop);
    EXPECT_NE(asked[before + 1].second, transportThread);  // the transport's thread never waits on a script
  }
  EXPECT_TRUE(far.requests().empty());
  ASSERT_EQ(proxy.requests().size(), 2u);

  auto refused = get(near, "/away");
  refused.checkRedirect = [](std::string_view target) -> base::Result<std::string> {
    return base::fail("not allowed: " + std::string(target));
  };
  const std::size_t before = resolver->asked().size();
  auto o = sendAndWait(*client, std::move(refused));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text(), "not allowed: " + far.url("/end"));
  EXPECT_EQ(resolver->asked().size(), before + 1);
  EXPECT_EQ(proxy.requests().size(), 2u);

  // No memory left to plan a hop: the request is answered, the program goes on.
  auto starved = sendAndWait(*client, get(near, "/short"));
  ASSERT_FALSE(starved);
  EXPECT_EQ(starved.error().text(), platform::kTransferOutOfMemory);
}

#if defined(__linux__)
// With every descriptor taken, a new client and a request each answer an
// error at once (never a request that waits for ever), and the transport
// works again once descriptors are free. Run in a child process of its own,
// whose descriptor limit is lowered: exits 0 when all of that held.
void runOutOfDescriptors() {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse(200, {}, "ok"); });
  auto running = platform::createCurlTransport(testWorkers());
  auto client = *running->createClient({});
  auto fresh = platform::createCurlTransport(testWorkers());

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(10);
  std::vector<int> held;
  for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);

  auto answered = [](platform::HttpClient& c, platform::HttpRequest r) -> std::optional<Outcome> {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    c.send(std::move(r), [done](Outcome o) { done->set_value(std::move(o)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return future.get();
  };
  auto starved = answered(*client, get(server, "/"));
  if (!starved) std::_Exit(11);  // no answer: the request hangs
  if (*starved) std::_Exit(12);
  if (auto second = fresh->createClient({})) {
    auto r = answered(**second, get(server, "/"));
    if (!r) std::_Exit(13);
    if (*r) std::_Exit(14);
  }

  for (int fd : held) close(fd);
  auto again = answered(*client, get(server, "/"));
  if (!again || !*again || (*again)->body != "ok") std::_Exit(15);
  auto late = fresh->createClient({});
  if (!late) std::_Exit(16);
  auto lateAnswer = answered(**late, get(server, "/"));
  if (!lateAnswer || !*lateAnswer) std::_Exit(17);
  std::_Exit(0);
}

TEST(CurlTransportDeathTest, NoDescriptorLeftIsAnErrorAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace korvel::testing
