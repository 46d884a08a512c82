// The icon in the desktop's tray (a StatusNotifierItem with its menu over com.canonical.dbusmenu)
// and the desktop notifications (org.freedesktop.Notifications), all on the session bus. Everything
// here runs on the window's thread.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quorvane::window::gtk {

// The program's icon as premultiplied-free RGBA rows, at one size.
struct Image {
  int size = 0;
  std::vector<unsigned char> rgba;  // size * size * 4 bytes
};

class Tray {
 public:
  struct Hooks {
    std::function<void()> Activate;              // a click on the icon, or on a notification
    std::function<void()> Exit;                  // the menu's exit item
    std::function<std::string()> UpdateLabel;    // the update item's text; empty hides it
    std::function<void()> Update;                // the update item
    std::function<void(bool)> AvailableChanged;  // a tray host came or went
  };

  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // Puts the icon up (again whenever the desktop's tray host restarts). Without a session bus
  // there is no tray and no notifications.
  void Start(std::string title, std::vector<Image> icons, Hooks hooks);
  void Stop();
  // True while a tray host shows the icon, so a window hidden into the tray can be found again.
  bool Available() const { return watcher_present_ && host_present_ && registered_; }
  // A desktop notification with the program's icon; a newer one replaces the one before.
  void Notify(const std::string& title, const std::string& text);

 private:
  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self);
  static void onNameAcquired(GDBusConnection*, const gchar*, gpointer self);
  static void onRegistered(GObject* source, GAsyncResult* res, gpointer self);
  static void onHostSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                           gpointer self);
  static void onNotificationSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                   gpointer self);
  static void onNotified(GObject* source, GAsyncResult* res, gpointer self);
  static void onCapabilities(GObject* source, GAsyncResult* res, gpointer self);
  static void itemMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation*, gpointer self);
  static GVariant* itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                gpointer self);
  static void menuMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation*, gpointer self);
  static GVariant* menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                gpointer self);

  void registerItem();
  void readHostPresent();
  void setAvailability();
  GVariant* layout();
  GVariant* itemProperties(int id);
  bool refreshLabel();
  void command(int id);
  void activateLater();
  // Runs fn from the main loop, unless the tray stops first.
  void later(std::function<void()> fn);
  std::vector<int> items() const;

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::string title_;
  std::vector<Image> icons_;
  Hooks hooks_;
  std::string bus_name_;
  guint name_id_ = 0, watch_id_ = 0, item_obj_ = 0, menu_obj_ = 0, host_sub_ = 0, notify_sub_ = 0;
  bool name_owned_ = false, watcher_present_ = false, host_present_ = false, registered_ = false;
  bool last_available_ = false;
  unsigned revision_ = 1;
  std::string update_label_;
  guint32 last_notification_ = 0;
  bool markup_ = true, actions_ = true;  // what the notification service reads; assumed until it says
  std::set<guint> pending_;
};

}  // namespace quorvane::window::gtk
