// The libcurl transport's lifetimes: a client dropped while its request runs,
// and the transport shut down under a running request.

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
