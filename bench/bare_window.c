/* The start-up anchor: a bare GTK window whose only content is a web view
 * showing one page from a custom URI scheme, the same shape as the program
 * without any of its work. The page writes "bare window: ready" to the
 * console (and so to stdout) once its first frame is on screen. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<style>body{font:14px sans-serif;margin:0;display:grid;grid-template-columns:258px 1fr;height:100vh}"
    "nav{background:#eef3f3}main{padding:20px}</style></head>"
    "<body><nav></nav><main><input placeholder=search><h1>Bare window</h1></main>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => console.info('bare window: ready')));</script>"
    "</body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  /* The same drawing path as the program takes on this display. */
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
