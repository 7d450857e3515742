// korvel-e2e: the shell with a test descriptor, for end-to-end tests only
// (never installed). It differs from the shipped program only in this: every
// host of the access list is "localhost", the HTTP scope also admits
// http://localhost:*/*, the identifier is com.korvel.app.e2e, the program
// scope admits "sh" and "env", and the start address is the one argument. It
// reports page-load notices and finished loads on standard output for the
// tests to follow.

#include <cstdio>

#include "app/application.h"
#include "platform/linux/gtk/desktop_services.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/linux/gtk/x11_hot_keys.h"
#include "platform/linux/file_system_linux.h"
#include "platform/linux/known_folders_linux.h"
#include "platform/linux/processes_linux.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvel-e2e START_URL\n");
    return 2;
  }
  auto literals = korvel::app::productionLiterals();
  for (auto& domain : literals.accessDomains) domain = "localhost";
  literals.httpScopePatterns.push_back("http://localhost:*/*");
  literals.identifier = "com.korvel.app.e2e";
  literals.startUrl = argv[1];
  // Programs the tests start: the shell and env, any arguments.
  literals.shellScope.push_back({"sh", "sh", false, std::nullopt});
  literals.shellScope.push_back({"env", "env", false, std::nullopt});
  auto descriptor = korvel::app::buildDescriptor(literals);
  if (!descriptor) return korvel::app::reportStartupFailure(descriptor.error());

  korvel::app::RunObservers observers;
  observers.onPageLoadNotice = [](const std::string& label, const std::string& url) {
    std::printf("page-load-notice %s %s\n", label.c_str(), url.c_str());
    std::fflush(stdout);
  };
  observers.onLoadFinished = [](const std::string& label, const std::string& url) {
    std::printf("load-finished %s %s\n", label.c_str(), url.c_str());
    std::fflush(stdout);
  };
  auto processes = std::make_shared<const korvel::platform::linux_backend::LinuxProcesses>();
  return korvel::app::run(*descriptor,
                          {korvel::platform::linux_backend::createGtkWindowSystem,
                           std::make_shared<korvel::platform::linux_backend::LinuxKnownFolders>(),
                           std::make_shared<korvel::platform::linux_backend::LinuxFileSystem>(),
                           korvel::platform::createCurlTransport, processes,
                           korvel::platform::linux_backend::createGioShellOpen(processes),
                           korvel::platform::linux_backend::createDbusToasts(),
                           korvel::platform::linux_backend::createX11HotKeys,
                           korvel::platform::linux_backend::createGtkClipboard}, observers);
}
