// The options the transport sets on a request's handle for its proxy plan and
// this system's TLS service, read back as the transport applies them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/curl_proxy.h"
#include "platform/proxy_resolver.h"

namespace korvel::testing {
namespace {

using platform::CurlOption;
using platform::ProxyHop;
using platform::ProxyPlan;
using platform::ProxySignIn;
using ::testing::Contains;
using ::testing::Not;

std::vector<CurlOption> without(std::vector<CurlOption> options, std::initializer_list<CURLoption> names) {
  std::erase_if(options, [&](const CurlOption& o) { return std::find(names.begin(), names.end(), o.option) != names.end(); });
  return options;
}

const std::initializer_list<CURLoption> kTls = {CURLOPT_SSL_OPTIONS, CURLOPT_PROXY_SSL_OPTIONS};

TEST(CurlProxyOptions, EachPlanBecomesTheLibrarysOptions) {
  // Direct: no proxy at all, not even the environment's.
  EXPECT_EQ(without(platform::requestNetworkOptions(ProxyPlan::directOnly()), kTls),
            (std::vector<CurlOption>{{CURLOPT_PROXY, std::string()}}));
  // Nothing set in the system's store: the library reads the environment itself.
  ProxyPlan environment = ProxyPlan::directOnly();
  environment.fromEnvironment = true;
  EXPECT_EQ(without(platform::requestNetworkOptions(environment), kTls), std::vector<CurlOption>{});
  // A proxy with the user's own sign-in: Negotiate or NTLM, with the empty
  // user name that makes the security service sign in as the current user.
  ProxyPlan windows{{ProxyHop{"http://proxy.corp:8080"}, ProxyHop{"http://b:1"}}, ".corp", ProxySignIn::CurrentUser, false};
  EXPECT_EQ(without(platform::requestNetworkOptions(windows), kTls),
            (std::vector<CurlOption>{{CURLOPT_PROXY, std::string("http://proxy.corp:8080")},
                                     {CURLOPT_NOPROXY, std::string(".corp")},
                                     {CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM)},
                                     {CURLOPT_PROXYUSERPWD, std::string(":")}}));
  // A proxy with only what its address carries.
  ProxyPlan addressOnly{{ProxyHop{"http://u:p@proxy:3128"}}, "", ProxySignIn::AddressOnly, false};
  EXPECT_EQ(without(platform::requestNetworkOptions(addressOnly), kTls),
            (std::vector<CurlOption>{{CURLOPT_PROXY, std::string("http://u:p@proxy:3128")},
                                     {CURLOPT_NOPROXY, std::string()},
                                     {CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)}}));
  EXPECT_EQ(platform::proxyForMessages("http://u:p@proxy:3128"), "http://proxy:3128");
}

TEST(CurlProxyOptions, RevocationIsCheckedAtBestEffortOnWindowsOnly) {
  const auto options = platform::requestNetworkOptions(ProxyPlan::directOnly());
  const CurlOption site{CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)};
  const CurlOption proxy{CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)};
#ifdef _WIN32
  EXPECT_THAT(options, Contains(site));
  EXPECT_THAT(options, Contains(proxy));
  // Schannel, with the system's own certificate store: no bundle of the library's.
  EXPECT_NE(std::string(curl_version_info(CURLVERSION_NOW)->ssl_version).find("Schannel"), std::string::npos);
  EXPECT_EQ(curl_version_info(CURLVERSION_NOW)->cainfo, nullptr);
#else
  EXPECT_THAT(options, Not(Contains(site)));
#endif
}

}  // namespace
}  // namespace korvel::testing
