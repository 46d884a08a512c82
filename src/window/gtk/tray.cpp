/*
 * Puts an icon with a menu into the desktop's tray over the D-Bus session bus, and shows
 * notifications through the desktop's notification service. Start must come first: it exports the
 * item and menu objects, claims a bus name and begins watching for the tray's watcher, and the
 * item is registered once both the name and the watcher are there. From then on the host reads
 * properties and calls methods, and clicks are queued as idle jobs that run the caller's hooks.
 * State is shared between the callbacks without locks, so everything relies on running in the
 * thread of the GLib main loop. Stop cancels the calls in flight, so that their late replies leave
 * the object alone.
 */
#include "window/gtk/tray.h"

#include <unistd.h>

#include <algorithm>

#include "window/text.h"

namespace quorvane::window::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against this description before it hands them over, so its
// signatures and the handlers have to change together. A property added here also needs a value of
// the declared type from itemProperty.
constexpr const char* kItemXML = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The argument types here are what menuMethod unpacks with its g_variant_get formats. Changing a
// signature without its format string would make the unpacking fail at run time, not at compile
// time.
constexpr const char* kMenuXML = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* interfaceInfo(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // Kept for the life of the process: the registrations point into it.
  return node ? node->interfaces[0] : nullptr;
}

// The array is copied into the variant, so the caller's buffer may go away right after the call.
// The result is floating, and whatever container takes it in becomes its owner.
GVariant* bytes(const unsigned char* data, std::size_t n) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, n, 1);
}

// The icons as the tray wants them: ARGB32 in network byte order, one entry per size.
GVariant* pixmaps(const std::vector<Image>& icons) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const Image& img : icons) {
    std::vector<unsigned char> argb(img.rgba.size());
    // Moves alpha from the end of each pixel to the front: RGBA 10 20 30 FF becomes FF 10 20 30.
    // The bound i + 3 keeps a trailing partial pixel from being read past the end of the data.
    for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
      argb[i] = img.rgba[i + 3];
      argb[i + 1] = img.rgba[i];
      argb[i + 2] = img.rgba[i + 1];
      argb[i + 3] = img.rgba[i + 2];
    }
    g_variant_builder_add(&b, "(ii@ay)", img.size, img.size, bytes(argb.data(), argb.size()));
  }
  return g_variant_builder_end(&b);
}

// An absent or empty list of names means that every property is wanted, which is how dbusmenu
// callers ask for all of them.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const char* n = nullptr;
    g_variant_get_child(names, i, "&s", &n);
    if (g_strcmp0(n, name) == 0) return true;
  }
  return false;
}

// Copies the wanted entries of an a{sv} dictionary into a new one. It uses up props, so a caller
// passes a fresh floating dictionary and must not touch it afterwards; names stays with the
// caller. props must not be null, which is why the menu code checks an id before asking for its
// properties.
GVariant* filtered(GVariant* props, GVariant* names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed from props while the value comes with its own reference. So each value is
  // released in every round, and props only after the loop.
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    if (wanted(names, key)) g_variant_builder_add(&b, "{sv}", key, value);
    g_variant_unref(value);
  }
  g_variant_unref(props);
  return g_variant_builder_end(&b);
}

}  // namespace

Tray::~Tray() { Stop(); }

void Tray::Start(std::string title, std::vector<Image> icons, Hooks hooks) {
  title_ = std::move(title);
  icons_ = std::move(icons);
  hooks_ = std::move(hooks);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the object stays inert: Notify, registerItem and Stop all return at once
  // when bus_ is null.
  if (!bus_) return;
  cancel_ = g_cancellable_new();

  // The interface descriptions and tables are static because GDBus keeps using them after this
  // call returns. The null third entry of each table means that there is no setter, in keeping
  // with the read-only properties.
  static GDBusInterfaceInfo* item_info = interfaceInfo(kItemXML);
  static GDBusInterfaceInfo* menu_info = interfaceInfo(kMenuXML);
  static const GDBusInterfaceVTable item_vtable = {itemMethod, itemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {menuMethod, menuProperty, nullptr, {}};
  // Both objects are exported before the name is claimed and the watcher is told of it, so a host
  // that reacts to the registration at once already finds the item and its menu.
  item_obj_ = g_dbus_connection_register_object(bus_, kItemPath, item_info, &item_vtable, this, nullptr, nullptr);
  menu_obj_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info, &menu_vtable, this, nullptr, nullptr);
  update_label_ = hooks_.UpdateLabel ? hooks_.UpdateLabel() : "";

  host_sub_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, onHostSignal, this, nullptr);
  notify_sub_ = g_dbus_connection_signal_subscribe(bus_, kNotifyName, kNotifyName, nullptr, kNotifyPath, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, onNotificationSignal, this, nullptr);
  // The process id keeps the names of several running programs apart: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, onNameAcquired, nullptr,
                                          this, nullptr);
  // Watching also reports the current state, so a watcher that is already running leads to
  // onWatcherAppeared without a separate query.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, onWatcherAppeared,
                                             onWatcherVanished, this, nullptr);
  g_dbus_connection_call(bus_, kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, onCapabilities, this);
}

