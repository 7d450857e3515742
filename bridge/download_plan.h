#pragma once
// Whether a download a page started may go ahead, and the file name the save
// dialog suggests for it. Only the top-level document of a page the access list
// admits (or the shell's own content) may download, and only to where the user
// chooses; a frame of any origin, an unlisted page and the shell's own
// generated documents (the offline page) may not.

#include <string>
#include <string_view>

#include "bridge/origin_access.h"
#include "platform/downloads.h"

namespace korvel::bridge {

// The warning a refused download leaves in the page's console, before its URL.
inline constexpr std::string_view kDownloadCancelled =
    "[KORVEL] Download cancelled: only the top-level document of an allowed page may download files: ";
// The name of a download whose suggestion leaves nothing usable.
inline constexpr std::string_view kDefaultDownloadName = "download";
// Appended to a name of a type the Windows shell acts on when it shows a
// folder (links, shortcuts, folder settings): the file keeps its name but
// is no longer of that type.
inline constexpr std::string_view kInertSuffix = ".download";
// The longest file name, in bytes, that the systems' file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

enum class FileNameRules { Posix, Windows };

platform::DownloadPlan planDownload(const OriginAccess& access, std::string_view windowLabel,
                                    const platform::DownloadRequest& request, FileNameRules rules);

// The suggested name as a plain file name: its last path component only,
// without control characters (nor, on Windows, the characters Windows file
// names cannot hold), without leading dots or spaces and trailing dots or
// spaces, not a device name (CON, NUL, COM1, ... in any case, with any
// extension: prefixed with "_"), on Windows not a shell file type (.url .lnk
// .scf .library-ms .searchConnector-ms, desktop.ini, in any case: given
// kInertSuffix), at most kMaxFileNameBytes, and never empty.
std::string downloadFileName(std::string_view suggested, FileNameRules rules);

// Whether Windows' shell acts on a file of this name when it shows its folder
// (any case): .url .lnk .scf .library-ms .searchConnector-ms and desktop.ini.
bool isShellFileName(std::string_view name);

}  // namespace korvel::bridge
