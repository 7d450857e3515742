// The "Http" module against a server on 127.0.0.1: many small GETs over 16
// concurrent streams next to a bare libcurl multi program doing the same, and
// the peak memory of a large raw-bytes response.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>


#include "alloc_tracker.h"
#include "base/large_buffers.h"
#include "descriptor/descriptor.h"
#include "bridge/bridge.h"
#include "commands/module_table.h"
#include "platform/http_transport.h"
#include "platform/task_pool.h"
#include "support/bridge_harness.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"

namespace korvel {
namespace {

// Drives a local test server through the whole bridge path, and through plain libcurl as the
// yardstick. HttpBench creates one client up front and puts messages into envelopes for the
// bridge; replies turn up as scripts in the fake view while the benchmark thread runs
// mainThread.waitAndRun(), so progress is measured by counting scripts. Both small-GET benchmarks
// keep at most 16 requests in flight until 1000 are done, and report connections and CPU time
// alike.
constexpr int kRequests = 1000;

// CPU time of the whole process (every thread, the test server's included).
double processCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Joins seconds and microseconds into milliseconds: 2 s and 500000 us give 2500.
  auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}
constexpr int kStreams = 16;

struct HttpBench {
  testing::TestHttpServer server;
  descriptor::AppDescriptor descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access{descriptor.remoteAccess, *base::parseUrl("korvel://localhost")};
  testing::ManualMainThread mainThread;  // the benchmark thread; replies wake it
  platform::TaskPool pool{2};
  std::unique_ptr<bridge::Bridge> bridge;
  std::shared_ptr<testing::FakeWebView> view = std::make_shared<testing::FakeWebView>("main", "https://app.korvel.com/");
  std::uint64_t client = 0;

  explicit HttpBench(testing::TestHttpServer::Handler handler) : server(std::move(handler)) {
    descriptor.httpScope[0] = *base::parseUrl(server.url("/*"));
    commands::ModuleServices s;
    s.urlScope = std::make_shared<scope::UrlScope>(*scope::UrlScope::build(descriptor.httpScope));
    s.httpTransport = platform::createCurlTransport(pool);
    s.worker = &pool;
    bridge = std::make_unique<bridge::Bridge>(access, mainThread, pool, commands::makeModuleTable(descriptor, s));
    send(R"({"cmd":"createClient"})");
    waitForReplies(1);
    client = testing::decodeReply(view->scripts.front())->value.get<std::uint64_t>();
    view->scripts.clear();
  }
  void send(std::string_view message) {
    std::string envelope = R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Http","message":)";
    envelope += message;
    envelope += '}';
    bridge->receive(view, envelope);
  }
  void waitForReplies(std::size_t n) {
    while (view->scripts.size() < n) mainThread.waitAndRun();
  }
};

void BM_HttpModuleGets(benchmark::State& state) {
  HttpBench b([](const testing::TestHttpRequest&) { return testing::TestHttpResponse{200, {}, "hello"}; });
  const std::string request = R"({"cmd":"httpRequest","client":)" + std::to_string(b.client) +
                              R"(,"options":{"method":"GET","url":")" + b.server.url("/item") +
                              R"(","responseType":2}})";
  const double cpuBefore = processCpuMs();
  for (auto _ : state) {
    // Cleared at the start of a pass, not the end, so the last pass leaves its scripts for the
    // check after the loop.
    for (auto& script : b.view->scripts) base::recycle(std::move(script));  // as the shell's web view does
    b.view->scripts.clear();
    for (int i = 0; i < kStreams; ++i) b.send(request);
    std::size_t sent = kStreams;
    while (b.view->scripts.size() < kRequests) {
      b.mainThread.waitAndRun();
      // Tops up to 16 unanswered requests: with 16 sent and 3 replies in, the limit is 19, so 3
      // more go out. From 984 replies on, the limit stays at 1000.
      for (; sent < std::min<std::size_t>(b.view->scripts.size() + kStreams, kRequests); ++sent) b.send(request);
    }
  }
  if (b.view->scripts.back().find("hello") == std::string::npos) state.SkipWithError("unexpected reply");
  state.counters["connections"] = b.server.connections();
  state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HttpModuleGets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same requests from libcurl alone: 16 easy handles on one multi handle,
// set up as the module's transport sets up its own (a connection cache that
// keeps the 16 connections, a shared connection pool, the same request
// headers, no signals), so the difference is the module and not the network.
void BM_BareCurlGets(benchmark::State& state) {
  testing::TestHttpServer server([](const testing::TestHttpRequest&) { return testing::TestHttpResponse{200, {}, "hello"}; });
  const std::string url = server.url("/item");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  std::vector<std::string> bodies(kStreams);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning any other count than the bytes received would make libcurl
  // abort the transfer.
  auto onBody = +[](char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
  curl_slist* headers = curl_slist_append(nullptr, "accept: */*");
  // A header name with no value tells libcurl to leave that header out.
  headers = curl_slist_append(headers, "Expect:");
  for (int i = 0; i < kStreams; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    // bodies has its full size from the start and never grows, so these pointers stay valid. The
    // same string is stored as the private pointer, which lets the completion loop find it from
    // the handle.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &bodies[static_cast<std::size_t>(i)]);
    handles.push_back(e);
  }
  const double cpuBefore = processCpuMs();
  for (auto _ : state) {
    int started = 0;
    int done = 0;
    // A finished handle is detached below, so each pass begins with none attached; these 16 starts
    // leave 984 for reuse.
    for (CURL* e : handles) {
      curl_multi_add_handle(multi, e);
      ++started;
    }
    while (done < kRequests) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        ++done;
        // Copied out first, because the message m points to does not survive
        // curl_multi_remove_handle.
        CURL* e = m->easy_handle;
        char* body = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, &body);
        reinterpret_cast<std::string*>(body)->clear();
        // A handle has to leave the multi handle before it can be added again for its next
        // transfer.
        curl_multi_remove_handle(multi, e);
        if (started < kRequests) {
          curl_multi_add_handle(multi, e);
          ++started;
        }
      }
      // Sleeps until a socket is active or a second has passed; skipped after the last reply, so
      // no idle wait is timed.
      if (done < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  for (CURL* e : handles) curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  curl_slist_free_all(headers);
  state.counters["connections"] = server.connections();
  state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareCurlGets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpRawResponse64MiB(benchmark::State& state) {
  constexpr std::size_t kBody = 64 << 20;
  auto body = std::make_shared<std::string>(kBody, '\0');
  for (std::size_t i = 0; i < kBody; ++i) (*body)[i] = static_cast<char>(i * 7919 % 251);
  HttpBench b([body](const testing::TestHttpRequest&) {
    testing::TestHttpResponse r;
    // Copies the pointer, so the responses share one 64 MiB body and the server adds no copy here.
    r.sharedBody = body;
    return r;
  });
  const std::string request = R"({"cmd":"httpRequest","client":)" + std::to_string(b.client) +
                              R"(,"options":{"method":"GET","url":")" + b.server.url("/big") +
                              R"(","responseType":3}})";
  bench::HeapWatch heap;
  for (auto _ : state) {
    b.send(request);
    b.waitForReplies(1);
    benchmark::DoNotOptimize(b.view->scripts.back().size());
    for (auto& script : b.view->scripts) base::recycle(std::move(script));  // as the shell's web view does
    b.view->scripts.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
  // Peak heap relative to the body: 192 MiB would show as 3.
  state.counters["peak_x_body"] = static_cast<double>(heap.peakBytes()) / kBody;
}
BENCHMARK(BM_HttpRawResponse64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace korvel
