/*
 * Plays the desktop's part for a program under test. A thread with its own GLib main loop answers
 * on the session bus as the tray's watcher and as the notification service, and stores what
 * programs send. Test threads read copies of those lists under a mutex and drive a program's tray
 * item and menu with blocking D-Bus calls on the same connection. The X display half shares no
 * state with the bus half: the window methods work from a window id and open a short-lived
 * connection per call, while the focus thief keeps its own open for as long as it lives.
 */
#include "support/fake_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane::testkit {

// Tests the predicate before the clock, so it runs at least once even with a zero deadline. With
// 50 ms and a quick predicate it is tried at about 0, 20, 40 and 60 ms, and only then is the wait
// given up. A slow predicate is not interrupted.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// GDBus checks incoming calls against this description before a handler runs, so the handlers can
// unpack arguments without checking their types. A changed signature here needs the matching
// format string changed in the handler.
constexpr const char* kWatcherXML = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)xml";

// The "in" arguments of Notify must stay in step with the format string that notifyMethod unpacks
// them with.
constexpr const char* kNotifyXML = R"xml(<node>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
 </interface>
</node>)xml";

// Returns the first interface of the parsed text, so the XML has to be valid and declare at least
// one. The result points into the node, which is why the node is not released here.
GDBusInterfaceInfo* info(const char* xml) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return node->interfaces[0];  // kept for the life of the process
}

// Gives an empty string for null and for a value of another type. Object paths are accepted beside
// strings because the item's "Menu" property is one. The caller keeps its reference to v.
std::string str(GVariant* v) {
  if (!v) return {};
  std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(v, nullptr)
                      : "";
  return s;
}

}  // namespace

struct FakeDesktop::Impl {
  Config config;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;
  // Guards registrations, notifications and next_id, which the loop thread writes while test
  // threads read the lists.
  mutable std::mutex mu;
  std::vector<std::string> registrations;
  std::vector<Notification> notifications;
  unsigned next_id = 1;
  // Registration ids from GDBus; 0 means the object is not on the bus.
  guint watcher_obj = 0, notify_obj = 0;

  // Runs fn on the fake's own loop and waits for it.
  void onLoop(std::function<void()> fn) {
    // The promise lives on the caller's stack; this is sound because the caller does not leave
    // before the job has set it.
    std::promise<void> done;
    struct Job {
      std::function<void()> fn;
      std::promise<void>* done;
    };
    // GDBus delivers an object's calls in the thread-default context of the thread that registered
    // it, so objects have to be registered from this loop and not from the test's thread.
    g_main_context_invoke(
        ctx,
        [](gpointer p) {
          auto* job = static_cast<Job*>(p);
          job->fn();
          job->done->set_value();
          delete job;
          // Makes the job run once; otherwise the loop would call it again with the deleted
          // pointer.
          return G_SOURCE_REMOVE;
        },
        new Job{std::move(fn), &done});
    done.get_future().wait();
  }

  // True only if the bus answers 1, which means this connection has just become the name's owner.
  // The flag asks the bus not to queue the request, so a name held by another process fails at
  // once. A failed call also gives false.
  bool requestName(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    return code == 1;
  }

