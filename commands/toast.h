#pragma once
// What a notification looks like on Windows: the toast document and the
// application identity it is posted under, composed as text so that every
// system checks them.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/toasts.h"

namespace korvel::commands {

// The identity Windows PowerShell's own toasts carry; a program run from the
// development build posts under it, since it has no installed identity.
inline constexpr std::string_view kPowerShellIdentity =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The development build's output folders (CMake presets "dev", "asan" and "windows").
inline constexpr std::string_view kDevOutputFolders[] = {"build\\dev", "build\\asan", "build\\windows"};

// `identifier` normally; the PowerShell identity when the executable's folder
// (of `executablePath`, Windows syntax) ends with a development output folder.
std::string toastIdentity(std::string_view executablePath, std::string_view identifier);

// The toast document: short duration, the generic template from Windows 10
// (major version 7 or higher) on and the four-line one before, the escaped
// title, an empty second line, the escaped body, and silent audio.
std::string toastXml(std::string_view title, std::string_view body, std::uint32_t windowsMajorVersion);

}  // namespace korvel::commands
