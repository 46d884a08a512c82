// The window: a GTK top-level window whose whole area is a WebKitGTK web view showing the page of
// the local server. It starts hidden and comes to the screen when the page says it is ready (or
// after 4 s); it can hide into the tray and come back from there. Everything here runs on the one
// thread that called Open; other threads reach it through the queue behind Control.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "window/gtk/tray.h"
#include "window/module.h"
#include "window/text.h"

extern "C" const unsigned char quorvane_window_icon[];
extern "C" const unsigned char quorvane_window_icon_end[];

namespace quorvane::window::gtk {

namespace {

constexpr guint kTrayGraceSeconds = 10;
constexpr const char* kHandler = "quorvane";

// Work queued by other threads onto the window's thread. Once the window is gone, nothing more is
// queued and nothing queued runs.
struct Queue {
  std::mutex mu;
  std::vector<std::function<void()>> fns;
  bool alive = true;
  bool scheduled = false;
};

gboolean drain(gpointer p) {
  auto& q = *static_cast<std::shared_ptr<Queue>*>(p);
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(q->mu);
    fns.swap(q->fns);
    q->scheduled = false;
    if (!q->alive) return G_SOURCE_REMOVE;
  }
  for (auto& fn : fns) fn();
  return G_SOURCE_REMOVE;
}

void dispatch(const std::shared_ptr<Queue>& q, std::function<void()> fn) {
  std::lock_guard lock(q->mu);
  if (!q->alive) return;
  q->fns.push_back(std::move(fn));
  if (q->scheduled) return;
  q->scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Queue>(q),
                  [](gpointer p) { delete static_cast<std::shared_ptr<Queue>*>(p); });
}

// The program's icon, decoded once, at the sizes asked for.
std::vector<GdkPixbuf*> iconPixbufs(std::initializer_list<int> sizes) {
  static GdkPixbuf* source = [] {
    GInputStream* in = g_memory_input_stream_new_from_data(quorvane_window_icon,
                                                           quorvane_window_icon_end - quorvane_window_icon, nullptr);
    GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    return pb;
  }();
  std::vector<GdkPixbuf*> out;
  if (!source) return out;
  for (int s : sizes) out.push_back(gdk_pixbuf_scale_simple(source, s, s, GDK_INTERP_HYPER));
  return out;
}

std::vector<Image> trayImages() {
  std::vector<Image> images;
  for (GdkPixbuf* pb : iconPixbufs({16, 22, 24, 32, 48, 64})) {
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    Image img;
    img.size = gdk_pixbuf_get_width(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    for (int y = 0; y < img.size; ++y) img.rgba.insert(img.rgba.end(), px + y * stride, px + y * stride + img.size * 4);
    images.push_back(std::move(img));
    g_object_unref(rgba);
    g_object_unref(pb);
  }
  return images;
}

bool gtkPrefersDark() {
  GtkSettings* s = gtk_settings_get_default();
  gboolean prefer = FALSE;
  gchar* theme = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme, nullptr);
  auto darkName = [](const char* name) {
    if (!name) return false;
    gchar* low = g_ascii_strdown(name, -1);
    bool dark = g_str_has_suffix(low, "-dark") || g_str_has_suffix(low, ":dark");
    g_free(low);
    return dark;
  };
  bool dark = prefer || darkName(theme) || darkName(g_getenv("GTK_THEME"));
  g_free(theme);
  return dark;
}

// The desktop's colour preference from its settings portal: 1 dark, 2 light, 0 none or unknown.
// Asked only of a portal that already runs: the window does not wait for one to start.
guint32 portalColorScheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  guint32 scheme = 0;
  for (const char* method : {"ReadOne", "Read"}) {
    GVariant* v = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 300, nullptr, nullptr);
    if (!v) continue;
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {  // Read wraps it once more
      GVariant* next = g_variant_get_variant(inner);
      g_variant_unref(inner);
      inner = next;
    }
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(v);
    break;
  }
  g_object_unref(bus);
  return scheme;
}

// Whether the page will be shown dark. The web view follows GTK's theme, so the desktop's own
// preference is handed to GTK first; the window's background then matches the page's.
bool darkTheme() {
  guint32 scheme = portalColorScheme();
  if (scheme == 1 || scheme == 2) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1, nullptr);
  }
  return gtkPrefersDark();
}

}  // namespace

class Host {
 public:
  explicit Host(const module::Options& o) : opt_(o), origin_(originOf(o.URL)) {}
  module::Result run();