  void releaseName(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  // Blocks the calling thread for up to ten seconds and turns a D-Bus error into an exception that
  // starts with the method's name. A reply of another type than the given one is an error too; a
  // null type accepts whatever comes. The caller must unref the result.
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params, const char* reply) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                              nullptr, &err);
    if (err) {
      std::string msg = err->message;
      g_error_free(err);
      throw std::runtime_error(std::string(method) + ": " + msg);
    }
    return r;
  }

  // Asks the item where its menu object lives, since the program chooses that path. The reply
  // wraps the property in a variant, which has to be unpacked and released separately from the
  // reply itself.
  std::string menuPath(const std::string& service) {
    GVariant* r = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string path = str(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return path;
  }

  static void watcherMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An item may register with an object path instead of a bus name. The sender's unique name
      // is stored then, so that the entry can be used as a destination: "/some/path" from ":1.42"
      // becomes ":1.42".
      std::string s = service[0] == '/' ? std::string(sender) : std::string(service);
      {
        std::lock_guard lock(self->mu);
        self->registrations.push_back(s);
      }
      // Emitted after the lock is released, with the same string that was stored, so a listener
      // that reads the list on this signal finds the entry there.
      g_dbus_connection_emit_signal(self->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", s.c_str()), nullptr);
    }
    // Reached for host registrations as well, which are acknowledged without being recorded.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  static GVariant* watcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The interface declares three properties and two are answered above, so what is left here is
    // the list of registered items.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    // Held until the list is built, as the builder copies each string from the shared vector.
    std::lock_guard lock(self->mu);
    for (const auto& r : self->registrations) g_variant_builder_add(&b, "s", r.c_str());
    return g_variant_builder_end(&b);
  }

  static void notifyMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& c : self->config.capabilities) g_variant_builder_add(&b, "s", c.c_str());
      // Building the tuple consumes the builder, so it needs no clearing.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
      return;
    }
    if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
      return;
    }
    // CloseNotification ends here: it gets an empty reply, the stored notification stays in the
    // list and no NotificationClosed signal is sent.
    if (g_strcmp0(method, "Notify") != 0) {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The "&s" strings are borrowed from params and must not be freed, while the iterator and the
    // hints are owned here and released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    Notification n{app, summary, body, replaces, {}, false, 0};
    const char* a = nullptr;
    while (g_variant_iter_next(actions, "&s", &a)) n.actions.push_back(a);
    g_variant_iter_free(actions);
    // Only an "image-data" hint of exactly this type counts as an image; an icon name or a hint of
    // another shape leaves the flag false.
    GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"));
    n.image = image != nullptr;
    if (image) g_variant_unref(image);
    g_variant_unref(hints);
    {
      std::lock_guard lock(self->mu);
      // A replacement keeps the id it names but is still appended as a new entry. After a first
      // Notify (id 1), one that replaces 1 gets id 1 again, the list holds two entries, and the
      // next fresh one gets id 2.
      n.id = replaces ? replaces : self->next_id++;
      self->notifications.push_back(n);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", n.id));
  }
};

FakeDesktop::FakeDesktop() : FakeDesktop(Config{}) {}

FakeDesktop::FakeDesktop(Config config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("no session bus: run inside tests/support/desktop-session");
  impl_->ctx = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->ctx, FALSE);
  std::promise<void> started;
  impl_->thread = std::thread([this, &started, address = std::string(address)] {
    // Pushed before the connection is made, so that what GDBus sets up from this thread is
    // dispatched by this loop.
    g_main_context_push_thread_default(impl_->ctx);
    impl_->bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    // Set whether or not the connection succeeded: the constructor waits for it and then looks at
    // bus.
    started.set_value();
    g_main_loop_run(impl_->loop);
    g_main_context_pop_thread_default(impl_->ctx);
  });
  started.get_future().wait();
  if (!impl_->bus) throw std::runtime_error("cannot connect to the session bus");
  // The object is registered before the name is requested, so a program that sees the name appear
  // can call it right away.
  impl_->onLoop([this] {
    static const GDBusInterfaceVTable notify_vtable = {Impl::notifyMethod, nullptr, nullptr, {}};
    if (impl_->config.notifications) {
      impl_->notify_obj =
          g_dbus_connection_register_object(impl_->bus, "/org/freedesktop/Notifications", info(kNotifyXML),
                                            &notify_vtable, impl_.get(), nullptr, nullptr);
    }
  });
  if (impl_->config.notifications && !impl_->requestName("org.freedesktop.Notifications")) {
    throw std::runtime_error("cannot own the notification service's name");
  }
  if (impl_->config.tray) StartTray();
}