// Can be called repeatedly, and the destructor does so too: after the first run bus_ is null and
// the rest is skipped.
void Tray::Stop() {
  if (!bus_) return;
  // Cancelling comes first because the pending calls carry a bare pointer to this object. Their
  // callbacks may still run after the object is gone, but then they get a cancelled error and
  // return before using the pointer.
  g_cancellable_cancel(cancel_);
  g_clear_object(&cancel_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (host_sub_) g_dbus_connection_signal_unsubscribe(bus_, host_sub_);
  if (notify_sub_) g_dbus_connection_signal_unsubscribe(bus_, notify_sub_);
  if (item_obj_) g_dbus_connection_unregister_object(bus_, item_obj_);
  if (menu_obj_) g_dbus_connection_unregister_object(bus_, menu_obj_);
  watch_id_ = name_id_ = host_sub_ = notify_sub_ = item_obj_ = menu_obj_ = 0;
  // Queued jobs hold a pointer to the tray as well. Removing a source also runs its destroy
  // function, which frees the Job.
  for (guint id : pending_) g_source_remove(id);
  pending_.clear();
  // Answers already queued (the exit item's own reply among them) go out before the process ends.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_clear_object(&bus_);
  watcher_present_ = registered_ = false;
}

// ---- the item and its registration ----

void Tray::onNameAcquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  t->name_owned_ = true;
  t->registerItem();
}

void Tray::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  // Also when the desktop's tray host restarted: the new watcher knows nothing of the icon.
  auto* t = static_cast<Tray*>(self);
  t->watcher_present_ = true;
  t->registered_ = false;
  t->registerItem();
  t->readHostPresent();
}

void Tray::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  t->watcher_present_ = false;
  t->registered_ = false;
  t->setAvailability();
}

// Called when the name is acquired and again when a watcher appears, since the two may come in
// either order. The first call finds one condition missing and returns, the second sends the
// request. After a watcher restart the name is still owned, so the request goes out straight away.
void Tray::registerItem() {
  if (!bus_ || !name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                         onRegistered, this);
}

void Tray::onRegistered(GObject* source, GAsyncResult* res, gpointer self) {
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  // The cancelled case has to be told apart before self is touched. Any other error comes while
  // the tray is alive and simply counts as not registered.
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    return;  // the tray is gone; self with it
  }
  auto* t = static_cast<Tray*>(self);
  t->registered_ = v != nullptr;
  if (v) g_variant_unref(v);
  if (err) g_error_free(err);
  t->setAvailability();
}

// Asks the watcher whether a host that displays items is present. The reply arrives later and ends
// in setAvailability, so callers must not expect host_present_ to be current when this returns.
void Tray::readHostPresent() {
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      [](GObject* source, GAsyncResult* res, gpointer self) {
        GError* err = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(err);
          return;
        }
        auto* t = static_cast<Tray*>(self);
        // A watcher that cannot say is taken at its word that it shows items.
        t->host_present_ = true;
        if (v) {
          GVariant* inner = nullptr;
          g_variant_get(v, "(v)", &inner);
          // Only a boolean overrides the assumption made above. An error, or a value of another
          // type, leaves host_present_ true.
          if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) t->host_present_ = g_variant_get_boolean(inner);
          g_variant_unref(inner);
          g_variant_unref(v);
        }
        if (err) g_error_free(err);
        t->setAvailability();
      },
      this);
}

