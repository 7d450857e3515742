// The libcurl transport's lifetimes: a client dropped while its request runs,
// the transport shut down under a running request, and nothing started before
// the first client.

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "support/http_test_server.h"

namespace korvel::testing {
namespace {

using Outcome = base::Result<platform::HttpResponse>;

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

}  // namespace
}  // namespace korvel::testing
