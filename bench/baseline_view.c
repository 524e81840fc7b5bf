/* Reference point for start-up: the same page in a bare WebKitGTK window with no host of ours.
 * Prints "page-ready" once the page's first script has run, then exits. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <string.h>

static gboolean stay = FALSE;

static void on_probe(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m; (void)d;
  char *state = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("page-ready %s\n", state);
  g_free(state);
  fflush(stdout);
  if (!stay) gtk_main_quit();
}

int main(int argc, char **argv) {
  /* --stay keeps the window open after the probe, for memory readings. */
  if (argc == 3 && strcmp(argv[2], "--stay") == 0) stay = TRUE;
  else if (argc != 2) {
    fprintf(stderr, "usage: baseline_view <file-uri> [--stay]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  WebKitUserScript *probe = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => "
      "window.webkit.messageHandlers.probe.postMessage("
      "document.querySelector('#app > *') ? 'mounted' : 'empty'));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, probe);
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
