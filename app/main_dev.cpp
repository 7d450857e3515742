// korvel-dev: the Korvel shell for trying pages under development. Never
// installed with the product; see docs/page-api.md, "Try your pages".

#include <cstdio>

#include "app/developer_shell.h"
#include "app/system_platform.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  auto options = korvel::app::parseDeveloperArguments(korvel::platform::commandLineArguments(argc, argv));
  if (!options) {
    std::fprintf(stderr, "korvel-dev: %s\n\n%.*s", options.error().c_str(),
                 static_cast<int>(korvel::app::kDeveloperUsage.size()), korvel::app::kDeveloperUsage.data());
    return 2;
  }
  if (options->help) {
    std::fwrite(korvel::app::kDeveloperUsage.data(), 1, korvel::app::kDeveloperUsage.size(), stdout);
    return 0;
  }
  auto descriptor = korvel::app::developerDescriptor(*options);
  if (!descriptor) return korvel::app::reportStartupFailure(descriptor.error());
  return korvel::app::run(*descriptor, korvel::app::systemPlatform());
}
