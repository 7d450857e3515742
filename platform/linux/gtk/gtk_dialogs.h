#pragma once
// File dialogs and message boxes on GTK, modal to a window and run by the
// window's own loop (no nested loop): each calls its `done` exactly once, when
// it closes, or with nothing when its window goes first.

#include "platform/linux/drive_map.h"
#include "platform/window_system.h"

typedef struct _GtkWindow GtkWindow;

namespace korvel::platform::linux_backend {

void showFileChooser(GtkWindow* parent, const FileDialogPlan& plan, const DriveMap& drives, FileDialogDone done);
void showMessageDialog(GtkWindow* parent, const MessageBoxPlan& plan, MessageBoxDone done);

// The shell-style pattern for a GTK file filter: letters match either case, as
// Windows patterns do, and "*.*" matches every name.
std::string caseBlindPattern(std::string_view windowsPattern);

}  // namespace korvel::platform::linux_backend
