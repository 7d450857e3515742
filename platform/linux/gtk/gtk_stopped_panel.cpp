#include "platform/linux/gtk/gtk_stopped_panel.h"

#include <gtk/gtk.h>

#include <string>

namespace korvel::platform::linux_backend {

namespace {

constexpr const char* kButtonKey = "korvel-stopped-button";
// The text's width in characters, past which it wraps.
constexpr int kTextWidthChars = 60;

GtkWidget* label(const std::string& text, const char* markupFormat) {
  GtkWidget* l = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped(markupFormat, text.c_str());  // the notice's words are text, not markup
  gtk_label_set_markup(GTK_LABEL(l), markup);
  g_free(markup);
  gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(l), kTextWidthChars);
  return l;
}

void onClicked(GtkButton*, gpointer data) {
  auto& tryAgain = *static_cast<std::function<void()>*>(data);
  // The handler may take the panel down, and this function with it.
  auto keep = tryAgain;
  if (keep) keep();
}

}  // namespace

GtkWidget* newStoppedPanel(const StoppedNotice& notice, std::function<void()> tryAgain) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  gtk_box_pack_start(GTK_BOX(column), label(notice.title, "<span size=\"x-large\" weight=\"bold\">%s</span>"), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), label(notice.heading, "<span size=\"large\">%s</span>"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), label(notice.text, "%s"), FALSE, FALSE, 0);
  GtkWidget* button = gtk_button_new_with_label(notice.button.c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(button, TRUE);
  gtk_box_pack_start(GTK_BOX(column), button, FALSE, FALSE, 12);
  // The callback lives as long as the button.
  auto* held = new std::function<void()>(std::move(tryAgain));
  g_signal_connect_data(button, "clicked", G_CALLBACK(&onClicked), held,
                        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        GConnectFlags(0));
  g_object_set_data(G_OBJECT(column), kButtonKey, button);
  return column;
}

GtkWidget* stoppedPanelButton(GtkWidget* panel) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(panel), kButtonKey));
}

}  // namespace korvel::platform::linux_backend
