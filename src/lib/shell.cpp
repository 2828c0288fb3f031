// The window shell on GTK 3 and WebKitGTK: one undecorated window "main" with
// one web view, the embedded files served through our own URI scheme, the
// page's calls received as script messages and handed to the page protocol,
// and the page queue's main loop and evaluations. The only file that includes
// GTK and WebKit; what it says to the page and when lives in page_protocol and
// page_queue.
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
#include "connection/check.hpp"
#include "lib/internal/page_protocol.hpp"
#include "lib/internal/page_queue.hpp"
#include "lib/internal/shell_parts.hpp"
#include "lib/lib.hpp"
#include "platform/data_dir.hpp"

namespace velmora::lib {
namespace {

using internal::emit_script;
using internal::settle_script;

// The scheme is registered as secure and CORS-enabled and is served by on_scheme_request. kPageUri
// is the one page loaded at start-up.
constexpr const char* kScheme = "velmora";
constexpr const char* kPageUri = "velmora://app/index.html";
constexpr const char* kIconPath = "/icons/512x512.png";
// These are the default size and, through geometry hints, the minimum size; restore_geometry may
// replace the default with a saved size.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

// Milliseconds since the process started, for the start-up log lines.
long since_start_ms() {
  // The process start time is read once. The command name in parentheses may itself hold spaces or
  // ')', so the text is cut after the last ')'; "+ 2" skips ") " to land on field 3.
  static const auto start = [] {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // The first read gives field 3, so the twentieth gives field 22. For example, 4200 ticks at
    // 100 ticks per second become 42000 ms since boot.
    for (int i = 0; i < 20; ++i) fields >> field;  // field 22: start time in clock ticks since boot
    return std::stoll(field) * 1000 / ::sysconf(_SC_CLK_TCK);
  }();
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // Both times count from boot, so their difference is the number of milliseconds since this
  // process started.
  return static_cast<long>(now.tv_sec * 1000 + now.tv_nsec / 1000000 - start);
}

// A GVariant string is UTF-8 without NUL; text that is not goes to the page
// inside a script instead.
bool fits_variant_string(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

// Shell is declared ahead because GtkPage and GtkPageWindow hold references to it and call into
// its window and view.
struct Shell;

// The main loop and the web view, for the page queue.
class GtkPage final : public internal::PageHost {
 public:
  // The reference points to the Shell that contains this member, so it stays valid for this
  // object's whole life.
  explicit GtkPage(Shell& shell) : m_shell(shell) {}

  Source schedule(std::chrono::milliseconds delay, std::function<void()> run) override;
  // Removing the source makes GLib call the destroy notify given in schedule, which deletes the
  // pending callback.
  void cancel(Source source) override { g_source_remove(source); }
  bool shows_our_page() override;
  bool passes_as_argument(std::string_view text) override { return fits_variant_string(text); }
  void evaluate(const std::string& script, std::function<void()> done) override;
  void call_output(const terminal::OutputEvent& output, std::function<void()> done) override;

 private:
  // These static trampolines receive the heap-allocated Callback as user data from GLib and
  // WebKit.
  static gboolean run_scheduled(gpointer data);
  static void evaluated(GObject* view, GAsyncResult* result, gpointer data);
  static void called(GObject* view, GAsyncResult* result, gpointer data);

  Shell& m_shell;
};

// The GTK window, for the page's window operations.
class GtkPageWindow final : public internal::PageWindow {
 public:
  explicit GtkPageWindow(Shell& shell) : m_shell(shell) {}

  void close() override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool is_maximized() override;
  void start_dragging() override;
  int scale_factor() override;
  Size view_size() override;
  Point position() override;

 private:
  Shell& m_shell;
};

// What is fixed before the window exists: the policy, the page-side script
// and the window icon's bytes.
struct ShellContext {
  std::string policy;
  std::string bridge_script;
  std::string icon_png;
};

// Members are destroyed in reverse order. The runner therefore goes before the queue, the queue
// before page, and page is built before the queue that takes a reference to it.
struct Shell {
  ShellContext context;
  bool automation = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // This is an owned copy of the latest button press, freed when it is replaced and at the end of
  // run_desktop.
  GdkEvent* last_press = nullptr;
  GtkPage page{*this};
  GtkPageWindow page_window{*this};
  // The queue is shared so that posters and scheduled runs hold it weakly and do nothing once it
  // is gone.
  std::shared_ptr<internal::PageQueue> queue = std::make_shared<internal::PageQueue>(page);
  std::unique_ptr<CommandRunner> runner;
  internal::WindowGeometryReports geometry;
};

// ---- The page queue's main loop and page ----

using Callback = std::function<void()>;

// Takes the callback a GLib or WebKit call was handed and runs it once.
void run_once(gpointer data) {
  // Ownership passes to the unique_ptr, so the callback is deleted right after it runs, even if it
  // throws.
  const std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
  (*callback)();
}

// The callback is owned by the GLib source. The drop notify deletes it when the source is removed,
// whether the source ran or was cancelled.
GtkPage::Source GtkPage::schedule(std::chrono::milliseconds delay, std::function<void()> run) {
  auto* callback = new Callback(std::move(run));
  const GDestroyNotify drop = [](gpointer data) { delete static_cast<Callback*>(data); };
  // A zero delay uses an idle source, which runs once no higher-priority events are pending. Any
  // other delay, such as kFrame's 16 ms, uses a timeout.
  if (delay.count() == 0) return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkPage::run_scheduled, callback, drop);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GtkPage::run_scheduled, callback,
                            drop);
}

gboolean GtkPage::run_scheduled(gpointer data) {
  (*static_cast<Callback*>(data))();
  // Removing the source after one run makes it one-shot; that removal also fires the drop notify.
  return G_SOURCE_REMOVE;
}

bool GtkPage::shows_our_page() {
  // The view is null after on_destroy, so nothing is shown from that point on.
  return m_shell.view != nullptr && internal::on_our_scheme(webkit_web_view_get_uri(m_shell.view));
}

void GtkPage::evaluate(const std::string& script, std::function<void()> done) {
  // The length is passed explicitly. The done callback goes on the heap and is freed by evaluated
  // through run_once.
  webkit_web_view_evaluate_javascript(m_shell.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &GtkPage::evaluated, new Callback(std::move(done)));
}

void GtkPage::call_output(const terminal::OutputEvent& output, std::function<void()> done) {
  // The function body reads id, seq and data as parameters, filled from the keys of the vardict
  // built below.
  static constexpr std::string_view kBody =
      "window.__VELMORA_EMIT__&&window.__VELMORA_EMIT__(\"terminal-event\",{type:\"output\",id,seq,data});";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_string(output.id.c_str()));
  // seq goes as a double because page numbers are doubles; it stays exact up to 2^53.
  g_variant_builder_add(&arguments, "{sv}", "seq", g_variant_new_double(static_cast<double>(output.seq)));
  // PageQueue::send only calls here when id and data passed passes_as_argument, so the C string
  // covers the whole text.
  g_variant_builder_add(&arguments, "{sv}", "data", g_variant_new_string(output.data.c_str()));
  // Held here and dropped after the call: WebKit does not free a floating
  // argument it was handed, and each would keep a piece of output for good.
  GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(m_shell.view, kBody.data(), static_cast<gssize>(kBody.size()), held,
                                                 nullptr, nullptr, nullptr, &GtkPage::called,
                                                 new Callback(std::move(done)));
  g_variant_unref(held);
}