 private:
  void createWindow();
  void startPage();
  void startLater();
  void show();
  void present();
  void activate();
  void hideToTray();
  void message(const std::string& text);
  void fail(std::string detail);
  void destroy();
  void updateHidden();
  void trayChanged(bool available);
  Control control();

  static gboolean onDelete(GtkWidget*, GdkEvent*, Host* h);
  static void onDestroy(GtkWidget*, Host* h);
  static gboolean onState(GtkWidget*, GdkEventWindowState* e, Host* h);
  static void onActive(GObject*, GParamSpec*, Host* h);
  static gboolean onShowTimer(gpointer h);
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Host* h);
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, Host* h);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* r, Host* h);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Host* h);

  const module::Options& opt_;
  const std::string origin_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::shared_ptr<std::atomic<bool>> hidden_ = std::make_shared<std::atomic<bool>>(true);
  GMainLoop* loop_ = nullptr;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Tray tray_;
  bool dark_ = true;
  bool minimized_ = false, tray_start_ = false, shown_ = false, hinted_ = false, iconified_ = false;
  guint show_timer_ = 0, tray_timer_ = 0;
  int crashes_ = 0;
  module::Result result_;
};

module::Result Host::run() {
  static bool named = false;
  if (!named) {  // once per process: the toolkit keeps the first names
    named = true;
    if (!g_get_prgname()) g_set_prgname("quorvane");
    g_set_application_name(opt_.Title.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = g_getenv("WAYLAND_DISPLAY");
    if (!d || !*d) d = g_getenv("DISPLAY");
    return {module::Outcome::NoDisplay, std::string("cannot open display ") + (d ? d : "")};
  }
  dark_ = darkTheme();
  loop_ = g_main_loop_new(nullptr, FALSE);
  createWindow();

  Tray::Hooks hooks;
  hooks.Activate = [this] { activate(); };
  hooks.Exit = [this] { destroy(); };
  hooks.UpdateLabel = opt_.UpdateLabel;
  if (opt_.OnUpdate) hooks.Update = [fn = opt_.OnUpdate] { std::thread(fn).detach(); };
  hooks.AvailableChanged = [this](bool available) { trayChanged(available); };
  tray_.Start(opt_.Title, trayImages(), std::move(hooks));

  if (opt_.Later) {
    minimized_ = tray_start_ = true;
    opt_.Later([q = queue_, this] { dispatch(q, [this] { startLater(); }); });
  } else {
    minimized_ = opt_.Minimized;
    startPage();
  }
  if (opt_.Ready) opt_.Ready(control());
  if (win_) g_main_loop_run(loop_);

  {
    std::lock_guard lock(queue_->mu);
    queue_->alive = false;
    queue_->fns.clear();
  }
  hidden_->store(true);
  if (show_timer_) g_source_remove(show_timer_);
  if (tray_timer_) g_source_remove(tray_timer_);
  tray_.Stop();
  if (win_) gtk_widget_destroy(win_);
  // Let the toolkit finish what closing the window queued (the web view's processes are told to end).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(loop_);
  return result_;
}

Control Host::control() {
  Control c;
  c.Activate = [q = queue_, this] { dispatch(q, [this] { activate(); }); };
  c.Quit = [q = queue_, this] { dispatch(q, [this] { destroy(); }); };
  c.Hidden = [hidden = hidden_] { return hidden->load(); };
  c.Notify = [q = queue_, this](const std::string& title, const std::string& text) {
    dispatch(q, [this, title, text] { tray_.Notify(title, text); });
  };
  return c;
}

void Host::createWindow() {
  win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win_);
  gtk_window_set_title(w, opt_.Title.c_str());
  GList* icons = nullptr;
  for (GdkPixbuf* pb : iconPixbufs({16, 24, 32, 48, 64, 128, 256})) icons = g_list_append(icons, pb);
  gtk_window_set_icon_list(w, icons);
  g_list_free_full(icons, g_object_unref);

  // Sized in the toolkit's own pixels (already scaled for the display), fitted into the work area
  // and centred in it.
  int width = opt_.Width > 0 ? opt_.Width : 800, height = opt_.Height > 0 ? opt_.Height : 600;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (opt_.MinWidth > 0 && opt_.MinHeight > 0) {
    GdkGeometry g{};
    g.min_width = opt_.MinWidth;
    g.min_height = opt_.MinHeight;
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    width = std::min(width, area.width);
    height = std::min(height, area.height);
    const int outer_w = std::max(width, opt_.MinWidth), outer_h = std::max(height, opt_.MinHeight);
    gtk_window_move(w, area.x + std::max(0, (area.width - outer_w) / 2),
                    area.y + std::max(0, (area.height - outer_h) / 2));
  }
  gtk_window_set_default_size(w, width, height);

  // The page's own background colour, so nothing flashes white before it draws.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, dark_ ? "window { background-color: #121419; }" : "window { background-color: #f4f3ef; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  g_signal_connect(win_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(win_, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(win_, "window-state-event", G_CALLBACK(onState), this);
  g_signal_connect(win_, "notify::is-active", G_CALLBACK(onActive), this);
  g_signal_connect_swapped(win_, "show", G_CALLBACK(+[](Host* h) { h->updateHidden(); }), this);
  g_signal_connect_swapped(win_, "hide", G_CALLBACK(+[](Host* h) { h->updateHidden(); }), this);
}

