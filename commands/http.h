#pragma once
// "Http": HTTP requests made natively, outside the engine's cross-origin rules,
// to the URLs the URL scope admits, through clients (connection pools) that
// pages create and drop by id.

#include <memory>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/http_response.h"
#include "platform/file_system.h"
#include "platform/http_transport.h"
#include "platform/task_runner.h"
#include "scope/fs_scope.h"
#include "scope/url_scope.h"

namespace korvel::commands {

inline constexpr std::string_view kInvalidMethod = "invalid HTTP method";
inline constexpr std::string_view kDurationType = "Duration";

struct HttpServices {
  std::shared_ptr<const scope::UrlScope> urlScope;
  std::shared_ptr<scope::FsScope> fsScope;  // for form parts that name files
  std::shared_ptr<const platform::FileSystem> fileSystem;
  std::shared_ptr<platform::HttpTransport> transport;
  // Where response bodies are decoded, off the transport's thread; none: on it.
  // Must outlive the module's requests.
  platform::TaskRunner* decoder = nullptr;
};

std::shared_ptr<bridge::ModuleHandler> makeHttpModule(const descriptor::AppDescriptor& descriptor, HttpServices services);

}  // namespace korvel::commands