void Tray::onHostSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                        gpointer self) {
  auto* t = static_cast<Tray*>(self);
  // Both signals lead to reading the property again instead of setting the flag directly: when one
  // host leaves, another may still be there, and only the watcher knows.
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0 ||
      g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
    t->readHostPresent();
  }
}

// Every change of the watcher, registration or host state that is settled ends here. The hook runs
// only when the result differs from the last one reported, so repeated replies with the same
// outcome cause no repeated notice. The new value is stored before the hook runs, so a nested call
// sees it.
void Tray::setAvailability() {
  bool now = Available();
  if (now == last_available_) return;
  last_available_ = now;
  if (hooks_.AvailableChanged) hooks_.AvailableChanged(now);
}

void Tray::itemMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* inv, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  // Every method gets its empty reply first, including ContextMenu and Scroll, which have no
  // further effect. An invocation left unanswered would keep the host waiting until its call times
  // out.
  g_dbus_method_invocation_return_value(inv, nullptr);
  // A click (or the host's secondary click) opens the window; the menu is the host's to show.
  if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0) t->activateLater();
}

// Runs fn once from the main loop when it is idle, after the current callback has returned. The
// source id is kept in pending_ so that Stop can drop jobs that have not run yet. The Job belongs
// to the source and is freed by the destroy function whether it ran or was removed.
void Tray::later(std::function<void()> fn) {
  struct Job {
    Tray* tray;
    std::function<void()> fn;
  };
  guint id = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) {
        auto* job = static_cast<Job*>(p);
        // The id is taken out before fn runs, since fn may lead to Stop, which would otherwise try
        // to remove the very source being dispatched. After fn the tray is not touched again, as
        // it may no longer exist.
        job->tray->pending_.erase(g_source_get_id(g_main_current_source()));
        job->fn();
        return G_SOURCE_REMOVE;
      },
      new Job{this, std::move(fn)}, [](gpointer p) { delete static_cast<Job*>(p); });
  pending_.insert(id);
}

void Tray::activateLater() {
  later([this] {
    if (hooks_.Activate) hooks_.Activate();
  });
}

GVariant* Tray::itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                             gpointer self) {
  auto* t = static_cast<Tray*>(self);
  // The shortened title serves both Title and ToolTip, so the two show the same text.
  const std::string tip = cutUTF16(t->title_, kTooltipUnits);
  if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (g_strcmp0(name, "Id") == 0) return g_variant_new_string("quorvane");
  if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(tip.c_str());
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
  if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "IconPixmap") == 0) return pixmaps(t->icons_);
  if (g_strcmp0(name, "OverlayIconPixmap") == 0 || g_strcmp0(name, "AttentionIconPixmap") == 0) {
    return pixmaps({});
  }
  if (g_strcmp0(name, "ToolTip") == 0) return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), tip.c_str(), "");
  if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
  // This covers the remaining declared properties, all of type s. A new property of another type
  // needs its own branch above, or its reply would not match the description.
  return g_variant_new_string("");  // the names of icons, themes and movies: none
}

// ---- the menu ----

bool Tray::refreshLabel() {
  std::string now = hooks_.UpdateLabel && hooks_.Update ? hooks_.UpdateLabel() : "";
  if (now == update_label_) return false;
  update_label_ = std::move(now);
  // The number goes up before the signal is sent, so that the host can compare: with revision_ at
  // 4, the signal carries 5 and parent 0, and a following GetLayout answers with 5 too.
  ++revision_;
  if (bus_) {
    g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
  }
  return true;
}

// The ids of the visible entries in display order, without the root, which is id 0. The update
// entry exists only while its label is not empty, so an id that was valid a moment ago can become
// unknown.
std::vector<int> Tray::items() const {
  std::vector<int> ids = {kOpen};
  if (!update_label_.empty()) ids.push_back(kUpdate);
  ids.insert(ids.end(), {kSeparator, kExit});
  return ids;
}

