/*
 * Runs the launcher's page in a WebKitGTK view and carries calls between the page and the app. Run
 * keeps a Session on its stack and enters the main loop, where onActivate builds the window and
 * starts the app. Messages from the page reach onCall, whose work runs as a task and posts its
 * answer back, or onRuntime, which answers before it returns. Other threads reach GTK through
 * onMain, which waits for a result, or post, which does not. HandOverToRunning belongs before Run,
 * as it takes the folder's lock and opens the socket that later launchers ask.
 */
#include "shell/gtk.h"

#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/tasks.h"
#include "config/config.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "shell/assets.h"
#include "shell/runtime_script.h"

namespace hm::shell {
namespace {

constexpr const char* kScheme = "hm";
constexpr const char* kStartURL = "hm://app/index.html";

// Runs fn on the main loop's thread (at once when already there) and waits
// for its result.
template <class F>
auto onMain(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  struct Call {
    F fn;
    std::promise<R> done;
  } call{std::move(fn), {}};
  // call lives in this frame and the loop gets only its address. get() below keeps the frame in
  // place until the loop has set the result.
  auto result = call.done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        if constexpr (std::is_void_v<R>) {
          c->fn();
          c->done.set_value();
        } else {
          c->done.set_value(c->fn());
        }
        return G_SOURCE_REMOVE;
      },
      &call);
  return result.get();
}

