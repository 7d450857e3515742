#pragma once
// A window's downloads on WebKitGTK. Every download the engine would start is
// decided here: a response that would be downloaded is refused at its policy
// decision unless the window's plan allows it (the top-level document of an
// admitted page); an allowed one asks the user with the save dialog, and a
// download the engine starts any other way is cancelled. Nothing is written
// before the user picks a place, and an existing file is replaced only when
// the user confirmed that in the dialog, and only once the download is
// complete: until then the engine writes to a file of its own beside it, so a
// download that fails leaves the user's file as it was. A download that fails
// tells the page why. When the window goes, a download still running is
// cancelled and its partial file removed.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/downloads.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;

namespace korvel::platform::linux_backend {

class GtkDownloads {
 public:
  using Planner = std::function<DownloadPlan(const DownloadRequest&)>;

  // `pageUrl` gives the top-level document on show; without `plan` every
  // download is refused.
  GtkDownloads(WebKitWebView* view, WebKitWebContext* context, GtkWindow* parent, Planner plan,
               std::function<std::string()> pageUrl);
  ~GtkDownloads();
  GtkDownloads(const GtkDownloads&) = delete;
  GtkDownloads& operator=(const GtkDownloads&) = delete;

 private:
  struct Download {
    std::string fileName;   // what the dialog suggests
    GtkWidget* dialog = nullptr;
    std::string created;    // the file the engine created, once it has
    std::string replacing;  // the user's file that `created` replaces once complete, if any
  };

  DownloadPlan planFor(const std::string& url, bool fromTopDocument, const std::string& suggested) const;
  void warn(const std::string& text) const;
  void askWhere(WebKitDownload* download);
  void saveTo(WebKitDownload* download, const std::string& path);
  void complete(WebKitDownload* download);
  void fail(WebKitDownload* download, const std::string& reason);
  void forget(WebKitDownload* download);

  struct Signals;  // the engine's and the dialog's signal handlers
  friend struct Signals;

  WebKitWebView* view_;
  WebKitWebContext* context_;
  GtkWindow* parent_;
  Planner plan_;
  std::function<std::string()> pageUrl_;
  // Addresses whose download the plan allowed, not yet started.
  std::vector<std::string> allowed_;
  std::map<WebKitDownload*, Download> downloads_;  // running, each holding a reference
};

}  // namespace korvel::platform::linux_backend
