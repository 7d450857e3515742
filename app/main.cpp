// The Korvel shell. It reads no arguments or environment of its own: all of
// its settings are the compiled-in descriptor.

#include "app/system_platform.h"

int main() {
  auto descriptor = korvel::descriptor::buildDescriptor();
  if (!descriptor) return korvel::app::reportStartupFailure(descriptor.error());
  return korvel::app::run(*descriptor, korvel::app::systemPlatform());
}
