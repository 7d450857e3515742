#pragma once
// The file dialog and the message box on Windows: the common item dialogs
// (FileOpenDialog, FileSaveDialog) and the task dialog, each applying a plan
// worked out beforehand and modal to its owner window.
//
// Both return at once. The dialog runs on a thread of its own, in a COM
// single-threaded apartment (COINIT_APARTMENTTHREADED with
// COINIT_DISABLE_OLE1DDE), so the owner's loop keeps running; the system
// disables the owner while the dialog is open. `done` is posted to the UI
// thread exactly once when the dialog closes, also when it could not be shown
// and when the owner window is destroyed first (the dialog is then closed and
// the answer is that of a cancel). A `done` posted after the UI loop has ended
// is dropped with the rest of the loop's tasks; `ui` must outlive the dialog.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/main_thread.h"
#include "platform/window_system.h"

namespace korvel::platform::windows_backend {

// `done` gets the picks as absolute Windows paths, in UTF-8 or, for a name
// with an unpaired surrogate, in the generalised form that keeps it (which
// the layers above see as not valid UTF-8); nothing when the dialog was
// cancelled or could not be shown.
void showFileDialog(HWND owner, const FileDialogPlan& plan, FileDialogDone done, MainThread& ui);

// `done` gets the id of the button that closed the box: a common button's
// (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7) or a custom one's; 0 when the box was
// closed without one (close box, Escape, Alt+F4 where the box has no Cancel
// button), when it could not be shown, or when its owner went first.
void showMessageBox(HWND owner, const MessageBoxPlan& plan, MessageBoxDone done, MainThread& ui);


}  // namespace korvel::platform::windows_backend