// Returns a floating dictionary for the id, or null for an id outside the switch. It does not
// check whether the entry is currently visible; the callers do that through known.
GVariant* Tray::itemProperties(int id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto label = [&](const std::string& text) {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(menuLabel(text).c_str()));
  };
  switch (id) {
    // Id 0 is the root of the menu, and this property tells the host that it has children to show.
    case 0: g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu")); break;
    case kOpen: label("Открыть " + title_); break;
    case kUpdate: label(update_label_); break;
    case kSeparator: g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator")); break;
    case kExit: label("Выход"); break;
    // The builder already holds memory at this point and is not being ended, so it has to be
    // cleared.
    default: g_variant_builder_clear(&b); return nullptr;
  }
  return g_variant_builder_end(&b);
}

void Tray::menuMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  // An id counts as known if it is the root or is visible right now, so a late click on an update
  // entry that has since vanished is refused.
  auto known = [t](int id) {
    auto ids = t->items();
    return id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  auto unknown = [&] {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such menu item");
  };

  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    // The label is refreshed before the entries are listed, so the layout and the revision in the
    // same reply belong together.
    if (parent == 0) t->refreshLabel();
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    // The menu has a single level, so a depth of 1 and the unlimited -1 give the same children,
    // each with an empty child list of its own. A depth of 0 asks for the root alone, and any
    // other parent is a leaf.
    if (parent == 0 && depth != 0) {
      for (int id : t->items()) {
        g_variant_builder_add(&kids, "v",
                              g_variant_new("(i@a{sv}@av)", id, filtered(t->itemProperties(id), names),
                                            g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
      }
    }
    if (!known(parent)) {
      // On this path nothing consumes the builder. In the normal reply g_variant_new takes its
      // contents through the pointer.
      g_variant_builder_clear(&kids);
      g_variant_unref(names);
      return unknown();
    }
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(u(i@a{sv}av))", t->revision_, parent, filtered(t->itemProperties(parent), names), &kids));
    g_variant_unref(names);
    return;
  }
  if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariant *want = nullptr, *names = nullptr;
    g_variant_get(params, "(@ai@as)", &want, &names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    std::vector<int> asked;
    for (gsize i = 0; i < g_variant_n_children(want); ++i) {
      gint32 id = 0;
      g_variant_get_child(want, i, "i", &id);
      asked.push_back(id);
    }
    // An empty list of ids asks for the whole menu, so the root and all visible entries are filled
    // in.
    if (asked.empty()) {
      asked = t->items();
      asked.insert(asked.begin(), 0);
    }
    for (int id : asked) {
      // Unknown ids are left out and do not fail the call: asking for 0 and 999 returns only the
      // root.
      if (known(id)) g_variant_builder_add(&b, "(i@a{sv})", id, filtered(t->itemProperties(id), names));
    }
    g_variant_unref(want);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    return;
  }
  if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* props = known(id) ? t->itemProperties(id) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // props is still floating here, so it is sunk and then released. The looked-up value has its
    // own reference and outlives it.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    // An unknown id and a property that the entry does not have end in the same error.
    if (!value) return unknown();
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known(id)) return unknown();
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Only a click has an effect; other events, such as hovering, are just acknowledged.
    if (g_strcmp0(event, "clicked") == 0) t->command(id);
    return;
  }
  if (g_strcmp0(method, "EventGroup") == 0) {
    GVariantIter* it = nullptr;
    g_variant_get(params, "(a(isvu))", &it);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks are collected and carried out after the reply. Unknown ids go into the error list
    // without stopping the rest of the group.
    std::vector<int> clicked;
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(it, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (g_strcmp0(event, "clicked") == 0) {
        clicked.push_back(id);
      }
    }
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
    for (int c : clicked) t->command(c);
    return;
  }
  if (g_strcmp0(method, "AboutToShow") == 0) {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    // Only the root can change before it is shown. For another id the refresh is skipped and the
    // answer is false. A true answer tells the host to fetch the layout again.
    bool changed = id == 0 && t->refreshLabel();
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", changed));
    return;
  }
  if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    GVariant* want = nullptr;
    g_variant_get(params, "(@ai)", &want);
    bool root = false;
    for (gsize i = 0; i < g_variant_n_children(want); ++i) {
      gint32 id = 0;
      g_variant_get_child(want, i, "i", &id);
      // One refresh is enough for the group, however often the root is listed.
      root = root || id == 0;
    }
    g_variant_unref(want);
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    if (root && t->refreshLabel()) g_variant_builder_add(&updates, "i", 0);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &updates, &errors));
    return;
  }
  unknown();
}

