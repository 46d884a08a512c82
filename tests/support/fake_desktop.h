// What the tests of the window and tray need of a desktop: a tray host (StatusNotifierWatcher) and a
// notification service on the session bus, which record what the program tells them, and the X
// display's view of the program's window. Runs inside tests/support/desktop-session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testkit {

struct Notification {
  std::string app, summary, body;
  unsigned replaces = 0;
  std::vector<std::string> actions;
  bool image = false;  // carried the program's icon
  unsigned id = 0;
};

struct MenuItem {
  int id = 0;
  std::string label;  // as sent (underscores doubled)
  std::string type;   // "separator" or empty
};

// Polls until pred holds or the deadline passes; false then.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(30));

class FakeDesktop {
 public:
  struct Config {
    bool tray = true;           // own the StatusNotifierWatcher name
    bool notifications = true;  // own the notification service's name
    std::vector<std::string> capabilities = {"body", "body-markup", "actions"};
  };
  FakeDesktop();
  explicit FakeDesktop(Config config);
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // The tray host going away and coming back (a desktop shell restarting).
  void StopTray();
  void StartTray();

  // What the program did on the bus.
  std::vector<std::string> Registrations() const;  // services registered as tray items, in order
  std::vector<Notification> Notifications() const;

  // Talking to the registered tray item as a tray host does. `service` is what it registered.
  std::vector<MenuItem> Menu(const std::string& service);
  bool AboutToShow(const std::string& service);  // true when the menu changed
  void Click(const std::string& service, int id);
  void ActivateItem(const std::string& service);
  std::string ItemProperty(const std::string& service, const std::string& name);  // string properties
  int IconSizes(const std::string& service);                                      // entries of IconPixmap
  // A click on a notification.
  void InvokeDefault(unsigned id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Another program's window that has the keyboard focus while it exists.
class FocusThief {
 public:
  FocusThief();
  ~FocusThief();
  FocusThief(const FocusThief&) = delete;
  FocusThief& operator=(const FocusThief&) = delete;

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// The program's top-level window as the X server sees it.
class XWindow {
 public:
  // The mapped or unmapped top-level window titled `title` of process `pid` (0: any process).
  static std::optional<XWindow> Find(const std::string& title, pid_t pid = 0);
  bool Viewable() const;
  bool Urgent() const;
  void RequestClose() const;       // what a window manager sends for the close button
  void Focus() const;              // the keyboard focus to this window
  void Click(int x, int y) const;  // a click of the first button, as the user makes it
  struct Size {
    int width = 0, height = 0;
  };
  Size Geometry() const;
  Size MinSize() const;  // from the size hints; 0 when none
  // The window's pixels (24-bit RGB rows).
  struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::size_t Colours() const;
    unsigned Pixel(int x, int y) const;  // 0xRRGGBB
    bool SavePNG(const std::string& path) const;
  };
  Shot Capture() const;
  unsigned long Id() const { return id_; }

 private:
  explicit XWindow(unsigned long id) : id_(id) {}
  unsigned long id_ = 0;
};

}  // namespace quorvane::testkit
