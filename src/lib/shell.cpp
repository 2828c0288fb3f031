// The window shell on GTK 3 and WebKitGTK: one undecorated window "main" with
// one web view, the embedded files served through our own URI scheme, the
// page's calls received as script messages, and replies and events delivered
// back on the GTK main loop. The only file that includes GTK and WebKit.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/mutex.hpp"
#include "connection/check.hpp"
#include "lib/internal/page_backlog.hpp"
#include "lib/internal/shell_parts.hpp"
#include "lib/lib.hpp"
#include "platform/data_dir.hpp"

namespace velmora::lib {
namespace {

using internal::emit_script;
using internal::settle_script;

constexpr const char* kScheme = "velmora";
constexpr const char* kPageUri = "velmora://app/index.html";
constexpr const char* kSchemePrefix = "velmora://";
constexpr const char* kIconPath = "/icons/512x512.png";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

// Milliseconds since the process started, for the start-up log lines.
long since_start_ms() {
  static const auto start = [] {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i) fields >> field;  // field 22: start time in clock ticks since boot
    return std::stoll(field) * 1000 / ::sysconf(_SC_CLK_TCK);
  }();
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long>(now.tv_sec * 1000 + now.tv_nsec / 1000000 - start);
}

bool on_our_scheme(const char* uri) { return uri != nullptr && g_str_has_prefix(uri, kSchemePrefix); }

// A GVariant string is UTF-8 without NUL; text that is not goes to the page
// inside a script instead.
bool fits_variant_string(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

// Scripts for the page, queued from any thread and evaluated on the main loop
// in the order posted, several per evaluation. While output is being handled
// by the page the next waits for it, so that output arriving meanwhile goes out
// merged into fewer, larger events; otherwise scripts go at once (the page
// runs them in the order sent, so an echo need not wait for the reply to its
// keystroke), and while output is in flight at least once a frame. Shared by
// every poster, so it outlives them; after close() everything posted is dropped.
class PageQueue : public std::enable_shared_from_this<PageQueue> {
 public:
  void attach(WebKitWebView* view) {
    common::MutexLock lock(m_mutex);
    m_view = view;
  }

  void post(std::string script) {
    common::MutexLock lock(m_mutex);
    if (m_closed) return;
    m_backlog.add_script(std::move(script));
    schedule_locked();
  }

  void post_output(terminal::OutputEvent output) {
    common::MutexLock lock(m_mutex);
    if (m_closed) return;
    m_backlog.add_output(std::move(output));
    schedule_locked();
  }

  // Main thread only.
  void close() {
    common::MutexLock lock(m_mutex);
    m_closed = true;
    m_backlog = {};
    m_view = nullptr;
    if (m_source != 0) g_source_remove(m_source);
    m_source = 0;
  }

 private:
  static constexpr guint kFrameMs = 16;

  void schedule_locked() REQUIRES(m_mutex) {
    if (m_source != 0) return;
    m_source = m_outputs_in_flight == 0 ? g_idle_add(&PageQueue::flush, this)
                                        : g_timeout_add(kFrameMs, &PageQueue::flush, this);
  }

  // What an evaluation's callback needs: the queue, and whether it carried output.
  struct InFlight {
    std::weak_ptr<PageQueue> owner;
    bool output = false;
  };

  static gboolean flush(gpointer data) {
    auto* self = static_cast<PageQueue*>(data);
    {
      common::MutexLock lock(self->m_mutex);
      self->m_source = 0;
    }
    self->send();
    return G_SOURCE_REMOVE;
  }

  // Main thread only. A source still scheduled is cancelled: this sends what it
  // would have sent. Output text goes to the page as a function argument, not
  // inside a script, so neither side has to escape or parse it as source.
  void send() {
    std::vector<internal::PageBacklog::Item> items;
    WebKitWebView* view = nullptr;
    {
      common::MutexLock lock(m_mutex);
      if (m_source != 0) g_source_remove(m_source);
      m_source = 0;
      view = m_view;
      items = m_backlog.take();
    }
    // Only a page of our own scheme hears replies and events.
    if (view == nullptr || items.empty() || !on_our_scheme(webkit_web_view_get_uri(view))) return;
    std::string scripts;
    bool scripts_carry_output = false;
    for (auto& item : items) {
      if (auto* script = std::get_if<std::string>(&item)) {
        scripts += *script;
        continue;
      }
      auto& output = std::get<terminal::OutputEvent>(item);
      if (!fits_variant_string(output.id) || !fits_variant_string(output.data)) {
        scripts += internal::output_script(output);
        scripts_carry_output = true;
        continue;
      }
      evaluate(view, std::exchange(scripts, {}), std::exchange(scripts_carry_output, false));
      call_output(view, output);
    }
    evaluate(view, scripts, scripts_carry_output);
  }

  void evaluate(WebKitWebView* view, const std::string& scripts, bool carries_output) {
    if (scripts.empty()) return;
    note_evaluating(carries_output);
    webkit_web_view_evaluate_javascript(view, scripts.data(), static_cast<gssize>(scripts.size()), nullptr, nullptr,
                                        nullptr, &PageQueue::evaluated, new InFlight{weak_from_this(), carries_output});
  }

  void call_output(WebKitWebView* view, const terminal::OutputEvent& output) {
    static constexpr std::string_view kBody =
        "window.__VELMORA_EMIT__&&window.__VELMORA_EMIT__(\"terminal-event\",{type:\"output\",id,seq,data});";
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_string(output.id.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "seq", g_variant_new_double(static_cast<double>(output.seq)));
    g_variant_builder_add(&arguments, "{sv}", "data", g_variant_new_string(output.data.c_str()));
    note_evaluating(true);
    webkit_web_view_call_async_javascript_function(view, kBody.data(), static_cast<gssize>(kBody.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   &PageQueue::called, new InFlight{weak_from_this(), true});
  }

  void note_evaluating(bool carries_output) {
    if (!carries_output) return;
    common::MutexLock lock(m_mutex);
    ++m_outputs_in_flight;
  }

  static void called(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    finished(data);
  }

  // Main thread: an evaluation has finished (or failed); whatever waited for
  // it goes now.
  static void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    finished(data);
  }

  static void finished(gpointer data) {
    const std::unique_ptr<InFlight> in_flight(static_cast<InFlight*>(data));
    const auto self = in_flight->owner.lock();
    if (!self) return;
    bool send_now = false;
    {
      common::MutexLock lock(self->m_mutex);
      if (in_flight->output) --self->m_outputs_in_flight;
      send_now = self->m_outputs_in_flight == 0 && !self->m_backlog.empty() && !self->m_closed;
    }
    if (send_now) self->send();
  }

  common::Mutex m_mutex;
  internal::PageBacklog m_backlog GUARDED_BY(m_mutex);
  WebKitWebView* m_view GUARDED_BY(m_mutex) = nullptr;
  guint m_source GUARDED_BY(m_mutex) = 0;
  int m_outputs_in_flight GUARDED_BY(m_mutex) = 0;
  bool m_closed GUARDED_BY(m_mutex) = false;
};

// What is fixed before the window exists: the policy, the page-side script
// and the window icon's bytes.
struct ShellContext {
  std::string policy;
  std::string bridge_script;
  std::string icon_png;
};

struct Shell {
  ShellContext context;
  bool automation = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* last_press = nullptr;
  std::shared_ptr<PageQueue> queue = std::make_shared<PageQueue>();
  std::unique_ptr<CommandRunner> runner;
  int last_width = -1, last_height = -1, last_x = INT32_MIN, last_y = INT32_MIN;
};

// ---- The page's window operations ----

int scale_of(Shell& shell) { return gtk_widget_get_scale_factor(shell.window); }

struct WindowOperation {
  std::string_view name;
  common::ordered_json (*run)(Shell& shell);
};

const WindowOperation kWindowOperations[] = {
    {"close",
     [](Shell& shell) -> common::ordered_json {
       gtk_window_close(GTK_WINDOW(shell.window));
       return nullptr;
     }},
    {"minimize",
     [](Shell& shell) -> common::ordered_json {
       gtk_window_iconify(GTK_WINDOW(shell.window));
       return nullptr;
     }},
    {"toggleMaximize",
     [](Shell& shell) -> common::ordered_json {
       if (gtk_window_is_maximized(GTK_WINDOW(shell.window))) {
         gtk_window_unmaximize(GTK_WINDOW(shell.window));
       } else {
         gtk_window_maximize(GTK_WINDOW(shell.window));
       }
       return nullptr;
     }},
    {"startDragging",
     [](Shell& shell) -> common::ordered_json {
       if (shell.last_press == nullptr) return nullptr;
       const auto& press = shell.last_press->button;
       gtk_window_begin_move_drag(GTK_WINDOW(shell.window), static_cast<gint>(press.button),
                                  static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
       return nullptr;
     }},
    {"scaleFactor", [](Shell& shell) -> common::ordered_json { return scale_of(shell); }},
    {"innerSize",
     [](Shell& shell) -> common::ordered_json {
       const int scale = scale_of(shell);
       return {{"width", gtk_widget_get_allocated_width(GTK_WIDGET(shell.view)) * scale},
               {"height", gtk_widget_get_allocated_height(GTK_WIDGET(shell.view)) * scale}};
     }},
    {"outerPosition",
     [](Shell& shell) -> common::ordered_json {
       int x = 0, y = 0;
       gtk_window_get_position(GTK_WINDOW(shell.window), &x, &y);
       const int scale = scale_of(shell);
       return {{"x", x * scale}, {"y", y * scale}};
     }},
    {"isMaximized",
     [](Shell& shell) -> common::ordered_json {
       return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(shell.window)));
     }},
};

commands::CommandReply run_window_operation(Shell& shell, std::string_view name) {
  for (const auto& operation : kWindowOperations) {
    if (operation.name == name) return {true, common::to_compact(operation.run(shell))};
  }
  return commands::refused_command_reply();
}

// ---- Signals ----

// One call from the page: {"id", "kind": "invoke" | "window", "name", "args"}.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Calls count only from a page of our own scheme; anything else is dropped
  // before it reaches the dispatcher.
  if (!on_our_scheme(webkit_web_view_get_uri(shell.view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  const auto message = common::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) return;
  const auto call = message["id"].get<std::uint64_t>();
  const auto kind = message.value("kind", std::string());
  const auto name =
      message.contains("name") && message["name"].is_string() ? message["name"].get<std::string>() : std::string();
  if (kind == "window") {
    shell.queue->post(settle_script(call, run_window_operation(shell, name)));
    return;
  }
  if (kind != "invoke") {
    shell.queue->post(settle_script(call, commands::refused_command_reply()));
    return;
  }
  common::json args = message.contains("args") ? message["args"] : common::json::object();
  shell.runner->submit(call, name, std::move(args));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shell = *static_cast<const Shell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto file = read_page_file(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string mime = file->content_type.substr(0, file->content_type.find(';'));
  const gsize size = file->bytes.size();
  auto* bytes = new std::string(std::move(file->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", shell.context.policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Navigation stays on our scheme; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (on_our_scheme(uri) || (uri != nullptr && g_str_equal(uri, "about:blank"))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  common::logger("velmora::shell")
      ->debug("load event {} for {} at {} ms", static_cast<int>(event), uri != nullptr ? uri : "", since_start_ms());
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  common::logger("velmora::shell")->warn("could not load {}: {}", uri, error->message);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
  shell.last_press = gdk_event_copy(event);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const int scale = scale_of(shell);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(shell.window), &width, &height);
  gtk_window_get_position(GTK_WINDOW(shell.window), &x, &y);
  if (width != shell.last_width || height != shell.last_height) {
    shell.last_width = width;
    shell.last_height = height;
    shell.queue->post(emit_script(
        "window-resized", common::to_compact(common::json{{"width", width * scale}, {"height", height * scale}})));
  }
  if (x != shell.last_x || y != shell.last_y) {
    shell.last_x = x;
    shell.last_y = y;
    shell.queue->post(
        emit_script("window-moved", common::to_compact(common::json{{"x", x * scale}, {"y", y * scale}})));
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.queue->close();
  shell.window = nullptr;
  shell.view = nullptr;
  gtk_main_quit();
}

gboolean on_stop_signal(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.window != nullptr) gtk_window_close(GTK_WINDOW(shell.window));
  return G_SOURCE_CONTINUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velmora");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---- Building ----

void set_icon(Shell& shell) {
  const auto log = common::logger("velmora");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (loader == nullptr ||
      !gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(shell.context.icon_png.data()),
                               shell.context.icon_png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    log->warn("could not decode the Velmora icon: {}", error != nullptr ? error->message : "no PNG decoder");
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) g_object_unref(loader);
    return;
  }
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(shell.window), icon);
  g_object_unref(loader);
}

void build_window(Shell& shell) {
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell.window, "main");
  gtk_window_set_title(GTK_WINDOW(shell.window), "Velmora");
  gtk_window_set_decorated(GTK_WINDOW(shell.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(shell.window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);

  // Black behind the page until it paints.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window#main { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  set_icon(shell);

  // The page's local storage (its theme) and caches live in our data directory.
  const auto web_dir = platform::app_data_dir() / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_dir.c_str(), "base-cache-directory", (web_dir / "cache").c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &shell, nullptr);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"velmora://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(shell.context.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::velmora", G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler(content, "velmora");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(shell.view, &black);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), &shell);
  shell.queue->attach(shell.view);
}

void restore_geometry(Shell& shell, const WindowPlacement& placement) {
  if (placement.maximize) gtk_window_maximize(GTK_WINDOW(shell.window));
  if (placement.size) gtk_window_resize(GTK_WINDOW(shell.window), placement.size->first, placement.size->second);
  if (placement.position) {
    gtk_window_move(GTK_WINDOW(shell.window), placement.position->first, placement.position->second);
  }
}

// The context is built on a thread with an 8 MiB stack, as the page files'
// decompression may be deep; the main thread waits for it.
bool build_context_on_own_thread(ShellContext& context) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  struct Job {
    ShellContext* context;
    bool ok = false;
  } job{&context};
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& job = *static_cast<Job*>(data);
        job.context->policy = content_security_policy();
        job.context->bridge_script = internal::kBridgeScript;
        auto icon = read_page_file(kIconPath);
        if (icon) job.context->icon_png = std::move(icon->bytes);
        job.ok = read_page_file("/index.html").has_value();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "velmora: cannot start the context thread: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.ok;
}

}  // namespace

