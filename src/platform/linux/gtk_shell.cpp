// Linux shell: one GTK 3 window with a WebKitGTK web view that shows the packed page from the
// "app" scheme and carries command calls over a script-message channel.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "platform/linux/bridge_script.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace qm {
namespace {

struct Shell {
  Application* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation = false;
};

Shell* g_shell = nullptr;

bool is_app_uri(const char* uri) {
  std::string origin(kAppOrigin);
  if (!uri) return false;
  std::string s(uri);
  // Exactly our origin: "app://localhost" followed by a path, query or end.
  if (s.rfind(origin, 0) != 0) return false;
  return s.size() == origin.size() || s[origin.size()] == '/' || s[origin.size()] == '?' ||
         s[origin.size()] == '#';
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(g_shell->app->context().page, path && *path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->is_html)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                g_shell->app->context().content_security_policy.c_str());
  // The headers given here replace the response's own: without the type among them a style sheet
  // has no type at all, and "nosniff" then refuses it.
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only our own packed page may load in the view: the bridge must never be reachable from
// anything else. Links to other origins are refused, not opened elsewhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Stage times of bridge calls for the benchmarks, one line per call appended to the file named by
// QUILLMARCH_BRIDGE_TRACE. Sizes and durations only: no argument is ever written.
struct CallTimes {
  std::string command;
  size_t bytes = 0;
  size_t answer_bytes = 0;
  gint64 received = 0;  // the message handed to us
  gint64 text = 0;      // its text copied out of the script value
  gint64 handed = 0;    // parsed and handed to its command
  gint64 answered = 0;  // the command's answer, on its own thread
};

FILE* bridge_trace_file() {
  static FILE* file = [] {
    const char* path = std::getenv("QUILLMARCH_BRIDGE_TRACE");
    return path && *path ? std::fopen(path, "a") : nullptr;
  }();
  return file;
}

void write_bridge_trace(CallTimes t, gint64 delivering, gint64 delivered) {
  // A command answered at once answers before it counts as handed over.
  if (t.answered < t.handed) t.handed = t.answered;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(bridge_trace_file(),
               "{\"cmd\":\"%s\",\"at\":%lld,\"bytes\":%zu,\"answer\":%zu,\"text\":%lld,"
               "\"parse\":%lld,\"run\":%lld,\"hop\":%lld,\"reply\":%lld,\"host\":%lld}\n",
               t.command.c_str(), static_cast<long long>(t.received), t.bytes, t.answer_bytes,
               static_cast<long long>(t.text - t.received),
               static_cast<long long>(t.handed - t.text),
               static_cast<long long>(t.answered - t.handed),
               static_cast<long long>(delivering - t.answered),
               static_cast<long long>(delivered - delivering),
               static_cast<long long>(delivered - t.received));
  std::fflush(bridge_trace_file());
}

// The command's name for the trace: the bridge script always writes it first.
std::string traced_command(std::string_view text) {
  static constexpr std::string_view kLead = "{\"cmd\":\"";
  if (text.substr(0, kLead.size()) != kLead) return "?";
  size_t end = text.find('"', kLead.size());
  if (end == std::string_view::npos || end - kLead.size() > 64) return "?";
  std::string name(text.substr(kLead.size(), end - kLead.size()));
  for (char& c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '?';
  return name;
}

// How a reply reaches the page: the value's JSON text in an envelope, an error text, or a long
// text value after a fixed envelope and a NUL (the bridge script hands it over as it is).
enum class ReplyKind { kValue, kError, kText };

constexpr std::string_view kTextReply{"{\"ok\":true,\"text\":true}\0", 24};

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  ReplyKind kind;
  std::string payload;
  std::shared_ptr<CallTimes> times;
};

gboolean deliver_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  gint64 delivering = pending->times ? g_get_monotonic_time() : 0;
  std::string text;
  switch (pending->kind) {
    case ReplyKind::kValue:
      // The value is already JSON text; splice it in so its member order stays as written.
      text = "{\"ok\":true,\"value\":" + pending->payload + "}";
      break;
    case ReplyKind::kError:
      text = "{\"ok\":false,\"error\":" +
             Json(pending->payload).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
      break;
    case ReplyKind::kText:
      text.reserve(kTextReply.size() + pending->payload.size());
      text.append(kTextReply).append(pending->payload);
      break;
  }
  if (pending->times) pending->times->answer_bytes = text.size();
  // From bytes, not a C string: a text value may hold NULs.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(pending->js, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  if (pending->times) write_bridge_trace(*pending->times, delivering, g_get_monotonic_time());
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
  return G_SOURCE_REMOVE;
}