// Queues fn on the main loop without waiting.
void post(std::function<void()> fn) {
  // The closure goes on the heap because the caller may have returned before the loop gets to it;
  // the last function deletes it after the run. On the loop's own thread GLib calls fn before this
  // returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The shell context: the window and its web view, used from any thread.
class GtkWindowImpl final : public app::Window {
 public:
  GtkWindowImpl(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

  Result<std::string> ChooseDirectory(const std::string& title,
                                      const std::string& defaultDir) override {
    return onMain(
        [&] { return pick(title, defaultDir, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, {}); });
  }
  Result<std::string> ChooseFile(const std::string& title, const std::string& defaultDir,
                                 const std::string& filterName,
                                 const std::string& filterPattern) override {
    return onMain([&] {
      return pick(title, defaultDir, GTK_FILE_CHOOSER_ACTION_OPEN, filterName, filterPattern);
    });
  }
  void Emit(const std::string& name, const std::string& payloadJSON) override {
    // The script text is built here and moved into the closure, so name and payloadJSON need not
    // outlive the call.
    post([this, script = eventScript(name, payloadJSON)] {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }
  void Minimise() override {
    post([this] { gtk_window_iconify(window_); });
  }
  void OpenURL(const std::string& url) override { platform::OpenURL(url).ignore(); }
  // Takes the same way out as a user closing the window: GTK raises delete-event, so onDelete
  // still asks beforeClose, which can keep the window open.
  void Quit() override {
    post([this] { gtk_window_close(window_); });
  }
  void Show() override {
    post([this] {
      gtk_window_deiconify(window_);
      gtk_window_present(window_);
    });
  }

  void clipboard(const std::string& text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
  }
  // Starts moving the window with the pointer, as a title bar would.
  void beginDrag() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // A message from the page carries no GDK event, so the press is made up from the pointer's
    // present place, button 1 (the left one) and the current time.
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  }

 private:
  Result<std::string> pick(const std::string& title, const std::string& folder,
                           GtkFileChooserAction action, const std::string& filterName,
                           const std::string& filterPattern) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window_, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (!filterPattern.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, filterName.c_str());
      gtk_file_filter_add_pattern(filter, filterPattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // Stays empty when the dialog is cancelled or the choice has no local path, so callers see an
    // empty string and no error.
    std::string chosen;
    // This runs a nested main loop: the call waits here while the window goes on drawing and
    // posted work goes on running.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* path = gtk_file_chooser_get_filename(chooser)) {
        chosen = path;
        g_free(path);
      }
    }
    g_object_unref(dialog);
    return chosen;
  }

  GtkWindow* window_;
  WebKitWebView* view_;
};

// Lives on Run's stack. The signal handlers and the tasks in calls hold its plain address, so Run
// must not return while a task is still going.
struct Session {
  app::ShellHooks* app;
  const app::Bridge* bridge;
  WindowOptions options;
  GtkWindow* window = nullptr;
  std::shared_ptr<GtkWindowImpl> impl;
  TaskGroup calls;  // operations running; joined after the app has shut down
};

void serveAsset(WebKitURISchemeRequest* request, gpointer) {
  const Asset* a = FindAsset(webkit_uri_scheme_request_get_path(request));
  if (a == nullptr) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // No free function is given, since the stream reads the embedded bytes in place and does not own
  // them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      a->data.data(), static_cast<gssize>(a->data.size()), nullptr);
  // WebKit is given the bare MIME type: "text/html; charset=utf-8" is cut to "text/html", while
  // "image/png" has no ';', so find gives npos and substr keeps it whole.
  std::string type(ContentType(a->path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(a->data.size()),
                                   type.substr(0, type.find(';')).c_str());
  g_object_unref(stream);
}

// A message {"op": name, "args": [...]} as JSON text.
Result<std::pair<std::string, json::Value>> readMessage(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  auto parsed = json::Parse(text ? text : "");
  g_free(text);
  if (!parsed) return parsed.error();
  const json::Value* op = json::Find(*parsed, "op");
  if (op == nullptr || !op->is_string()) return NewError("bridge: message without an operation");
  const json::Value* args = json::Find(*parsed, "args");
  // Missing args become an empty array: {"op": "quit"} gives "quit" and [].
  return std::pair{op->get<std::string>(), args ? *args : json::Value::array()};
}

// The page holds a promise for each message: a result resolves it with a string, an error rejects
// it with the error's message.
void replyText(WebKitScriptMessageReply* reply, JSCContext* ctx, const Result<std::string>& r) {
  if (r) {
    JSCValue* v = jsc_value_new_string(ctx, r->c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(reply, r.error().message().c_str());
  }
}

// An operation runs on its own thread so that a long one holds up nothing;
// the answer goes back on the main loop.
gboolean onCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer data) {
  auto* s = static_cast<Session*>(data);
  // The answer comes after this handler has returned, so the context and the reply each get a
  // reference here. Either the posted closure or the failure branch below gives both back.
  JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto msg = readMessage(value);
  Error err = s->calls.Go([s, ctx, reply, msg = std::move(msg)] {
    Result<std::string> r =
        msg ? s->bridge->Call(msg->first, msg->second) : Result<std::string>(msg.error());
    // The context and the reply belong to the main loop's thread, so the task sends them back
    // there before it uses them.
    post([ctx, reply, r = std::move(r)] {
      replyText(reply, ctx, r);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  // The task was not started, so its closure will not answer; reply and release here, or the
  // page's promise would stay open.
  if (err) {
    replyText(reply, ctx, Result<std::string>(err));
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  return TRUE;
}

gboolean onRuntime(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* s = static_cast<Session*>(data);
  auto msg = readMessage(value);
  Result<std::string> r = std::string("null");
  // NOLINTNEXTLINE(bugprone-branch-clone): the window actions differ; clang-16 misreads them
  if (!msg) {
    r = msg.error();
  } else if (msg->first == "minimise") {
    s->impl->Minimise();
  } else if (msg->first == "quit") {
    s->impl->Quit();
  } else if (msg->first == "drag") {
    s->impl->beginDrag();
  } else if (msg->first == "openURL" && msg->second.size() == 1 && msg->second[0].is_string()) {
    s->impl->OpenURL(msg->second[0].get<std::string>());
  } else if (msg->first == "clipboard" && msg->second.size() == 1 && msg->second[0].is_string()) {
    s->impl->clipboard(msg->second[0].get<std::string>());
    r = std::string("true");
  } else {
    // openURL and clipboard also land here unless they have exactly one string argument: openURL
    // with [] is answered as an unknown action.
    r = Errorf("runtime: unknown action %q", msg->first);
  }
  replyText(reply, jsc_value_get_context(value), r);
  return TRUE;
}

void addScript(WebKitUserContentManager* m, const std::string& source) {
  // Injected at document start, the script runs before the page's own, which can then count on
  // what it defines; sub-frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m, script);
  webkit_user_script_unref(script);
}

WebKitWebView* newWebView(Session* s) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* m = webkit_user_content_manager_new();
  addScript(m, runtimeScript(Transport::ScriptMessages, s->bridge->Names()));
  webkit_user_content_manager_register_script_message_handler_with_reply(m, "hmcall", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(m, "hmruntime", nullptr);
  g_signal_connect(m, "script-message-with-reply-received::hmcall", G_CALLBACK(onCall), s);
  g_signal_connect(m, "script-message-with-reply-received::hmruntime", G_CALLBACK(onRuntime), s);

  // Both properties can be set only at construction, so the context and the manager have to be
  // made first. The view holds its own references to them.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", m, nullptr));
  g_object_unref(context);
  g_object_unref(m);
  if (g_getenv("HM_WEBKIT_CONSOLE"))
    g_object_set(webkit_web_view_get_settings(view), "enable-write-console-messages-to-stdout",
                 TRUE, nullptr);
  GdkRGBA ink{10 / 255.0, 22 / 255.0, 40 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &ink);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  return view;
}

// TRUE stops the close and the window stays. FALSE lets GTK destroy it, and with its last window
// gone the application leaves g_application_run.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<Session*>(data)->app->beforeClose() ? TRUE : FALSE;
}

void applyBackground(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0a1628; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The window's icon in the sizes a window manager or task switcher picks
// from (_NET_WM_ICON), from the page's own mark.
void setIcon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const char* path : {"img/mark-24.png", "img/mark-32.png", "img/mark-48.png",
                           "img/mark-64.png", "img/mark-128.png"}) {
    const Asset* a = FindAsset(path);
    if (a == nullptr) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(a->data.data()),
                                a->data.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf; the extra reference keeps it in the list after the loader is
      // released.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(icon));
    }
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

void onActivate(GtkApplication* gapp, gpointer data) {
  auto* s = static_cast<Session*>(data);
  if (s->window != nullptr) {
    s->app->onSecondInstance();
    return;
  }
  GtkWidget* window = gtk_application_window_new(gapp);
  s->window = GTK_WINDOW(window);
  gtk_window_set_title(s->window, s->options.title.c_str());
  setIcon(s->window);
  gtk_window_set_decorated(s->window, FALSE);
  gtk_window_set_default_size(s->window, s->options.width, s->options.height);
  GdkGeometry hints{};
  hints.min_width = s->options.minWidth;
  hints.min_height = s->options.minHeight;
  gtk_window_set_geometry_hints(s->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  applyBackground(window);
  WebKitWebView* view = newWebView(s);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), s);
  // impl is set before the page loads because onRuntime uses it without a check, and before
  // startup, which receives it.
  s->impl = std::make_shared<GtkWindowImpl>(s->window, view);
  webkit_web_view_load_uri(view, kStartURL);
  gtk_widget_show_all(window);
  s->app->startup(s->impl);
}

GLogWriterOutput writeDiagnostics(GLogLevelFlags level, const GLogField* fields, gsize n,
                                  gpointer data) {
  // level is a set of bits. Debug lines are dropped but still reported as handled, so that GLib
  // does not turn to its fallback writer.
  if (level & G_LOG_LEVEL_DEBUG) return G_LOG_WRITER_HANDLED;
  const char* domain = "";
  const char* message = "";
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    // A negative length marks a NUL-terminated string; with other lengths the value cannot be read
    // as one, so the field is passed over.
    if (key == "GLIB_DOMAIN" && fields[i].length < 0)
      domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE" && fields[i].length < 0)
      message = static_cast<const char*>(fields[i].value);
  }
  (*static_cast<std::function<void(const std::string&)>*>(data))(std::string(domain) + ": " +
                                                                 message);
  return G_LOG_WRITER_HANDLED;
}

// The data folder's hand-over address: an abstract socket named after the
// folder, so that launchers of other folders (or users) never meet.
GSocketAddress* handOverAddress(const std::string& dataDir) {
  // Both sides build the name here and so agree on it. The prefix of 25 characters and 32 hex
  // digits make 57 bytes, well inside the 108 that Linux allows a socket name.
  std::string name = "net.hollowmarch.launcher/" + platform::SHA256Hex(dataDir).substr(0, 32);
  return g_unix_socket_address_new_with_type(name.c_str(), static_cast<gint>(name.size()),
                                             G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Only this user's launchers talk to each other: an abstract socket has no
// file permissions, so each side checks the other's user.
bool sameUser(GSocketConnection* conn) {
  GCredentials* creds = g_socket_get_credentials(g_socket_connection_get_socket(conn), nullptr);
  if (creds == nullptr) return false;
  bool same = g_credentials_get_unix_user(creds, nullptr) == getuid();
  g_object_unref(creds);
  return same;
}

// Reads one line of at most 64 KiB; empty when none came.
std::string readLine(GSocketConnection* conn) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  std::string line;
  char c = 0;
  while (line.size() < (64u << 10) && g_input_stream_read(in, &c, 1, nullptr, nullptr) == 1 &&
         c != '\n')
    line.push_back(c);
  // c is the last byte read, so text cut off by an end, an error or the limit gives "". The
  // longest line returned has 65535 characters: at 65536 the loop ends before it can read the
  // newline.
  return c == '\n' ? line : "";
}

bool writeLine(GSocketConnection* conn, const std::string& line) {
  std::string out = line + "\n";
  return g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), out.data(),
                                   out.size(), nullptr, nullptr, nullptr);
}

// Asks the launcher holding the data folder to show its window; true once it
// has said it will.
bool askToShow(const std::string& dataDir, const std::vector<std::string>& args) {
  GSocketClient* client = g_socket_client_new();
  // In seconds, for connecting and for each read or write, so a launcher that goes silent does not
  // hold this one for good.
  g_socket_client_set_timeout(client, 5);
  GSocketAddress* address = handOverAddress(dataDir);
  GSocketConnection* conn =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  // The order matters: args are sent only after the peer's user has been checked, and only the
  // word that onIncoming writes counts as a yes.
  bool shown = conn != nullptr && sameUser(conn) && writeLine(conn, json::Encode(args)) &&
               readLine(conn) == "shown";
  if (conn) g_object_unref(conn);
  g_object_unref(address);
  g_object_unref(client);
  return shown;
}

}  // namespace

Result<std::unique_ptr<GtkShell>> GtkShell::Create(const std::string& appID) {
  if (!gtk_init_check(nullptr, nullptr)) return NewError("gtk: no display");
  // One window per data folder is the shell's own rule (HandOverToRunning),
  // not the session bus's: it holds without a bus, and two data folders may
  // each have their window.
  GtkApplication* gapp = gtk_application_new(appID.c_str(), G_APPLICATION_NON_UNIQUE);
  return std::unique_ptr<GtkShell>(new GtkShell(gapp));
}

GtkShell::~GtkShell() {
  // Null when this process is not listening. The socket is let go before lock_, as members are
  // destroyed after this body.
  if (service_) {
    g_socket_service_stop(service_);
    g_object_unref(service_);
  }
  g_object_unref(gapp_);
}

bool GtkShell::HandOverToRunning(const std::vector<std::string>& args) {
  auto dir = config::Dir();
  if (!dir) return false;  // no data folder: nothing for two windows to share
  auto lock = FileLock::Acquire(PathFromUtf8(*dir) / "window.lock", Duration::zero());
  if (lock) {
    lock_ = std::move(*lock);
    listen(*dir);
    return false;
  }
  // Only a held lock means another launcher. On other errors this one goes on to its window
  // without lock or socket.
  if (!Is(lock.error(), ErrLocked)) return false;
  // The first launcher may still be on its way to listening.
  for (int i = 0; i < 50; ++i) {
    if (askToShow(*dir, args)) return true;
    // Up to 50 tries with 0.1 s after each give the other launcher about 5 s to put up its window,
    // plus the time the tries themselves take.
    g_usleep(G_USEC_PER_SEC / 10);
  }
  std::fprintf(stderr, "hollowmarch: another Hollowmarch has %s open and does not answer\n",
               dir->c_str());
  // True even without an answer: the lock is held, so going on here would make a second window for
  // the folder.
  return true;
}

void GtkShell::listen(const std::string& dataDir) {
  GSocketAddress* address = handOverAddress(dataDir);
  service_ = g_socket_service_new();
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    // Taken by a program of another user: the lock still keeps this folder
    // to one window; later starts just cannot show it.
    g_object_unref(service_);
    service_ = nullptr;
  } else {
    // Connected before the start, so no request arrives without a handler.
    g_signal_connect(service_, "incoming", G_CALLBACK(onIncoming), this);
    g_socket_service_start(service_);
  }
  g_object_unref(address);
}

int GtkShell::onIncoming(GSocketService*, GSocketConnection* conn, GObject*, void* data) {
  auto* self = static_cast<GtkShell*>(data);
  auto* s = static_cast<Session*>(self->session_);
  // Until the window exists the connection gets no "shown"; askToShow then returns false and the
  // other side tries again 0.1 s later. Another user's program gets no answer either.
  if (s == nullptr || s->window == nullptr || !sameUser(conn)) return TRUE;
  // This runs on the main loop, where a wait holds up the window, so a read gives up after 2 s of
  // silence.
  g_socket_set_timeout(g_socket_connection_get_socket(conn), 2);
  std::string args = readLine(conn);
  if (s->options.diagnostics) s->options.diagnostics("gtk: started again with " + args);
  // Answered before onSecondInstance runs, so the other process can end without waiting for it.
  writeLine(conn, "shown");
  s->app->onSecondInstance();
  return TRUE;
}

std::optional<platform::MonitorArea> GtkShell::PrimaryMonitorArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0)
    m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  // For example, at scale 2 a work area of 1280 by 693 at (0, 27) becomes the corners (0, 54) and
  // (2560, 1440) with a DPI of 192.
  int scale = gdk_monitor_get_scale_factor(m);
  if (scale < 1) return std::nullopt;
  // GDK gives the work area in logical pixels; restate it as device pixels
  // and DPI so the common arithmetic applies.
  return platform::MonitorArea{r.x * scale,
                               r.y * scale,
                               (r.x + r.width) * scale,
                               (r.y + r.height) * scale,
                               static_cast<uint32_t>(96 * scale),
                               static_cast<uint32_t>(96 * scale)};
}

Result<std::unique_ptr<Desktop>> WindowDesktop(const std::string& appID) {
  auto created = GtkShell::Create(appID);
  if (!created) return created.error();
  return std::unique_ptr<Desktop>(std::move(*created));
}

Error GtkShell::Run(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options) {
  Session s{&app, &bridge, options};
  if (s.options.diagnostics) {
    // GLib takes one writer per process, kept until exit.
    static auto* sink = new std::function<void(const std::string&)>(s.options.diagnostics);
    g_log_set_writer_func(writeDiagnostics, sink, nullptr);
  }
  g_signal_connect(gapp_, "activate", G_CALLBACK(onActivate), &s);
  // onIncoming finds the Session through this pointer; it is null outside the loop, so a request
  // then gets no answer.
  session_ = &s;
  int status = g_application_run(G_APPLICATION(gapp_), 0, nullptr);
  session_ = nullptr;
  app.shutdown();
  // The tasks use s and bridge by address, so both have to stay until the last one has ended.
  s.calls.Wait();
  if (status != 0) return Errorf("gtk: the application ended with status %d", status);
  return Error();
}

}  // namespace hm::shell
