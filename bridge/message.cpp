#include "bridge/message.h"

#include <array>

#include "base/reader.h"

namespace korvel::bridge {

namespace {
constexpr std::array<std::string_view, 4> kNamedFields = {"cmd", kModuleField, "callback", "error"};
}

std::expected<BridgeMessage, std::string> readBridgeMessage(std::string_view text) {
  base::JsonReadOptions options;
  options.uniqueTopLevelNames = kNamedFields;
  auto doc = base::readJson(text, options);
  if (!doc) return std::unexpected(doc.error());

  auto at = [&](std::string_view field, std::string message) {
    const base::TextPosition* where = doc->memberEnd(field);
    return std::unexpected(message + base::positionSuffix(where ? *where : doc->end));
  };
  base::Json& root = doc->value;
  if (!root.is_object()) return std::unexpected(base::invalidType(root, "struct BridgeMessage") + base::positionSuffix(doc->end));

  BridgeMessage m;
  for (std::string_view required : {"cmd", "callback", "error"})
    if (!root.contains(required))
      return std::unexpected(base::missingField(required) + base::positionSuffix(doc->end));

  auto cmd = base::readString(root["cmd"]);
  if (!cmd) return at("cmd", cmd.error());
  m.cmd = std::move(*cmd);
  auto callback = base::readU64(root["callback"]);
  if (!callback) return at("callback", callback.error());
  m.callback = *callback;
  auto error = base::readU64(root["error"]);
  if (!error) return at("error", error.error());
  m.error = *error;
  if (auto it = root.find(kModuleField); it != root.end() && !it->is_null()) {
    if (!it->is_string()) return at(kModuleField, base::invalidType(*it, "a string or null"));
    m.module = it->get<std::string>();
  }
  for (auto field : kNamedFields) root.erase(std::string(field));
  m.payload = std::move(root);
  return m;
}

}  // namespace korvel::bridge