// Whether the message, as the engine holds it, is well-formed UTF-16. Its UTF-8 form stops without
// a word at an unpaired surrogate, so a long text carried after the NUL would arrive cut short and
// be taken as whole; inside the call's JSON the same text is refused by the parser.
bool well_formed_message(JSCValue* message) {
  JSCContext* js = jsc_value_get_context(message);
  JSCValue* check = jsc_context_evaluate(
      js,
      "(s) => typeof s === 'string' && (typeof s.isWellFormed === 'function' ? s.isWellFormed() "
      ": !/\\p{Cs}/u.test(s))",
      -1);
  JSCValue* result =
      check ? jsc_value_function_call(check, JSC_TYPE_VALUE, message, G_TYPE_NONE) : nullptr;
  bool ok = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (result) g_object_unref(result);
  if (check) g_object_unref(check);
  jsc_context_clear_exception(js);
  return ok;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
  std::shared_ptr<CallTimes> times;
  if (bridge_trace_file()) {
    times = std::make_shared<CallTimes>();
    times->received = g_get_monotonic_time();
  }
  JSCContext* js = jsc_value_get_context(message);
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // The answer may come from any worker thread; it is handed back to the main loop to reply.
  auto hand_back = [reply, js, times](ReplyKind kind, std::string payload) {
    if (times) times->answered = g_get_monotonic_time();
    g_idle_add(deliver_reply, new PendingReply{reply, js, kind, std::move(payload), times});
  };
  Reply answer(
      [hand_back](bool ok, const std::string& payload) {
        hand_back(ok ? ReplyKind::kValue : ReplyKind::kError, payload);
      },
      [hand_back](std::string text) { hand_back(ReplyKind::kText, std::move(text)); });
  // Navigation never leaves our origin, but the sender is checked all the same: a page from
  // anywhere else must not reach the host's commands.
  if (!g_shell->view || !is_app_uri(webkit_web_view_get_uri(g_shell->view))) {
    answer.reject("Commands are only available to the application's own page.");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    answer.reject("The bridge accepts only JSON text.");
    return TRUE;
  }
  // As bytes, not a C string: a long text argument follows the call's JSON after a NUL.
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string_view text = data ? std::string_view(data, size) : std::string_view();
  if (times) {
    times->text = g_get_monotonic_time();
    times->command = traced_command(text);
    times->bytes = text.size();
  }
  // A call too large to be taken is refused by the application without this scan of its text.
  if (text.size() <= kBridgeCallBytes && text.find('\0') != std::string_view::npos &&
      !well_formed_message(message)) {
    answer.reject(Application::kMalformedBridgeCall);
  } else {
    // The call reads the engine's own copy of the text, held until the call is done with it.
    std::shared_ptr<const void> owner;
    if (bytes)
      owner.reset(g_bytes_ref(bytes), [](const void* held) {
        g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(held)));
      });
    g_shell->app->invoke_bridge_call(text, std::move(owner), answer);
  }
  if (times) times->handed = g_get_monotonic_time();
  if (bytes) g_bytes_unref(bytes);
  return TRUE;
}

void quit_on_close(WebKitWebView*, gpointer) {
  gtk_main_quit();
}

