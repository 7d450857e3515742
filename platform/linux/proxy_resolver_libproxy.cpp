// The system's proxy settings on Linux through libproxy: it reads the standard
// environment variables, the desktop's own settings (GNOME's GSettings, KDE's
// configuration), runs PAC scripts and asks the network for WPAD, and answers
// per URL. Its answers are URLs ("http://h:p", "socks5://h:p", "direct://").

#include <mutex>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <link.h>
#include <proxy.h>

#include "platform/proxy_resolver.h"

namespace korvel::platform {
namespace {

// What a script is shown of a request URL: the whole URL for plain HTTP, only
// the origin for HTTPS (its path and query travel encrypted, so the network's
// script has no business with them; browsers show it no more either).
std::string urlForScript(std::string_view url) {
  if (!url.starts_with("https://")) return std::string(url);
  const auto end = url.find_first_of("/?#", 8);
  return std::string(url.substr(0, end)) + "/";
}

// libproxy unloads its modules with the factory, but the PAC runner's script
// engine (JavaScriptCore) keeps threads of its own running, which then run
// into unmapped code. Its modules stay loaded for the rest of the process.
void keepModulesLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("/libproxy/") != std::string_view::npos && name.find("/modules/") != std::string_view::npos)
          (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

class LibproxyResolver final : public ProxyResolver {
 public:
  LibproxyResolver() = default;
  ~LibproxyResolver() override {
    if (!factory_) return;
    keepModulesLoaded();
    px_proxy_factory_free(factory_);
  }
  LibproxyResolver(const LibproxyResolver&) = delete;
  LibproxyResolver& operator=(const LibproxyResolver&) = delete;

  ProxyPlan planFor(std::string_view url) override {
    // Made on first use: the factory loads the desktop's settings module,
    // which may start a helper process, and most runs send no request for a while.
    std::call_once(made_, [this] { factory_ = px_proxy_factory_new(); });
    if (!factory_) return ProxyPlan::directOnly();
    char** answers = px_proxy_factory_get_proxies(factory_, urlForScript(url).c_str());  // thread-safe, may block
    ProxyPlan plan;
    for (char** a = answers; a && *a; ++a)
      if (auto hop = proxyHopFromUrl(*a)) plan.hops.push_back(std::move(*hop));
    px_proxy_factory_free_proxies(answers);
    if (plan.hops.empty()) plan.hops.push_back(ProxyHop{});  // no usable answer: direct, as a browser goes
    return plan;
  }

 private:
  std::once_flag made_;
  pxProxyFactory* factory_ = nullptr;  // set once, under made_
};

}  // namespace

std::shared_ptr<ProxyResolver> createSystemProxyResolver() { return std::make_shared<LibproxyResolver>(); }

}  // namespace korvel::platform
