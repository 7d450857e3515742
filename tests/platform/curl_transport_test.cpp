// The libcurl transport's lifetimes: a client dropped while its request runs,
// the transport shut down under a running request, and nothing started before
// the first client; and its bounds: a body past its request's limit, and no
// descriptor left.

#include <filesystem>
#include <future>

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/http_transport.h"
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
  const std::size_t before = threadCount();
  auto transport = platform::createCurlTransport();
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
  auto transport = platform::createCurlTransport();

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
  auto transport = platform::createCurlTransport();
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
  auto transport = platform::createCurlTransport();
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

#if defined(__linux__)
// With every descriptor taken, a new client and a request each answer an
// error at once (never a request that waits for ever), and the transport
// works again once descriptors are free. Run in a child process of its own,
// whose descriptor limit is lowered: exits 0 when all of that held.
void runOutOfDescriptors() {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse(200, {}, "ok"); });
  auto running = platform::createCurlTransport();
  auto client = *running->createClient({});
  auto fresh = platform::createCurlTransport();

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