FakeDesktop::~FakeDesktop() {
  // The constructor ran a job on the loop, so the loop is known to be running and quit takes
  // effect. The thread is joined before the connection and the context go, because it uses both.
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  if (impl_->bus) {
    g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
    g_object_unref(impl_->bus);
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
}

// Puts the watcher on the bus, object first and name second. It can be called after StopTray,
// which clears the id so the object is registered anew. Calling it while the name is already held
// throws, because the bus then answers with a code other than 1.
void FakeDesktop::StartTray() {
  impl_->onLoop([this] {
    static const GDBusInterfaceVTable vtable = {Impl::watcherMethod, Impl::watcherProperty, nullptr, {}};
    if (!impl_->watcher_obj) {
      impl_->watcher_obj = g_dbus_connection_register_object(impl_->bus, "/StatusNotifierWatcher", info(kWatcherXML),
                                                             &vtable, impl_.get(), nullptr, nullptr);
    }
  });
  if (!impl_->requestName("org.kde.StatusNotifierWatcher")) throw std::runtime_error("cannot own the watcher's name");
}

// Gives up the name before the object, so programs see the tray go away as a whole. Registrations
// made so far stay in the list, and an item that registers again after a restart appears twice.
void FakeDesktop::StopTray() {
  impl_->releaseName("org.kde.StatusNotifierWatcher");
  impl_->onLoop([this] {
    if (impl_->watcher_obj) g_dbus_connection_unregister_object(impl_->bus, impl_->watcher_obj);
    impl_->watcher_obj = 0;
  });
}

std::vector<std::string> FakeDesktop::Registrations() const {
  std::lock_guard lock(impl_->mu);
  return impl_->registrations;
}

std::vector<Notification> FakeDesktop::Notifications() const {
  std::lock_guard lock(impl_->mu);
  return impl_->notifications;
}

// Asks for the layout from the root (0) at full depth (-1) with all properties, but returns only
// the top level; submenus are not descended into. The reply is a revision followed by the root
// node, whose third member holds the children.
std::vector<MenuItem> FakeDesktop::Menu(const std::string& service) {
  GVariant* r = impl_->call(service, impl_->menuPath(service), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  std::vector<MenuItem> items;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child arrives wrapped in a variant, so it takes two steps, and two references, to reach
    // the node.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &props, nullptr);
    GVariant* label = g_variant_lookup_value(props, "label", G_VARIANT_TYPE_STRING);
    GVariant* type = g_variant_lookup_value(props, "type", G_VARIANT_TYPE_STRING);
    // An item without a label or type, as the protocol allows for default values, gets an empty
    // string here.
    item.label = str(label);
    item.type = str(type);
    if (label) g_variant_unref(label);
    if (type) g_variant_unref(type);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
    items.push_back(item);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return items;
}

// Tells the program that its root menu is about to open, as a tray does. True means the program
// says its layout has changed and should be fetched again.
bool FakeDesktop::AboutToShow(const std::string& service) {
  GVariant* r = impl_->call(service, impl_->menuPath(service), "com.canonical.dbusmenu", "AboutToShow",
                            g_variant_new("(i)", 0), "(b)");
  gboolean changed = FALSE;
  g_variant_get(r, "(b)", &changed);
  g_variant_unref(r);
  return changed;
}

// Sends the event a tray sends for a chosen menu entry. The id is one that Menu returned; a
// program may give out new ids when it rebuilds its menu.
void FakeDesktop::Click(const std::string& service, int id) {
  GVariant* r = impl_->call(service, impl_->menuPath(service), "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  g_variant_unref(r);
}

void FakeDesktop::ActivateItem(const std::string& service) {
  GVariant* r = impl_->call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                            g_variant_new("(ii)", 0, 0), nullptr);
  g_variant_unref(r);
}

// Reads a property as text. A tooltip is a structure of icon name, pixmaps, title and text, of
// which the title is returned. Other values that are neither a string nor an object path give an
// empty string.
std::string FakeDesktop::ItemProperty(const std::string& service, const std::string& name) {
  GVariant* r = impl_->call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* title = nullptr;
    g_variant_get(v, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    out = title;
  } else {
    out = str(v);
  }
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

// Counts the pixmaps that are square and have four bytes for each pixel: a 22 by 22 icon must
// carry 1936 bytes. Two pixmaps of the same size count twice.
int FakeDesktop::IconSizes(const std::string& service) {
  GVariant* r = impl_->call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), "(v)");
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  int n = 0;
  for (gsize i = 0; i < g_variant_n_children(v); ++i) {
    GVariant* e = g_variant_get_child_value(v, i);
    gint32 w = 0, h = 0;
    GVariant* data = nullptr;
    g_variant_get(e, "(ii@ay)", &w, &h, &data);
    if (w > 0 && w == h && g_variant_n_children(data) == static_cast<gsize>(w * h * 4)) ++n;
    g_variant_unref(data);
    g_variant_unref(e);
  }
  g_variant_unref(v);
  g_variant_unref(r);
  return n;
}

// Broadcasts the signal without looking the id up in the stored notifications. The flush returns
// once the message has been written out, not once the program has handled it.
void FakeDesktop::InvokeDefault(unsigned id) {
  g_dbus_connection_emit_signal(impl_->bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

// ---- the X display ----

namespace {

// Windows come and go while the tests look at them: an error about one that just went is no
// reason to end the test program (what Xlib does by default).
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

struct Conn {
  Conn() {
    // The error handler is process-wide, so it is installed once, before the first connection is
    // opened.
    static const bool once = (XSetErrorHandler(ignoreErrors), true);
    (void)once;
    d = XOpenDisplay(nullptr);
  }
  Display* d = nullptr;
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
};

// A property of a window read whole: its items (8-bit items as bytes, 32-bit items as longs, as
// Xlib gives them), or nothing when the window has no such property of that type.
struct Property {
  unsigned long items = 0;
  std::vector<unsigned char> data;
};
// The length is counted in 32-bit units whatever the format: 1024 allows a name of 4096 bytes, and
// 1 allows a single atom or number. Anything beyond it is cut off.
std::optional<Property> windowProperty(Display* d, Window w, const char* name, Atom type, long longs) {
  Atom got_type;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, longs, False, type, &got_type, &format, &n,
                                     &after, &data) == Success &&
                  data;
  std::optional<Property> out;
  if (ok && got_type == type) {
    // Xlib hands out 32-bit items as longs, so one process id takes 8 bytes where long has 64
    // bits, not 4.
    const std::size_t size = format == 8 ? n : format == 16 ? n * sizeof(short) : n * sizeof(long);
    out = Property{n, std::vector<unsigned char>(data, data + size)};
  }
  if (data) XFree(data);
  return out;
}

std::string windowName(Display* d, Window w) {
  auto p = windowProperty(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), 1024);
  return p ? std::string(p->data.begin(), p->data.end()) : std::string();
}

// Gives 0 when the window names no process. Needing exactly one item ensures that the copied bytes
// are there.
long windowPid(Display* d, Window w) {
  auto p = windowProperty(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
  if (!p || p->items != 1) return 0;
  unsigned long pid = 0;
  std::memcpy(&pid, p->data.data(), sizeof pid);
  return static_cast<long>(pid);
}

// The toolkit's client leader window carries the program's name too, but no window type.
bool hasWindowType(Display* d, Window w) {
  auto p = windowProperty(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 1);
  return p && p->items == 1;
}

}  // namespace

// Looks only at direct children of the root window, so a window that a window manager has put
// inside a frame is not found. The title must match exactly, a pid of 0 matches any process, and
// of several matches the lowest in the stacking order wins.
std::optional<XWindow> XWindow::Find(const std::string& title, pid_t pid) {
  Conn c;
  if (!c.d) return std::nullopt;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.d, DefaultRootWindow(c.d), &root, &parent, &kids, &n)) return std::nullopt;
  std::optional<XWindow> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    if (windowName(c.d, kids[i]) != title) continue;
    if (pid != 0 && windowPid(c.d, kids[i]) != pid) continue;
    if (!hasWindowType(c.d, kids[i])) continue;
    found = XWindow(kids[i]);
  }
  if (kids) XFree(kids);
  return found;
}