GVariant* Tray::menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                             gpointer) {
  if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
  if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
  // The one property left has type as, so the fallback is an empty string array and not an empty
  // string.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// Queues the hook for a menu entry. A click on the separator passes the id check but matches none
// of the branches, so it does nothing.
void Tray::command(int id) {
  // Carried out after the answer to the host has gone out, outside the bus callback.
  later([this, id] {
    if (id == kOpen && hooks_.Activate) hooks_.Activate();
    if (id == kUpdate && hooks_.Update) hooks_.Update();
    if (id == kExit && hooks_.Exit) hooks_.Exit();
  });
}

// ---- notifications ----

void Tray::onCapabilities(GObject* source, GAsyncResult* res, gpointer self) {
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  // Any error returns before self is used, and that includes the cancellation after Stop. markup_
  // and actions_ then keep the values they had.
  if (err) {
    g_error_free(err);
    return;
  }
  auto* t = static_cast<Tray*>(self);
  const char** caps = nullptr;
  // This format allocates only the array, while the strings stay inside v. So the array alone is
  // freed, and v is released after the last look at the strings.
  g_variant_get(v, "(^a&s)", &caps);
  t->markup_ = caps && g_strv_contains(caps, "body-markup");
  t->actions_ = caps && g_strv_contains(caps, "actions");
  g_free(caps);
  g_variant_unref(v);
}

// Sends a notification without waiting for the service; onNotified later stores the id it was
// given.
void Tray::Notify(const std::string& title, const std::string& text) {
  if (!bus_) return;
  const std::string summary = cutUTF16(title, kTitleUnits);
  // The text is cut before it is escaped, so the limit counts the text itself and the cut cannot
  // land inside an escape sequence.
  const std::string cut = cutUTF16(text, kTextUnits);
  // Addon names come from the sites: a service that reads markup gets them escaped, never as markup.
  const std::string body = markup_ ? escapeMarkup(cut) : cut;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (actions_) {
    // Actions travel as pairs of key and label. The key default stands for a click on the
    // notification itself, and onNotificationSignal looks for exactly this key.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Открыть");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const Image* big = nullptr;
  for (const Image& img : icons_) {
    // Picks the largest icon, and the first one among equals: from sizes 16, 48 and 32 it takes
    // 48. With no icons the hint is left out.
    if (!big || img.size > big->size) big = &img;
  }
  if (big) {
    // The fields are width, height, bytes per row, alpha present, bits per channel and channels.
    // For a 48 pixel icon a row is 192 bytes. This hint takes RGBA, so the data goes out in its
    // stored order, unlike in pixmaps.
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", big->size, big->size, big->size * 4, TRUE, 8, 4,
                                        bytes(big->rgba.data(), big->rgba.size())));
  }
  // Passing the previous id makes the service replace that notification instead of stacking a new
  // one; 0 means there is none to replace. The final -1 leaves the display time to the service.
  g_dbus_connection_call(bus_, kNotifyName, kNotifyPath, kNotifyName, "Notify",
                         g_variant_new("(susssasa{sv}i)", title_.c_str(), last_notification_, "", summary.c_str(),
                                       body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, onNotified, this);
}

void Tray::onNotified(GObject* source, GAsyncResult* res, gpointer self) {
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (err) {
    g_error_free(err);  // no notification service: nothing to show it with
    return;
  }
  // The id is kept for two uses: replacing this notification next time and recognising clicks on
  // it.
  g_variant_get(v, "(u)", &static_cast<Tray*>(self)->last_notification_);
  g_variant_unref(v);
}

void Tray::onNotificationSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant* params, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  // The parameter type is checked before unpacking, because the subscription takes every signal of
  // the interface and their parameters differ.
  if (g_strcmp0(signal, "ActionInvoked") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  // A click on the program's own notification opens the window.
  if (id != 0 && id == t->last_notification_ && g_strcmp0(action, "default") == 0) t->activateLater();
}

}  // namespace quorvane::window::gtk
