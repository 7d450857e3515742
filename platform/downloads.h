#pragma once
// A download a page starts, as the window's backend reports it, and what the
// shell decided about it. No file is written by a download unless the user
// chose where in the system's save dialog.

#include <string>

namespace korvel::platform {

// The caption of the save dialog that asks where a download goes.
inline constexpr const char* kSaveDownloadCaption = "Save the download";
// The warning a download that started and then failed (the disk full, the
// connection lost) leaves in the page's console, before its URL and the reason.
inline constexpr const char* kDownloadFailed = "[KORVEL] Download failed: ";

struct DownloadRequest {
  std::string pageUrl;         // the top-level document on show when it started
  bool fromTopDocument = false;  // started by that document, not by a frame in it
  std::string url;             // what would be downloaded
  std::string suggestedName;   // the name the server or the page suggested ("" for none)
};

struct DownloadPlan {
  bool allowed = false;
  // Allowed: the name the save dialog suggests (no folders, nothing the system
  // treats specially). Refused: empty.
  std::string fileName;
  // Refused: the warning for the page's console.
  std::string warning;
};

}  // namespace korvel::platform