DesktopOptions desktop_options_from_args(const std::vector<std::string>& args) {
  DesktopOptions options;
  for (const auto& arg : args) {
    if (arg == "--automation") options.automation = true;
  }
  return options;
}

int run_desktop(const DesktopOptions& options) {
  common::init_logging();
  prepare_webkit_environment(has_gpu());
  Shell shell;
  shell.automation = options.automation;
  common::logger("velmora::shell")->debug("desktop entered at {} ms", since_start_ms());
  if (!build_context_on_own_thread(shell.context)) {
    std::fprintf(stderr, "velmora: the embedded page is missing from this build\n");
    return 101;
  }
  common::logger("velmora::shell")->debug("context built at {} ms", since_start_ms());
  g_set_prgname("velmora");
  g_set_application_name("Velmora");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "failed to start Velmora: cannot open the display\n");
    return 1;
  }
  const auto log = common::logger("velmora::shell");
  log->debug("display open at {} ms", since_start_ms());
  build_window(shell);
  log->debug("window built at {} ms", since_start_ms());

  std::weak_ptr<PageQueue> queue = shell.queue;
  auto post = [queue](std::string_view event, std::string payload) {
    if (auto target = queue.lock()) target->post(emit_script(event, payload));
  };
  auto post_output = [queue](terminal::OutputEvent output) {
    if (auto target = queue.lock()) target->post_output(std::move(output));
  };
  auto desktop = setup_desktop(post, post_output);
  log->debug("state built at {} ms", since_start_ms());
  shell.runner = std::make_unique<CommandRunner>(desktop, [queue](std::uint64_t call, commands::CommandReply reply) {
    if (auto target = queue.lock()) target->post(settle_script(call, reply));
  });
  shell.runner->spawn([connectivity = desktop->connectivity, config = desktop->config, post](std::stop_token stop) {
    connection::connection_monitor_loop(stop, connectivity, config, [post](const connection::ConnectionSnapshot& s) {
      post(state::kConnectionChangedName, common::to_compact(connection::connection_snapshot_to_json(s)));
    });
  });

  restore_geometry(shell, window_placement(storage::snapshot_settings(*desktop->storage).window));
  const guint sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, &shell);
  const guint sigint = g_unix_signal_add(SIGINT, on_stop_signal, &shell);
  webkit_web_view_load_uri(shell.view, kPageUri);
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  log->debug("window shown at {} ms", since_start_ms());

  gtk_main();

  g_source_remove(sigterm);
  g_source_remove(sigint);
  shell.queue->close();
  on_desktop_exit(*desktop);
  shell.runner.reset();  // joins the command thread, the tasks and the monitor loop
  // A terminal a command in flight created after the first sweep.
  terminal::shutdown_all_terminals(*desktop->terminals);
  if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
  return 0;
}

}  // namespace velmora::lib