void Host::startPage() {
  if (view_ || !win_) return;
  const std::string data = opt_.DataDir.empty() ? std::string() : opt_.DataDir;
  WebKitWebsiteDataManager* store = nullptr;
  if (!data.empty()) {
    g_mkdir_with_parents(data.c_str(), 0700);
    const std::string stored = data + "/data", cache = data + "/cache";
    store = webkit_website_data_manager_new("base-data-directory", stored.c_str(), "base-cache-directory",
                                            cache.c_str(), nullptr);
  } else {
    store = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  // One page that the program serves itself: no need for a browser's caches of many sites.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The page is a plain document: drawn without the GPU it needs half the web process's memory,
  // and it stays visible on drivers where WebKit's GPU path draws nothing.
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  GdkRGBA bg =
      dark_ ? GdkRGBA{18 / 255.0, 20 / 255.0, 25 / 255.0, 1} : GdkRGBA{244 / 255.0, 243 / 255.0, 239 / 255.0, 1};
  webkit_web_view_set_background_color(view_, &bg);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onPolicy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermission), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  // No context menu of the browser's own (reload, inspect, open in a new window).
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
                     return gboolean(TRUE);
                   }),
                   nullptr);
  // Pages never open windows of their own here.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, opt_.URL.c_str());
  show_timer_ = g_timeout_add(static_cast<guint>(std::max(0, opt_.ShowAfterMs)), onShowTimer, this);
}

void Host::startLater() {
  if (view_) return;  // the user opened the window already
  startPage();
}

gboolean Host::onShowTimer(gpointer p) {
  auto* h = static_cast<Host*>(p);
  h->show_timer_ = 0;
  h->show();
  return G_SOURCE_REMOVE;
}

void Host::show() {
  if (!view_ || shown_) return;  // only the first call acts
  shown_ = true;
  if (show_timer_) {
    g_source_remove(show_timer_);
    show_timer_ = 0;
  }
  if (minimized_) {
    // The tray keeps the program only where the desktop has one; elsewhere it waits minimized.
    if (tray_.Available() && (tray_start_ || (opt_.CloseToTray && opt_.CloseToTray()))) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(win_), FALSE);
    gtk_window_iconify(GTK_WINDOW(win_));
    gtk_widget_show(win_);
    return;
  }
  present();
}

void Host::present() {
  GtkWindow* w = GTK_WINDOW(win_);
  gtk_window_set_focus_on_map(w, TRUE);
  gtk_widget_show(win_);
  gtk_window_deiconify(w);
  guint32 when = GDK_CURRENT_TIME;
  GdkWindow* gw = gtk_widget_get_window(win_);
#ifdef GDK_WINDOWING_X11
  // Brought forward at the user's request (a click on the icon, a second start): stamped with the
  // server's time so the window manager's focus-stealing guard lets it through.
  if (gw && GDK_IS_X11_WINDOW(gw)) when = gdk_x11_get_server_time(gw);
#endif
  gtk_window_present_with_time(w, when);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (opt_.Shown) opt_.Shown();
}

void Host::activate() {
  if (!win_) return;
  if (!view_) {
    minimized_ = false;
    startPage();
    return;  // the page's "ready" (or the timer) brings it up
  }
  if (!shown_) {
    minimized_ = false;
    show();
    return;
  }
  present();
}

void Host::hideToTray() {
  gtk_widget_hide(win_);
  if (hinted_) return;
  hinted_ = true;
  tray_.Notify(opt_.Title, std::string(kTrayHint));
}

void Host::message(const std::string& text) {
  Message m = splitMessage(text);
  if (m.kind == "ready") {
    show();
  } else if (m.kind == "attention") {
    if (gtk_widget_get_visible(win_)) {
      // Marked urgent for the desktop's panel until the user comes to it.
      if (!gtk_window_is_active(GTK_WINDOW(win_))) gtk_window_set_urgency_hint(GTK_WINDOW(win_), TRUE);
    } else if (!m.rest.empty()) {
      tray_.Notify(opt_.Title, std::string(m.rest));
    }
  }
}

