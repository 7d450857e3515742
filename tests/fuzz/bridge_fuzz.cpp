// Any text a page can post goes through reading, checking and routing without
// crashing, hanging or exhausting the stack, and gets at most one answer.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/bridge.h"
#include "commands/module_table.h"
#include "platform/task_pool.h"
#include "support/fake_platform.h"

using namespace korvel;

namespace {
// HTTP that never touches the network: every request fails at once.
class OfflineTransport final : public platform::HttpTransport {
  struct Client final : platform::HttpClient {
    void send(platform::HttpRequest, platform::HttpCompletion done) override {
      done(std::unexpected(base::Error("offline")));
    }
  };

 public:
  base::Result<std::shared_ptr<platform::HttpClient>> createClient(const platform::HttpClientSettings&) override {
    return std::make_shared<Client>();
  }
};

commands::ModuleServices services(const descriptor::AppDescriptor& d) {
  commands::ModuleServices s;
  s.urlScope = std::make_shared<scope::UrlScope>(*scope::UrlScope::build(d.httpScope, d.httpScopePatterns));
  s.httpTransport = std::make_shared<OfflineTransport>();
  return s;
}

struct World {
  descriptor::AppDescriptor descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access{descriptor.remoteAccess, *base::parseUrl("https://korvel.localhost")};
  testing::ManualMainThread mainThread;
  platform::TaskPool pool{1};
  bridge::Bridge bridge{access, mainThread, pool, commands::makeModuleTable(descriptor, services(descriptor))};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the page: local, admitted remote or unlisted remote.
  static const char* kUrls[] = {"https://korvel.localhost/", "https://app.korvel.com/login", "https://x.example/"};
  const char* url = kUrls[size ? data[0] % 3 : 0];
  auto view = std::make_shared<testing::FakeWebView>("main", url);
  world->bridge.receive(view, text);
  world->mainThread.runPending();
  if (view->scripts.size() > 1) std::abort();  // one answer at most so far
  return 0;
}
