/*
 * Chooses the identity a toast is posted under from the executable's folder, and builds the
 * toast's XML with title and body escaped.
 */
#include "commands/toast.h"

#include <algorithm>

#include "base/strings.h"

namespace korvel::commands {

std::string toastIdentity(std::string_view executablePath, std::string_view identifier) {
  // Without a separator find_last_of gives npos, and min keeps the whole path.
  std::string_view folder = executablePath.substr(0, std::min(executablePath.size(), executablePath.find_last_of("\\/")));
  for (std::string_view dev : kDevOutputFolders) {
    // The separator before the match is required: "C:\w\build\dev" matches, "C:\w\mybuild\dev"
    // does not.
    if (folder.size() > dev.size() && folder.ends_with(dev) &&
        (folder[folder.size() - dev.size() - 1] == '\\' || folder[folder.size() - dev.size() - 1] == '/'))
      return std::string(kPowerShellIdentity);
  }
  return std::string(identifier);
}

std::string toastXml(std::string_view title, std::string_view body, std::uint32_t windowsMajorVersion) {
  std::string xml = "<toast duration=\"short\"><visual><binding template=\"";
  xml += windowsMajorVersion >= 7 ? "ToastGeneric" : "ToastText04";
  xml += "\"><text id=\"1\">";
  xml += base::escapeMarkup(title);
  xml += "</text><text id=\"2\"></text><text id=\"3\">";
  xml += base::escapeMarkup(body);
  xml += "</text></binding></visual><audio silent=\"true\"/></toast>";
  return xml;
}

}  // namespace korvel::commands
