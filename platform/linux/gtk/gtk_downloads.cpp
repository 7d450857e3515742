#include "platform/linux/gtk/gtk_downloads.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>

#include "base/json.h"

namespace korvel::platform::linux_backend {

namespace {

constexpr const char* kPartialSuffix = ".wkdownload";
// The file a download that replaces one of the user's is written to first, in
// the same folder (so that it replaces it in one step): a short name of our
// own, as the user's name with a suffix could pass the longest name the file
// system takes. Numbered until one is free.
constexpr const char* kReplacementPrefix = ".korvel-download-";
constexpr int kReplacementNames = 1000;

// What the page is told of an engine's failure: the system's reason, which
// ends its message. The message before it may name the file, and the page is
// not told where the user saves.
std::string reasonOf(const GError* error) {
  const std::string message = error && error->message ? error->message : "";
  const auto colon = message.rfind(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

// Whether the engine would save this response rather than show it: the server
// asks for an attachment, or the engine cannot show its type.
bool becomesDownload(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (headers) {
    char* disposition = nullptr;
    const bool parsed = soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
    const bool attachment = parsed && disposition && g_ascii_strcasecmp(disposition, "inline") != 0;
    g_free(disposition);
    if (attachment) return true;
  }
  return !webkit_response_policy_decision_is_mime_type_supported(decision);
}

std::string uriOf(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The user's Downloads folder: the desktop's setting, else ~/Downloads.
std::string downloadsFolder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

}  // namespace

struct GtkDownloads::Signals {
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* d = static_cast<GtkDownloads*>(self);
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!becomesDownload(response)) return FALSE;
    WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
    const char* uri = r ? webkit_uri_response_get_uri(r) : nullptr;
    const char* suggested = r ? webkit_uri_response_get_suggested_filename(r) : nullptr;
    const DownloadPlan plan = d->planFor(uri ? uri : "",
                                         webkit_response_policy_decision_is_main_frame_main_resource(response),
                                         suggested ? suggested : "");
    if (!plan.allowed) {
      webkit_policy_decision_ignore(decision);
      d->warn(plan.warning);
      return TRUE;
    }
    // The download this starts is recognised by its request's address.
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* requested = request ? webkit_uri_request_get_uri(request) : nullptr;
    d->allowed_.push_back(requested ? requested : (uri ? uri : ""));
    webkit_policy_decision_download(decision);
    return TRUE;
  }

  static void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* d = static_cast<GtkDownloads*>(self);
    if (webkit_download_get_web_view(download) != d->view_) {
      // Not this window's: another window's guard decides, and one of no window is refused.
      if (!webkit_download_get_web_view(download)) webkit_download_cancel(download);
      return;
    }
    const std::string uri = uriOf(download);
    auto it = std::find(d->allowed_.begin(), d->allowed_.end(), uri);
    if (it == d->allowed_.end()) {
      // A download no policy decision allowed (a link with a download attribute, say):
      // whoever started it, the page is told and nothing is written.
      webkit_download_cancel(download);
      d->warn(d->planFor(uri, false, "").warning);
      return;
    }
    d->allowed_.erase(it);
    WebKitURIResponse* r = webkit_download_get_response(download);
    const char* suggested = r ? webkit_uri_response_get_suggested_filename(r) : nullptr;
    const DownloadPlan plan = d->planFor(uri, true, suggested ? suggested : "");
    g_object_ref(download);
    d->downloads_[download] = Download{plan.fileName, nullptr, {}, {}};
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Signals::decideDestination), d);
    g_signal_connect(download, "created-destination", G_CALLBACK(&Signals::createdDestination), d);
    g_signal_connect(download, "finished", G_CALLBACK(&Signals::finished), d);
    g_signal_connect(download, "failed", G_CALLBACK(&Signals::failed), d);
  }

  // Handled later (WebKitGTK 2.40 and newer): the download waits until the
  // destination is set or it is cancelled.
  static gboolean decideDestination(WebKitDownload* download, gchar*, gpointer self) {
    static_cast<GtkDownloads*>(self)->askWhere(download);
    return TRUE;
  }

  static void createdDestination(WebKitDownload* download, gchar* destination, gpointer self) {
    auto* d = static_cast<GtkDownloads*>(self);
    auto it = d->downloads_.find(download);
    if (it == d->downloads_.end() || !destination) return;
    char* path = g_filename_from_uri(destination, nullptr, nullptr);
    it->second.created = path ? path : destination;
    g_free(path);
  }

  // Emitted after "failed" too, but "failed" has forgotten the download by then.
  static void finished(WebKitDownload* download, gpointer self) { static_cast<GtkDownloads*>(self)->complete(download); }

  // The engine has removed what it wrote. One the user cancelled needs no word.
  static void failed(WebKitDownload* download, GError* error, gpointer self) {
    auto* d = static_cast<GtkDownloads*>(self);
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) d->forget(download);
    else d->fail(download, reasonOf(error));
  }

  static void dialogResponse(GtkWidget* dialog, gint response, gpointer self) {
    auto* d = static_cast<GtkDownloads*>(self);
    auto* download = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(dialog), "korvel-download"));
    auto it = d->downloads_.find(download);
    char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (it != d->downloads_.end()) it->second.dialog = nullptr;
    gtk_widget_destroy(dialog);
    if (it == d->downloads_.end()) {
      g_free(path);
      return;
    }
    if (!path) {
      webkit_download_cancel(download);
      return;
    }
    const std::string chosen = path;
    g_free(path);
    d->saveTo(download, chosen);
  }
};