void Host::fail(std::string detail) {
  result_ = {module::Outcome::WebViewFailed, std::move(detail)};
  destroy();
}

void Host::destroy() {
  if (win_) gtk_widget_destroy(win_);
}

void Host::updateHidden() { hidden_->store(!win_ || !gtk_widget_get_visible(win_) || iconified_); }

void Host::trayChanged(bool available) {
  if (tray_timer_) {
    g_source_remove(tray_timer_);
    tray_timer_ = 0;
  }
  if (available || !win_ || !shown_ || gtk_widget_get_visible(win_)) return;
  // The tray host went away with the window hidden in it. A restarting host comes back within
  // moments; otherwise the window waits minimized where the user can find it.
  tray_timer_ = g_timeout_add_seconds(
      kTrayGraceSeconds,
      [](gpointer p) {
        auto* h = static_cast<Host*>(p);
        h->tray_timer_ = 0;
        if (h->tray_.Available() || !h->win_ || gtk_widget_get_visible(h->win_)) return G_SOURCE_REMOVE;
        gtk_window_set_focus_on_map(GTK_WINDOW(h->win_), FALSE);
        gtk_window_iconify(GTK_WINDOW(h->win_));
        gtk_widget_show(h->win_);
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean Host::onDelete(GtkWidget*, GdkEvent*, Host* h) {
  // Hidden into the tray only where a tray can give it back.
  if (h->tray_.Available() && h->opt_.CloseToTray && h->opt_.CloseToTray()) {
    h->hideToTray();
    return TRUE;
  }
  return FALSE;
}

void Host::onDestroy(GtkWidget*, Host* h) {
  h->win_ = nullptr;
  h->view_ = nullptr;
  h->updateHidden();
  g_main_loop_quit(h->loop_);
}

gboolean Host::onState(GtkWidget*, GdkEventWindowState* e, Host* h) {
  h->iconified_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  h->updateHidden();
  return FALSE;
}

void Host::onActive(GObject*, GParamSpec*, Host* h) {
  if (!h->win_ || !gtk_window_is_active(GTK_WINDOW(h->win_))) return;
  gtk_window_set_urgency_hint(GTK_WINDOW(h->win_), FALSE);
  if (h->view_) gtk_widget_grab_focus(GTK_WIDGET(h->view_));
}

gboolean Host::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Host* h) {
  const gchar* uri = h->view_ ? webkit_web_view_get_uri(h->view_) : nullptr;
  if (!uri || originOf(uri) != h->origin_ || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "not accepted");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  // Every message goes back to the page as it came: the page knows from the echo that the window
  // has heard it.
  JSCValue* echo = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, echo);
  g_object_unref(echo);
  h->message(text);
  return TRUE;
}

gboolean Host::onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, Host* h) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show is never saved to disk by it.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string origin = originOf(uri ? uri : "");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !origin.empty() && origin == h->origin_) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  // Only the program's own page is shown here. A web address the user followed opens in the
  // desktop's browser; anything else (files, other schemes, script-driven moves) goes nowhere.
  webkit_policy_decision_ignore(d);
  if (!origin.empty() && webkit_navigation_action_is_user_gesture(action) && h->opt_.OpenExternal) {
    h->opt_.OpenExternal(uri);
  }
  return TRUE;
}

gboolean Host::onPermission(WebKitWebView*, WebKitPermissionRequest* r, Host*) {
  // The page reads the clipboard when the user pastes a link; every other request is refused.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) {
    webkit_permission_request_allow(r);
    return TRUE;
  }
  webkit_permission_request_deny(r);
  return TRUE;
}

void Host::onTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Host* h) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Before the window ever came up the web view does not work here at all; later, a lost page is
  // loaded again a few times before the window gives up.
  if (!h->shown_ || ++h->crashes_ > 3) {
    h->fail("the web view's process ended");
    return;
  }
  webkit_web_view_reload(view);
}

}  // namespace quorvane::window::gtk

extern "C" __attribute__((visibility("default"))) void quorvane_window_open(
    const quorvane::window::module::Options& options, quorvane::window::module::Result* result) {
  using namespace quorvane::window;
  static std::atomic<bool> open{false};
  if (open.exchange(true)) {
    *result = {module::Outcome::AlreadyOpen, {}};
    return;
  }
  {
    gtk::Host host(options);
    *result = host.run();
  }
  open.store(false);
}