WebKitWebView* create_view(bool controlled_by_automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", g_shell->context, "user-content-manager",
      g_shell->content, "is-controlled-by-automation", controlled_by_automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (g_shell->automation) {
    // Element screenshots under Xvfb come out black with hardware acceleration.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(quit_on_close), nullptr);
  return view;
}

void attach_view(WebKitWebView* view) {
  if (g_shell->view) gtk_widget_destroy(GTK_WIDGET(g_shell->view));
  g_shell->view = view;
  gtk_container_add(GTK_CONTAINER(g_shell->window), GTK_WIDGET(view));
  gtk_widget_show_all(g_shell->window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  WebKitWebView* view = create_view(true);
  attach_view(view);
  std::string url = std::string(kAppOrigin) + "/" + g_shell->app->context().window.url;
  webkit_web_view_load_uri(view, url.c_str());
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const AppContext& c = g_shell->app->context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, c.package.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(c.package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Benchmarks: module scripts run before DOMContentLoaded, so its first moment is when the page's
// first script has run. Prints one line and ends the process.
void add_startup_probe(WebKitUserContentManager* content) {
  WebKitUserScript* probe = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => "
      "window.webkit.messageHandlers.probe.postMessage("
      "document.querySelector('#app > *') ? 'mounted' : 'empty'));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  g_signal_connect(content, "script-message-received::probe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* state =
                         jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::printf("page-ready %s\n", state);
                     g_free(state);
                     std::fflush(stdout);
                     gtk_main_quit();
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
}

void set_window_icon(GtkWindow* window, const AssetTable& icons) {
  GList* list = nullptr;
  for (size_t i = 0; i < icons.count; ++i) {
    auto png = brotli_decompress(icons.entries[i].data, icons.entries[i].stored_size,
                                 icons.entries[i].unpacked_size);
    if (!png) continue;
    GInputStream* in = g_memory_input_stream_new_from_data(png->data(), png->size(), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr))
      list = g_list_append(list, pixbuf);
    g_object_unref(in);
  }
  if (list) {
    gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
  }
}

WebKitWebContext* create_context(const AppContext& app) {
  // Page storage (local storage, caches) lives under the application-data folder.
  WebKitWebsiteDataManager* data = nullptr;
  // The folder is made private before the view writes into it; the umask covers what it writes.
  if (auto dir = private_app_data_dir(app.identifier)) {
    std::string base = (*dir / "webview").string();
    std::string cache = (*dir / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace

// A later start on the same data folder asks for the window instead of opening a second one.
gboolean on_raise_request(gint, GIOCondition, gpointer data) {
  static_cast<InstanceClaim*>(data)->answer_raise([] {
    if (g_shell->window) gtk_window_present(GTK_WINDOW(g_shell->window));
  });
  return G_SOURCE_CONTINUE;
}

void show_startup_failure(const std::string& text, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "Quillmarch POS cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quillmarch POS");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

int run_platform_shell(Application& app, const RunOptions& options, InstanceClaim* instance,
                       int argc, char** argv, std::string& error) {
  if (!gtk_init_check(&argc, &argv)) {
    error = "cannot open the display";
    return 101;
  }
  static Shell shell;
  g_shell = &shell;
  shell.app = &app;
  shell.automation = options.automation;
  const AppContext& ctx = app.context();
  g_set_prgname(ctx.package.package_name.c_str());
  g_set_application_name(ctx.package.product_name.c_str());

  shell.context = create_context(ctx);
  shell.content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell.content, script);
  webkit_user_script_unref(script);
  g_signal_connect(shell.content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(on_script_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(shell.content, "ipc",
                                                                              nullptr)) {
    error = "cannot register the command bridge";
    return 101;
  }
  if (options.startup_probe) add_startup_probe(shell.content);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_widget_set_name(shell.window, ctx.window.label.c_str());
  gtk_window_set_title(window, ctx.window.title.c_str());
  gtk_window_set_default_size(window, ctx.window.width, ctx.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx.window.min_width;
  hints.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(window, ctx.icons);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  std::string start = std::string(kAppOrigin) + "/" + ctx.window.url;
  if (options.automation) {
    // WebDriver asks for the view it drives; it must be marked as controlled by automation.
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started),
                     nullptr);
  } else {
    attach_view(create_view(false));
    webkit_web_view_load_uri(shell.view, start.c_str());
  }
  gtk_widget_show_all(shell.window);
  guint raise_source = 0;
  if (instance && instance->raise_fd() >= 0)
    raise_source = g_unix_fd_add(instance->raise_fd(), G_IO_IN, on_raise_request, instance);
  gtk_main();
  // The window is gone: a later start waits for this process to end rather than asking for it.
  if (raise_source) g_source_remove(raise_source);
  if (instance) instance->stop_listening();
  return 0;
}

}  // namespace qm
