#include "commands/toast.h"

#include <algorithm>

namespace korvel::commands {

std::string toastIdentity(std::string_view executablePath, std::string_view identifier) {
  std::string_view folder = executablePath.substr(0, std::min(executablePath.size(), executablePath.find_last_of("\\/")));
  for (std::string_view dev : kDevOutputFolders) {
    if (folder.size() > dev.size() && folder.ends_with(dev) &&
        (folder[folder.size() - dev.size() - 1] == '\\' || folder[folder.size() - dev.size() - 1] == '/'))
      return std::string(kPowerShellIdentity);
  }
  return std::string(identifier);
}

std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string toastXml(std::string_view title, std::string_view body, std::uint32_t windowsMajorVersion) {
  std::string xml = "<toast duration=\"short\"><visual><binding template=\"";
  xml += windowsMajorVersion >= 7 ? "ToastGeneric" : "ToastText04";
  xml += "\"><text id=\"1\">";
  xml += escapeXml(title);
  xml += "</text><text id=\"2\"></text><text id=\"3\">";
  xml += escapeXml(body);
  xml += "</text></binding></visual><audio silent=\"true\"/></toast>";
  return xml;
}

}  // namespace korvel::commands