GtkDownloads::GtkDownloads(WebKitWebView* view, WebKitWebContext* context, GtkWindow* parent, Planner plan,
                           std::function<std::string()> pageUrl)
    : view_(view), context_(context), parent_(parent), plan_(std::move(plan)), pageUrl_(std::move(pageUrl)) {
  g_object_ref(view_);
  g_object_ref(context_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Signals::decidePolicy), this);
  g_signal_connect(context_, "download-started", G_CALLBACK(&Signals::downloadStarted), this);
}

GtkDownloads::~GtkDownloads() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  for (auto& [download, state] : downloads_) {
    g_signal_handlers_disconnect_by_data(download, this);
    if (state.dialog) {
      g_signal_handlers_disconnect_by_data(state.dialog, this);
      gtk_widget_destroy(state.dialog);
    }
    webkit_download_cancel(download);
    // The part written so far goes with it: the engine holds the destination
    // with an empty file and writes into "{destination}.wkdownload" until the
    // download ends.
    if (!state.created.empty()) {
      g_unlink((state.created + kPartialSuffix).c_str());
      g_unlink(state.created.c_str());
    }
    g_object_unref(download);
  }
  g_object_unref(context_);
  g_object_unref(view_);
}

DownloadPlan GtkDownloads::planFor(const std::string& url, bool fromTopDocument, const std::string& suggested) const {
  DownloadRequest request{pageUrl_ ? pageUrl_() : std::string(), fromTopDocument, url, suggested};
  if (plan_) return plan_(request);
  return DownloadPlan{false, {}, "download cancelled: " + url};
}

void GtkDownloads::warn(const std::string& text) const {
  if (text.empty()) return;
  const std::string script = "console.warn(" + base::jsonStringLiteral(text) + ");void 0";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkDownloads::askWhere(WebKitDownload* download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) {
    webkit_download_cancel(download);
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kSaveDownloadCaption, parent_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const std::string folder = downloadsFolder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, it->second.fileName.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_object_set_data(G_OBJECT(dialog), "korvel-download", download);
  g_signal_connect(dialog, "response", G_CALLBACK(&Signals::dialogResponse), this);
  it->second.dialog = dialog;
  gtk_widget_show(dialog);
}

void GtkDownloads::saveTo(WebKitDownload* download, const std::string& path) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  // The dialog asked before a file was replaced: one there now is replaced by
  // the user's choice once the download is complete. The engine never writes
  // over a file: one that appears only later is kept, and the download fails.
  std::string destination = path;
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    char* folder = g_path_get_dirname(path.c_str());
    destination.clear();
    for (int n = 0; n < kReplacementNames && destination.empty(); n++) {
      std::string candidate = std::string(folder) + G_DIR_SEPARATOR_S + kReplacementPrefix + std::to_string(n);
      if (!g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS) &&
          !g_file_test((candidate + kPartialSuffix).c_str(), G_FILE_TEST_EXISTS))
        destination = std::move(candidate);
    }
    g_free(folder);
    if (destination.empty()) {
      // Cancelling forgets it ("failed", cancelled): the page is told first.
      warn(std::string(kDownloadFailed) + uriOf(download) + ": " + g_strerror(EEXIST));
      webkit_download_cancel(download);
      return;
    }
    it->second.replacing = path;
  }
  char* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

void GtkDownloads::complete(WebKitDownload* download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  const Download state = it->second;
  if (!state.replacing.empty() && !state.created.empty() &&
      g_rename(state.created.c_str(), state.replacing.c_str()) != 0) {
    const int error = errno;
    g_unlink(state.created.c_str());
    fail(download, g_strerror(error));
    return;
  }
  forget(download);
}

void GtkDownloads::fail(WebKitDownload* download, const std::string& reason) {
  warn(std::string(kDownloadFailed) + uriOf(download) + ": " + reason);
  forget(download);
}

void GtkDownloads::forget(WebKitDownload* download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  if (it->second.dialog) {
    g_signal_handlers_disconnect_by_data(it->second.dialog, this);
    gtk_widget_destroy(it->second.dialog);
  }
  g_signal_handlers_disconnect_by_data(download, this);
  downloads_.erase(it);
  g_object_unref(download);
}

}  // namespace korvel::platform::linux_backend