void GtkPage::called(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  // The result and any error are released and the callback still runs, so a failed call also ends
  // its in-flight count.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  run_once(data);
}

void GtkPage::evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  run_once(data);
}

// ---- The page's window operations ----

int scale_of(Shell& shell) { return gtk_widget_get_scale_factor(shell.window); }

// gtk_window_close acts like a close request from the window manager. On the default path this
// ends in destroy and on_destroy.
void GtkPageWindow::close() { gtk_window_close(GTK_WINDOW(m_shell.window)); }
void GtkPageWindow::minimize() { gtk_window_iconify(GTK_WINDOW(m_shell.window)); }
void GtkPageWindow::maximize() { gtk_window_maximize(GTK_WINDOW(m_shell.window)); }
void GtkPageWindow::unmaximize() { gtk_window_unmaximize(GTK_WINDOW(m_shell.window)); }
bool GtkPageWindow::is_maximized() { return gtk_window_is_maximized(GTK_WINDOW(m_shell.window)); }

void GtkPageWindow::start_dragging() {
  // Without a recorded press there is no button, position or timestamp to start the move from.
  if (m_shell.last_press == nullptr) return;
  const auto& press = m_shell.last_press->button;
  // The press's root coordinates and timestamp let the window manager start the move where the
  // pointer went down.
  gtk_window_begin_move_drag(GTK_WINDOW(m_shell.window), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
}

int GtkPageWindow::scale_factor() { return scale_of(m_shell); }

GtkPageWindow::Size GtkPageWindow::view_size() {
  // This is the allocated size in logical pixels; the page protocol multiplies it by the scale
  // before the page sees it.
  return {gtk_widget_get_allocated_width(GTK_WIDGET(m_shell.view)),
          gtk_widget_get_allocated_height(GTK_WIDGET(m_shell.view))};
}

GtkPageWindow::Point GtkPageWindow::position() {
  Point point;
  gtk_window_get_position(GTK_WINDOW(m_shell.window), &point.x, &point.y);
  return point;
}

// ---- Signals ----

// One call from the page; calls count only from a page of our own scheme, and
// anything else is dropped before it reaches the dispatcher.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The URI is checked again here, so a message sent while another page is shown never reaches the
  // dispatcher.
  auto& shell = *static_cast<Shell*>(data);
  if (!internal::on_our_scheme(webkit_web_view_get_uri(shell.view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Only string messages are read; any other value is ignored.
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  // Both lambdas capture shell by reference, which holds because the Shell outlives the main loop
  // that delivers these messages.
  internal::receive_page_message(
      text, {.window = shell.page_window,
             .submit = [&shell](std::uint64_t call, std::string name,
                                common::json args) { shell.runner->submit(call, std::move(name), std::move(args)); },
             .post = [&shell](std::string script) { shell.queue->post(std::move(script)); }});
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shell = *static_cast<const Shell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty path or "/" serves the start page.
  if (path.empty() || path == "/") path = "/index.html";
  auto file = read_page_file(path);
  if (!file) {
    // A missing file fails the request with a not-found error, and no response body is sent.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Only the media type goes to WebKit, so "text/html; charset=utf-8" becomes "text/html". The
  // full value still goes out in the Content-Type header.
  const std::string mime = file->content_type.substr(0, file->content_type.find(';'));
  const gsize size = file->bytes.size();
  // The bytes move to the heap and are freed by the GBytes free function once the last reference
  // to body goes. The stream may keep it after this function returns.
  auto* bytes = new std::string(std::move(file->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  // Every served file carries the build's policy and nosniff, so the declared type is never
  // second-guessed.
  soup_message_headers_append(headers, "Content-Security-Policy", shell.context.policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped; WebKit keeps what it still needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Navigation stays on our scheme; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // New-window requests are ignored; returning TRUE marks the decision as handled.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as responses, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  // An allowed target returns FALSE so the navigation proceeds as normal.
  if (internal::may_navigate_to(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null from "create" means no new web view is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  common::logger("velmora::shell")
      ->debug("load event {} for {} at {} ms", static_cast<int>(event), uri != nullptr ? uri : "", since_start_ms());
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  common::logger("velmora::shell")->warn("could not load {}: {}", uri, error->message);
  // FALSE leaves the failure to any other handler and to WebKit's default handling after the
  // warning.
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Only the latest press is kept; the earlier copy is freed before it is replaced.
  if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
  shell.last_press = gdk_event_copy(event);
  // FALSE lets the press still reach the page.
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const int scale = scale_of(shell);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(shell.window), &width, &height);
  gtk_window_get_position(GTK_WINDOW(shell.window), &x, &y);
  // Geometry events go through the queue like every other script, so they keep their order
  // relative to replies.
  for (auto& script : shell.geometry.update(width, height, x, y, scale)) shell.queue->post(std::move(script));
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Closing the queue first drops anything posted from other threads from now on. Nulling window
  // and view turns shows_our_page false and makes on_stop_signal a no-op.
  shell.queue->close();
  shell.window = nullptr;
  shell.view = nullptr;
  // This ends gtk_main in run_desktop, which then runs the shutdown.
  gtk_main_quit();
}

gboolean on_stop_signal(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // The first SIGTERM or SIGINT closes the window. G_SOURCE_CONTINUE keeps the handler installed,
  // so later signals land here harmlessly until run_desktop removes it.
  if (shell.window != nullptr) gtk_window_close(GTK_WINDOW(shell.window));
  return G_SOURCE_CONTINUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // An automation session is handed the one existing view, so it drives the main window and never
  // gets a second one.
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velmora");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The same shell pointer is passed on so that on_automation_create_view can find the view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---- Building ----

void set_icon(Shell& shell) {
  const auto log = common::logger("velmora");
  // The icon is decoded from the embedded PNG bytes; any failure only logs a warning and leaves
  // the window without an icon.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (loader == nullptr ||
      !gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(shell.context.icon_png.data()),
                               shell.context.icon_png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    // error stays null when the loader itself could not be created, hence the fallback text.
    log->warn("could not decode the Velmora icon: {}", error != nullptr ? error->message : "no PNG decoder");
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) g_object_unref(loader);
    return;
  }
  // The pixbuf belongs to the loader and is read before the loader is released.
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(shell.window), icon);
  g_object_unref(loader);
}

void build_window(Shell& shell) {
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell.window, "main");
  gtk_window_set_title(GTK_WINDOW(shell.window), "Velmora");
  // Without window-manager decoration, moving, minimising and closing go through the page's window
  // operations.
  gtk_window_set_decorated(GTK_WINDOW(shell.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(shell.window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The window is centred first; restore_geometry may move it afterwards.
  gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);

  // Black behind the page until it paints.
  GtkCssProvider* css = gtk_css_provider_new();
  // The provider applies to the whole screen, but the selector matches only the window named
  // "main".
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
  // The context holds its own reference to the data manager, so this one can be dropped.
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme handler gets &shell and no destroy notify, since the Shell outlives the context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &shell, nullptr);
  if (shell.automation) {
    // Automation is enabled only when the option asks for it.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is injected only into the top frame of pages on our scheme, at document start, so
  // it exists before any page script runs.
  const char* allow[] = {"velmora://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(shell.context.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The handler is connected before the message handler is registered, so no "velmora" message
  // arrives without a receiver.
  g_signal_connect(content, "script-message-received::velmora", G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler(content, "velmora");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Ctrl+Shift+V and the right button paste what another program copied: the page reads the
  // system clipboard. The page is only ever our own, served from our scheme under its policy.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
#ifndef NDEBUG
  // Developer tools are available only in builds without NDEBUG.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own references to settings, content manager and context.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  GdkRGBA black{0, 0, 0, 1};
  // The page background is black like the window's CSS, so nothing flashes before the page paints.
  webkit_web_view_set_background_color(shell.view, &black);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  // Presses on the view are recorded for a later startDragging call.
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  // Configure events report size and position changes, and destroy ends the main loop.
  g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), &shell);
}

void restore_geometry(Shell& shell, const WindowPlacement& placement) {
  // A saved maximised state only maximises, since window_placement then gives no size or position.
  if (placement.maximize) gtk_window_maximize(GTK_WINDOW(shell.window));
  if (placement.size) gtk_window_resize(GTK_WINDOW(shell.window), placement.size->first, placement.size->second);
  if (placement.position) {
    gtk_window_move(GTK_WINDOW(shell.window), placement.position->first, placement.position->second);
  }
}

// The context is built on a thread with an 8 MiB stack, as the page files'
// decompression may be deep; the main thread waits for it.
bool build_context_on_own_thread(ShellContext& context) {
  // An 8 MiB stack is set for the decompression thread.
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
        job.context->bridge_script = internal::bridge_script();
        auto icon = read_page_file(kIconPath);
        if (icon) job.context->icon_png = std::move(icon->bytes);
        // The result depends only on index.html being readable; a missing icon just leaves
        // icon_png empty.
        job.ok = read_page_file("/index.html").has_value();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns an error number rather than setting errno, so that number goes to
  // strerror.
  if (created != 0) {
    std::fprintf(stderr, "velmora: cannot start the context thread: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.ok;
}

}  // namespace

int run_desktop(const DesktopOptions& options) {
  common::init_logging();
  // The WebKit environment is prepared before GTK and WebKit start, because WebKit reads it in its
  // own processes.
  prepare_webkit_environment(has_gpu());
  Shell shell;
  shell.automation = options.automation;
  common::logger("velmora::shell")->debug("desktop entered at {} ms", since_start_ms());
  if (!build_context_on_own_thread(shell.context)) {
    std::fprintf(stderr, "velmora: the embedded page is missing from this build\n");
    // Status 101 marks a build without the embedded page; status 1 below marks a display that
    // could not be opened.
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

  // The posters and the settle callback hold the queue weakly, so a post that comes after it is
  // gone does nothing.
  std::weak_ptr<internal::PageQueue> queue = shell.queue;
  auto post = [queue](std::string_view event, std::string payload) {
    if (auto target = queue.lock()) target->post(emit_script(event, payload));
  };
  auto post_output = [queue](terminal::OutputEvent output) {
    if (auto target = queue.lock()) target->post_output(std::move(output));
  };
  auto desktop = setup_desktop(post, post_output);
  log->debug("state built at {} ms", since_start_ms());
  // Each command reply becomes a settle script posted through the queue, in the same order as
  // events.
  shell.runner = std::make_unique<CommandRunner>(desktop, [queue](std::uint64_t call, commands::CommandReply reply) {
    if (auto target = queue.lock()) target->post(settle_script(call, reply));
  });
  // The monitor loop runs as a runner task with its stop token and is joined when the runner is
  // reset.
  shell.runner->spawn([connectivity = desktop->connectivity, config = desktop->config, post](std::stop_token stop) {
    connection::connection_monitor_loop(stop, connectivity, config, [post](const connection::ConnectionSnapshot& s) {
      post(state::kConnectionChangedName, common::to_compact(connection::connection_snapshot_to_json(s)));
    });
  });

  // The saved geometry is applied before the window is shown.
  restore_geometry(shell, window_placement(storage::snapshot_settings(*desktop->storage).window));
  const guint sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, &shell);
  const guint sigint = g_unix_signal_add(SIGINT, on_stop_signal, &shell);
  // The page starts loading before the window is shown and focused.
  webkit_web_view_load_uri(shell.view, kPageUri);
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  log->debug("window shown at {} ms", since_start_ms());

  // gtk_main blocks until on_destroy quits the loop.
  gtk_main();

  g_source_remove(sigterm);
  g_source_remove(sigint);
  // The queue is closed again, so anything posted during shutdown is dropped.
  shell.queue->close();
  on_desktop_exit(*desktop);
  shell.runner.reset();  // joins the command thread, the tasks and the monitor loop
  // A terminal a command in flight created after the first sweep.
  terminal::shutdown_all_terminals(*desktop->terminals);
  // This frees the last recorded button press, which the Shell does not free itself.
  if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
  return 0;
}

}  // namespace velmora::lib
