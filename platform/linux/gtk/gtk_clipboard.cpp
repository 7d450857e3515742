#include "platform/linux/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <climits>

namespace korvel::platform::linux_backend {

namespace {

using Done = base::UniqueFunction<void(std::optional<std::string>)>;

class GtkClipboardText final : public Clipboard {
 public:
  void writeText(std::string_view text) override {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return;  // more than the toolkit can take
    // The text stays on offer while this process runs; other programs read it
    // from the UI thread's loop. A text with a NUL character ends there.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
  }

  void readText(Done done) override {
    // The owner answers in its own time; the toolkit calls back from the loop,
    // also when there is no owner or no text (with null).
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &GtkClipboardText::received,
                               new Done(std::move(done)));
  }

 private:
  static void received(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    (*done)(text ? std::optional<std::string>(text) : std::nullopt);
  }
};

}  // namespace

std::shared_ptr<Clipboard> createGtkClipboard() { return std::make_shared<GtkClipboardText>(); }

}  // namespace korvel::platform::linux_backend
