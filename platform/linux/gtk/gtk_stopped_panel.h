#pragma once
// The stopped state of a window whose engine is not started again by itself,
// in GTK's own widgets: the product's name, the heading, the text and the
// "Try again" button, centred and taking the whole window. Nothing of it needs
// a web process.

#include <functional>

#include "platform/window_system.h"

typedef struct _GtkWidget GtkWidget;

namespace korvel::platform::linux_backend {

// A new floating widget; `tryAgain` runs when its button is pressed. The
// button can take the keyboard focus (Return or Space press it).
GtkWidget* newStoppedPanel(const StoppedNotice& notice, std::function<void()> tryAgain);
// Its button, to give the focus to.
GtkWidget* stoppedPanelButton(GtkWidget* panel);

}  // namespace korvel::platform::linux_backend
