#include "bridge/bridge.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "base/reader.h"
#include "base/strings.h"
#include "bridge/bridge_error.h"
#include "bridge/message.h"
#include "bridge/window_features.h"

namespace korvel::bridge {

namespace {

// The serialisation of a URL's origin (HTML: scheme "://" host, ":" port when
// not the scheme's default); "null" for an opaque origin.
std::string originOf(const base::Url& url) {
  static constexpr std::array<std::string_view, 5> kTupleSchemes = {"http", "https", "ws", "wss", "ftp"};
  if (std::find(kTupleSchemes.begin(), kTupleSchemes.end(), url.scheme) == kTupleSchemes.end() || !url.host ||
      url.host->empty())
    return "null";
  std::string out = url.scheme + "://" + *url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

}  // namespace

std::optional<CommandModule> moduleByName(std::string_view name) {
  for (std::size_t i = 0; i < kModuleNames.size(); ++i)
    if (kModuleNames[i] == name) return static_cast<CommandModule>(i);
  return std::nullopt;
}

Bridge::Bridge(const OriginAccess& access, platform::MainThread& mainThread, platform::TaskRunner& pool,
               ModuleTable modules)
    : access_(access), mainThread_(mainThread), pool_(pool), modules_(std::move(modules)) {}

void Bridge::receive(const std::shared_ptr<platform::WebView>& view, std::string_view text) {
  if (text == kMouseMoveMessage || text == kLeftMouseDownMessage) return;  // the web view layer's own

  // A message too large to read into memory is as unreadable as a malformed one.
  auto message = [&]() -> decltype(readBridgeMessage(text)) {
    try {
      return readBridgeMessage(text);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::unexpected(std::string(kOutOfMemory));
  }();
  if (!message) {
    view->evaluateScript("console.error(" + base::jsonStringLiteral(jsonError(message.error())) + ")");
    return;
  }

  // B1: classify the top-level document's URL; remote pages need an access entry.
  std::string currentUrl = view->currentUrl();
  if (currentUrl != lastUrl_) {
    lastParsedUrl_ = base::parseUrl(currentUrl);
    lastUrl_ = std::move(currentUrl);
  }
  const std::string& currentUrlText = lastUrl_;
  const auto& parsed = lastParsedUrl_;
  bool local = parsed && access_.isLocal(*parsed);
  std::expected<descriptor::RemoteAccessRule, std::string> entry = std::unexpected(std::string());
  if (!local) {
    // A URL that does not parse (none is loaded yet) has no host: refused like any unlisted page.
    entry = parsed ? access_.entryFor(view->label(), *parsed) : access_.refusalFor(view->label(), currentUrlText);
  }

  // B2: the page-load notice, before and regardless of the access check; it
  // never gets a reply, and one without a string `url` is dropped.
  if (message->cmd == kPageLoadCmd) {
    auto url = base::requiredField(message->payload, "url", base::readString);
    if (url)
      for (const auto& hook : pageLoadHooks_) hook(view->label(), *url);
    return;
  }

  Invocation invocation{CallContext{view->label(), ReplyChannel::to(view, mainThread_), text,
                                    parsed ? originOf(*parsed) : std::string("null")},
                        std::move(message->cmd),
                        std::move(message->payload),
                        Responder(ReplyChannel::to(view, mainThread_), message->callback, message->error)};

  if (!local && !entry) return std::move(invocation.responder).reject(entry.error());

  if (message->module) {
    if (!local && !entry->builtinApiAllowed) return std::move(invocation.responder).reject(kNotAllowedByScope);
    return dispatchToModule(*message->module, std::move(invocation));
  }

  if (invocation.cmd.starts_with(kPluginPrefix)) {
    std::string rest = base::removeAll(invocation.cmd, kPluginPrefix);
    std::string name = rest.substr(0, rest.find('|'));
    if (!local && std::find(entry->pluginNames.begin(), entry->pluginNames.end(), name) == entry->pluginNames.end())
      return std::move(invocation.responder).reject(kNotAllowedByScope);
    return std::move(invocation.responder).reject(pluginNotFound(name));  // no plug-ins are installed
  }

  // The application's own command handler: this program has no commands of its own.
  std::move(invocation.responder).reject(kNotImplemented);
}

void Bridge::dispatchToModule(const std::string& moduleName, Invocation invocation) {
  invocation.payload["module"] = moduleName;

  auto reject = [&](std::string_view text) { std::move(invocation.responder).reject(text); };
  auto routeReadError = [&](const std::string& m) {
    if (m.size() >= 15 && m.starts_with("unknown variant")) {
      if (auto tick = m.find('`'); tick != std::string::npos) {
        auto end = m.find('`', tick + 1);
        std::string n = m.substr(tick + 1, end == std::string::npos ? std::string::npos : end - tick - 1);
        if (n == moduleName) return reject(moduleNotEnabled(moduleName));
        if (moduleName == "Window") return reject(apiNotAllowlisted(windowFeatureLabel(n)));
      }
    }
    reject(m);
  };

  auto module = moduleByName(moduleName);
  if (!module) return routeReadError(base::unknownVariant(moduleName, kModuleNames));
  base::Json* message = base::member(invocation.payload, "message");
  if (!message) return routeReadError(base::missingField("message"));

  const auto& handler = modules_[static_cast<std::size_t>(*module)];
  if (!handler) return reject(kNotImplemented);
  std::optional<base::ReadResult<CommandTask>> task;
  try {
    task = handler->read(*message, invocation.context);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  invocation.context.messageText = {};
  if (!task) return reject(kOutOfMemory);  // reading the arguments ran out of memory
  if (!*task) return routeReadError(task->error());

  pool_.post([task = std::move(**task), responder = std::move(invocation.responder)]() mutable {
    std::move(task)([responder = std::move(responder)](CommandOutcome outcome) mutable {
      if (outcome) {
        std::move(responder).resolveJson(std::move(*outcome));
      } else {
        std::move(responder).reject(outcome.error().text());
      }
    });
  });
}

}  // namespace korvel::bridge
