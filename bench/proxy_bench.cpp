// What finding a request's proxy costs per request: libproxy's answer with no
// setting, with a manual proxy in the environment, and with a PAC script that
// a test server serves (fetched once, then run per request).

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "platform/proxy_resolver.h"
#include "support/http_test_server.h"

namespace korvel {
namespace {

void setProxyVariable(const char* value) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID"})
    ::unsetenv(name);
  if (value) ::setenv("http_proxy", value, 1);
}

void BM_SystemProxyPlan(benchmark::State& state) {
  testing::TestHttpServer server([](const testing::TestHttpRequest&) {
    return testing::TestHttpResponse(
        200, {}, "function FindProxyForURL(url, host) { return host == \"a.test\" ? \"PROXY 127.0.0.1:9\" : \"DIRECT\"; }");
  });
  const std::string pac = "pac+" + server.url("/proxy.pac");
  const char* settings[] = {nullptr, "http://127.0.0.1:9", pac.c_str()};
  setProxyVariable(settings[state.range(0)]);
  auto resolver = platform::createSystemProxyResolver();
  resolver->planFor("http://a.test/");  // the factory and, with a script, its first fetch
  for (auto _ : state) benchmark::DoNotOptimize(resolver->planFor("http://a.test/items?page=2"));
  state.counters["fetches"] = static_cast<double>(server.requests().size());
  setProxyVariable(nullptr);
}
BENCHMARK(BM_SystemProxyPlan)->ArgName("none_manual_pac")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel
