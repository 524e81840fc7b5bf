/* A bare WebKitGTK window for page benchmarks: loads one page and prints every message the page
 * posts to its "bench" handler, one per line, until the page posts "done". */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs on the main loop for each message the page posts. The end marker is compared with its
   quotes, so the page has to post the JSON text of the string; a bare done is printed and the
   window stays open. */
static void on_bench(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m; (void)d;
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("%s\n", text);
  /* Piped output is block buffered, so without the flush a reader would not see a line when it is
     posted. */
  fflush(stdout);
  if (strcmp(text, "\"done\"") == 0) gtk_main_quit();
  g_free(text);
}

/* Ends a run whose page never finishes. main still returns 0, so a reader tells this case by the
   error line. */
static gboolean give_up(gpointer d) {
  (void)d;
  printf("{\"name\":\"error\",\"message\":\"no result within the time limit\"}\n");
  fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: selling_view <file-uri> [width height]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  /* The size counts only when both numbers are given; a width alone is ignored and 1360 x 900 is
     used. */
  int width = argc > 3 ? atoi(argv[2]) : 1360;
  int height = argc > 3 ? atoi(argv[3]) : 900;
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  /* Connected before the handler is registered, so no message can arrive without a listener. */
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_bench), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(300, give_up, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
