// The reference for the window benchmark: the least a WebKitGTK window can do to show the same
// page the same way (hidden until the page says "ready" through the same message handler).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer window) {
  gchar* text = jsc_value_to_string(value);
  JSCValue* echo = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, echo);
  g_object_unref(echo);
  if (g_strcmp0(text, "ready") == 0) gtk_widget_show(GTK_WIDGET(window));
  g_free(text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) {
    std::fputs("usage: webkit_reference URL (on a display)\n", stderr);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(onMessage), window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvane", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // Drawn the way the program's window draws it.
  g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), "hardware-acceleration-policy",
               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
