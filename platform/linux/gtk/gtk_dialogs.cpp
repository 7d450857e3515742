/*
 * Shows file choosers and message boxes that answer through a callback instead of a return value.
 * Each show function builds a GTK dialog from its plan, then allocates a state object that two
 * signal handlers share. The response handler records the answer there and destroys the dialog;
 * the destroy handler takes the answer out, frees the state and calls the callback. File paths
 * cross the drive map on the way in and on the way out.
 */
#include "platform/linux/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>

namespace korvel::platform::linux_backend {

namespace {

// What a dialog keeps until it is destroyed: the answer it will give.
struct ChooserState {
  FileDialogDone done;
  // Stays empty unless the user accepts with at least one file, so a cancel and a closed window
  // give the same answer.
  std::optional<std::vector<std::string>> picks;
  std::optional<std::string> defaultExtension;
  bool save = false;
  // A copy, because the dialog outlives the call that was given the map by reference.
  DriveMap drives;
};

struct MessageState {
  MessageBoxDone done;
  // 0 stands for a dialog that ended without one of its buttons.
  int button = 0;
};

// A name typed without an extension gets the default one, as the Windows
// save dialog gives it.
std::string withDefaultExtension(std::string path, const std::optional<std::string>& extension) {
  if (!extension || extension->empty() || *extension == "*") return path;
  // Only the last path component is searched for a dot, so one in a folder name does not count:
  // with "txt", "/home/a.b/report" becomes "/home/a.b/report.txt", while "/home/a.b/report.md"
  // stays as it is.
  auto slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.find('.') == std::string_view::npos) path += "." + *extension;
  return path;
}

void onChooserResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> picks;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      std::string posix = static_cast<char*>(n->data);
      if (state->save) posix = withDefaultExtension(std::move(posix), state->defaultExtension);
      picks.push_back(state->drives.toWindows(posix));
    }
    g_slist_free_full(names, g_free);
    if (!picks.empty()) state->picks = std::move(picks);
  }
  // This runs the destroy handler, which deletes the state: nothing may use it after this call.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed after an answer, or with its window: either way the answer goes out now.
void onChooserDestroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  // Callback and answer are moved out first, so that the state is already freed when the callback
  // runs and the callback may do as it likes, even open another dialog.
  auto done = std::move(state->done);
  auto picks = std::move(state->picks);
  delete state;
  if (done) done(std::move(picks));
}

void onMessageResponse(GtkDialog* dialog, int response, gpointer data) {
  // Our buttons have positive ids; the close box and Escape give a negative one.
  static_cast<MessageState*>(data)->button = response > 0 ? response : 0;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void onMessageDestroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  auto done = std::move(state->done);
  int button = state->button;
  delete state;
  if (done) done(button);
}

}  // namespace

std::string caseBlindPattern(std::string_view pattern) {
  // As a glob, "*.*" would demand a dot and hide names without an extension.
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    auto u = static_cast<unsigned char>(c);
    // Each letter becomes a two-letter class: "*.txt" turns into "*.[tT][xX][tT]". The character
    // classifiers need the unsigned value, since a negative char is outside their range.
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '[') {
      // A bare bracket would open a character class in a glob; a class holding just the bracket
      // matches it literally.
      out += "[[]";
    } else {
      out += c;
    }
  }
  return out;
}

void showFileChooser(GtkWindow* parent, const FileDialogPlan& plan, const DriveMap& drives, FileDialogDone done) {
  GtkFileChooserAction action = plan.mode == FileDialogMode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : plan.picksFolders()           ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* defaultCaption = plan.mode == FileDialogMode::Save ? "Save As"
                               : plan.picksFolders()             ? "Select Folder"
                                                                 : "Open";
  const char* accept = plan.mode == FileDialogMode::Save ? "_Save" : plan.picksFolders() ? "_Select" : "_Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(plan.caption ? plan.caption->c_str() : defaultCaption, parent,
                                                  action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the parent thus runs the destroy handler too, and the callback still gets its answer.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, plan.picksSeveral());
  // The answer is read as local file names, so places without one are kept out.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (plan.mode == FileDialogMode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  std::optional<std::string> folder;
  if (plan.startFolder) folder = drives.toPosix(*plan.startFolder);
  // A folder that is not there is left out without a word.
  if (folder && !gtk_file_chooser_set_current_folder(chooser, folder->c_str())) folder.reset();
  if (plan.fileName && !plan.picksFolders()) {
    // A save name is just text for the entry and needs no folder. To preselect a file for opening,
    // GTK needs its full path, so without a usable folder the name is dropped.
    if (plan.mode == FileDialogMode::Save) {
      gtk_file_chooser_set_current_name(chooser, plan.fileName->c_str());
    } else if (folder) {
      std::string file = *folder + (folder->ends_with('/') ? "" : "/") + *plan.fileName;
      gtk_file_chooser_select_filename(chooser, file.c_str());
    }
  }
  if (!plan.picksFolders()) {
    for (const auto& type : plan.fileTypes) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string shown = type.name + " (" + type.pattern + ")";
      gtk_file_filter_set_name(filter, shown.c_str());
      std::string_view rest = type.pattern;
      // One filter takes all the patterns of a type: "*.png;*.jpg" adds "*.png", leaves "*.jpg" as
      // the rest, then adds that and ends, as no semicolon is left.
      while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string one = caseBlindPattern(rest.substr(0, semi));
        gtk_file_filter_add_pattern(filter, one.c_str());
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter; the first is selected
    }
  }

  // Owned by the dialog from here on and deleted in its destroy handler.
  auto* state = new ChooserState{std::move(done), std::nullopt, plan.defaultExtension,
                                 plan.mode == FileDialogMode::Save, drives};
  g_signal_connect(dialog, "response", G_CALLBACK(onChooserResponse), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(onChooserDestroy), state);
  gtk_widget_show_all(dialog);
}

void showMessageDialog(GtkWindow* parent, const MessageBoxPlan& plan, MessageBoxDone done) {
  GtkMessageType type = plan.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : plan.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                          : GTK_MESSAGE_INFO;
  // The text goes in as an argument to "%s", so percent signs in it are shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", plan.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), plan.caption.c_str());
  // The toolkit no longer draws the kind's icon by itself.
  const char* icon = plan.kind == MessageKind::Warning ? "dialog-warning"
                     : plan.kind == MessageKind::Error ? "dialog-error"
                                                       : "dialog-information";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto buttons = plan.buttons();
  for (const auto& b : buttons) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), b.label.c_str(), b.id);
    // A page's label is shown as written: an underscore is not a mnemonic.
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
  }
  // The first button of the plan is the one Enter presses.
  if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().id);
  auto* state = new MessageState{std::move(done), 0};
  g_signal_connect(dialog, "response", G_CALLBACK(onMessageResponse), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(onMessageDestroy), state);
  gtk_widget_show_all(dialog);
}

}  // namespace korvel::platform::linux_backend