bool XWindow::Viewable() const {
  Conn c;
  XWindowAttributes a;
  // Viewable is stricter than mapped: the window's ancestors must be mapped too. The attributes
  // are read only after the call has filled them.
  return c.d && XGetWindowAttributes(c.d, id_, &a) && a.map_state == IsViewable;
}

bool XWindow::Urgent() const {
  Conn c;
  if (!c.d) return false;
  XWMHints* h = XGetWMHints(c.d, id_);
  bool urgent = h && (h->flags & XUrgencyHint);
  if (h) XFree(h);
  return urgent;
}

// Asks as a window manager does when its close button is pressed. The program decides what to do,
// so the window may still exist when this returns.
void XWindow::RequestClose() const {
  Conn c;
  if (!c.d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id_;
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window.
  XSendEvent(c.d, id_, False, NoEventMask, &e);
  XFlush(c.d);
}

void XWindow::Focus() const {
  Conn c;
  if (!c.d) return;
  XSetInputFocus(c.d, id_, RevertToParent, CurrentTime);
  // Waits until the server has processed the request. A window that is not viewable cannot take
  // the focus; the resulting error is swallowed by the handler.
  XSync(c.d, False);
}

FocusThief::FocusThief() {
  XSetErrorHandler(ignoreErrors);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Kept open because closing the connection would destroy the window. It stays unset when no
  // display opens, and the destructor then does nothing.
  display_ = d;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  window_ = w;
  XMapRaised(d, w);
  XSync(d, False);
  // The window must be viewable before it can take the focus.
  for (int i = 0; i < 500; ++i) {
    // Up to 500 tries 10 ms apart, about five seconds; after that the focus is requested anyway.
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

FocusThief::~FocusThief() {
  if (!display_) return;
  auto* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

void XWindow::Click(int x, int y) const {
  Conn c;
  if (!c.d) return;
  Window child;
  int rx = 0, ry = 0;
  // The fake pointer moves in root coordinates: for a window at (100, 50), a click at (10, 20)
  // goes to (110, 70). The click lands on whatever window is on top there.
  XTranslateCoordinates(c.d, id_, DefaultRootWindow(c.d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(c.d, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(c.d, 1, True, CurrentTime);
  XTestFakeButtonEvent(c.d, 1, False, CurrentTime);
  XSync(c.d, False);
}

XWindow::Size XWindow::Geometry() const {
  Conn c;
  XWindowAttributes a;
  if (!c.d || !XGetWindowAttributes(c.d, id_, &a)) return {};
  return {a.width, a.height};
}

XWindow::Size XWindow::MinSize() const {
  Conn c;
  XSizeHints hints{};
  long supplied = 0;
  if (!c.d || !XGetWMNormalHints(c.d, id_, &hints, &supplied) || !(hints.flags & PMinSize)) return {};
  return {hints.min_width, hints.min_height};
}

// Needs a viewable window that lies within the screen, as the server refuses the image otherwise;
// the shot is then empty.
XWindow::Shot XWindow::Capture() const {
  Conn c;
  Shot s;
  XWindowAttributes a;
  if (!c.d || !XGetWindowAttributes(c.d, id_, &a)) return s;
  XImage* img = XGetImage(c.d, id_, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return s;
  s.width = a.width;
  s.height = a.height;
  s.rgb.reserve(static_cast<std::size_t>(s.width) * s.height * 3);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      // The shifts expect 8 bits per channel with red highest: 0x336699 is stored as 0x33, 0x66,
      // 0x99.
      s.rgb.push_back(static_cast<unsigned char>((p & img->red_mask) >> 16));
      s.rgb.push_back(static_cast<unsigned char>((p & img->green_mask) >> 8));
      s.rgb.push_back(static_cast<unsigned char>(p & img->blue_mask));
    }
  }
  XDestroyImage(img);
  return s;
}

std::size_t XWindow::Shot::Colours() const {
  std::set<unsigned> seen;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) seen.insert((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return seen.size();
}

// Gives 0 beyond the end of the data, which looks the same as black. x must be below the width,
// since a larger one counts into the next row. In a shot 100 wide, (5, 2) starts at byte (200 + 5)
// * 3 = 615.
unsigned XWindow::Shot::Pixel(int x, int y) const {
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return i + 2 < rgb.size() ? (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2] : 0;
}

bool XWindow::Shot::SavePNG(const std::string& path) const {
  if (rgb.empty()) return false;
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

}  // namespace quorvane::testkit
