/*
 * Draws and runs the setup window with GTK, called through the function table that Gtk() returns.
 * RunWizard keeps one Wizard on its stack and its address goes to the signal handlers, so it has
 * to outlive the main loop. begin() checks the folder, sets `busy` and starts the worker; the
 * worker queues its progress and its end with g_idle_add, and finish() joins it on the window's
 * thread. While `busy` is set, the handlers neither close the window nor start a second install,
 * which leaves `folder` and `error` to the worker until finish() has joined it.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/strings.h"
#include "core/version.h"
#include "platform/words.h"
#include "setup/dialogs.h"
#include "setup/folders.h"
#include "setup/gtk_api.h"
#include "setup/install.h"
#include "setup/running.h"
#include "setup/wizard.h"

namespace quorvane::setup {

namespace {

struct RGB {
  double r, g, b;
};
// Cairo takes channels from 0 to 1. The divisor has to stay a floating-point number: 34 / 255 in
// integers would be 0.
constexpr RGB kField{34 / 255.0, 38 / 255.0, 47 / 255.0};
constexpr RGB kLine{45 / 255.0, 50 / 255.0, 61 / 255.0};
constexpr RGB kText{231 / 255.0, 233 / 255.0, 238 / 255.0};
constexpr RGB kMuted{152 / 255.0, 160 / 255.0, 174 / 255.0};
constexpr RGB kAccent{242 / 255.0, 181 / 255.0, 58 / 255.0};
constexpr RGB kAccentInk{32 / 255.0, 21 / 255.0, 0};
constexpr RGB kFocus{111 / 255.0, 168 / 255.0, 255 / 255.0};

void setColor(cairo_t* cr, RGB c) { Gtk()->cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Leaves a closed path for the caller to fill, stroke or clip. Cairo joins each quarter arc to the
// one before with a straight line, which makes the sides; the new sub-path keeps a line from being
// drawn from wherever the last drawing ended.
void roundPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  const GtkApi* g = Gtk();
  g->cairo_new_sub_path(cr);
  g->cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  g->cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  g->cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  g->cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  g->cairo_close_path(cr);
}

// A rounded rectangle with a 1-pixel edge; hollow leaves the inside as it is.
void roundRect(cairo_t* cr, double x, double y, double w, double h, RGB fill, RGB edge, bool hollow, double r) {
  const GtkApi* g = Gtk();
  // Half a pixel inwards puts the 1-pixel edge exactly on the pixel grid. With x = 1 and w = 16
  // the path runs from 1.5 to 16.5 and the edge covers 1 to 17, without blur.
  roundPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, r);
  if (!hollow) {
    setColor(cr, fill);
    // Keeps the path, which the stroke below still needs.
    g->cairo_fill_preserve(cr);
  }
  setColor(cr, edge);
  g->cairo_set_line_width(cr, 1);
  g->cairo_stroke(cr);
}

// The program's mark in a square of `size` pixels (the same shapes as the icon file).
void drawMark(cairo_t* cr, double size) {
  const GtkApi* g = Gtk();
  g->cairo_save(cr);
  // Everything below is in units of a 64 by 64 square, so a size of 32 draws at half scale. The
  // restore at the end undoes both this scale and the clip.
  g->cairo_scale(cr, size / 64.0, size / 64.0);
  roundPath(cr, 0, 0, 64, 64, 17);
  g->cairo_clip(cr);
  cairo_pattern_t* grad = g->cairo_pattern_create_linear(0, 0, 64, 64);
  g->cairo_pattern_add_color_stop_rgb(grad, 0, 1.0, 0xd3 / 255.0, 0x6e / 255.0);
  g->cairo_pattern_add_color_stop_rgb(grad, 0.55, kAccent.r, kAccent.g, kAccent.b);
  g->cairo_pattern_add_color_stop_rgb(grad, 1, 0xc9 / 255.0, 0x82 / 255.0, 0x1a / 255.0);
  g->cairo_set_source(cr, grad);
  // cairo_clip has used up the first path, so it is built again for the fill.
  roundPath(cr, 0, 0, 64, 64, 17);
  g->cairo_fill(cr);
  g->cairo_pattern_destroy(grad);
  setColor(cr, kAccentInk);
  // A diagonal band from the top edge to the left edge. Its ends lie within the rounded corners,
  // where the clip trims them.
  g->cairo_move_to(cr, 48.6, 0);
  g->cairo_line_to(cr, 61.4, 0);
  g->cairo_line_to(cr, 0, 61.4);
  g->cairo_line_to(cr, 0, 48.6);
  g->cairo_close_path(cr);
  g->cairo_fill(cr);
  g->cairo_restore(cr);
}

// The window's state, used by the handlers through their data pointer. The widget pointers are
// borrowed: the window owns the widgets, so none may be used once it is destroyed.
struct Wizard {
  const GtkApi* g = Gtk();
  GtkWidget* window = nullptr;
  GtkWidget* field = nullptr;
  GtkWidget* browse = nullptr;
  GtkWidget* where = nullptr;
  GtkWidget* desktop_box = nullptr;
  GtkWidget* start_box = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* main_button = nullptr;
  GtkWidget* cancel = nullptr;
  // Set by begin() and cleared by finish(), both on the window's thread, so it needs no lock.
  bool busy = false;
  bool update = false;
  fs::path folder;  // the folder being installed
  // Written by the worker; read only after the join in finish().
  core::Error error;
  // Has to be joined before this struct goes away, since destroying a joinable std::thread ends
  // the program.
  std::thread worker;

  GtkWidget* label(GtkWidget* fixed, const std::string& text, int x, int y, int w, int h, const char* cls = nullptr) {
    GtkWidget* l = g->gtk_label_new(text.c_str());
    g->gtk_label_set_xalign(GTK_LABEL(l), 0);
    g->gtk_label_set_yalign(GTK_LABEL(l), 0.5);
    if (cls) g->gtk_style_context_add_class(g->gtk_widget_get_style_context(l), cls);
    place(fixed, l, x, y, w, h);
    return l;
  }
  // A GtkFixed does no layout of its own: positions are pixels from its top left corner, and the
  // requested size is a minimum that longer content can exceed.
  void place(GtkWidget* fixed, GtkWidget* w, int x, int y, int width, int height) {
    g->gtk_widget_set_size_request(w, width, height);
    g->gtk_fixed_put(GTK_FIXED(fixed), w, x, y);
  }

  void build();
  void updateWhere();
  void browseFolder();
  void begin();
  void finish();
  void setEditable(bool on);
};

// The text broken into lines that each fit `width` pixels less 4 in the widget's font: words are
// added to a line while it still fits.
std::string wrap(GtkWidget* widget, const std::string& text, int width) {
  const GtkApi* g = Gtk();
  PangoLayout* layout = g->gtk_widget_create_pango_layout(widget, "");
  auto fits = [&](const std::string& line) {
    int w = 0, h = 0;
    g->pango_layout_set_text(layout, line.c_str(), -1);
    g->pango_layout_get_pixel_size(layout, &w, &h);
    return w <= width - 4;
  };
  std::string out, line;
  for (const auto& word : core::Split(text, " ")) {
    if (word.empty()) continue;
    // The first word of a line is taken unmeasured, so a word wider than the line gets a line to
    // itself, uncut. If "a b" fits and "a b c" does not, the result is "a b", a line break and
    // "c".
    if (line.empty()) {
      line = word;
    } else if (fits(line + " " + word)) {
      line += " " + word;
    } else {
      out += line + "\n";
      line = word;
    }
  }
  g->g_object_unref(layout);
  return out + line;
}

// The check boxes are drawn here entirely: a rounded box in the page's colours with the mark, the
// label beside it, and a focus ring around the box.
gboolean drawCheck(GtkWidget* w, cairo_t* cr, gpointer) {
  const GtkApi* g = Gtk();
  const bool on = g->gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
  const bool enabled = g->gtk_widget_is_sensitive(w);
  const int h = g->gtk_widget_get_allocated_height(w);
  // Centres the box in the row: a height of 24 gives y = 4.
  const double box = 16, x = 1, y = (h - box) / 2;
  if (on) {
    RGB c = enabled ? kAccent : kLine;
    roundRect(cr, x, y, box, box, c, c, false, 3);
    setColor(cr, enabled ? kAccentInk : kMuted);
    g->cairo_set_line_width(cr, 2);
    g->cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    g->cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The tick runs through (4.5, 8), (7.5, 11) and (12.5, 5), counted from the box's corner.
    g->cairo_move_to(cr, x + 1 + 3.5, y + 8);
    g->cairo_line_to(cr, x + 1 + 6.5, y + 11);
    g->cairo_line_to(cr, x + 1 + 11.5, y + 5);
    g->cairo_stroke(cr);
  } else {
    roundRect(cr, x, y, box, box, kField, kMuted, false, 3);
  }
  PangoLayout* layout = g->gtk_widget_create_pango_layout(w, g->gtk_button_get_label(GTK_BUTTON(w)));
  int lw = 0, lh = 0;
  g->pango_layout_get_pixel_size(layout, &lw, &lh);
  setColor(cr, enabled ? kText : kMuted);
  g->cairo_move_to(cr, x + box + 9, (h - lh) / 2.0);
  g->pango_cairo_show_layout(cr, layout);
  g->g_object_unref(layout);
  if (g->gtk_widget_has_visible_focus(w)) roundRect(cr, x - 2, y - 2, box + 4, box + 4, kField, kFocus, true, 4);
  // TRUE ends the signal here, so GTK's own drawing of the check button does not paint over this
  // one.
  return TRUE;
}

gboolean drawIcon(GtkWidget* w, cairo_t* cr, gpointer) {
  drawMark(cr, Gtk()->gtk_widget_get_allocated_width(w));
  return TRUE;
}

void onChanged(GtkEditable*, gpointer data) { static_cast<Wizard*>(data)->updateWhere(); }
void onBrowse(GtkButton*, gpointer data) { static_cast<Wizard*>(data)->browseFolder(); }
// Also reached by Enter in the folder field, because that field activates the window's default
// button.
void onMain(GtkButton*, gpointer data) {
  auto* wz = static_cast<Wizard*>(data);
  if (!wz->busy) wz->begin();
}
void onCancel(GtkButton*, gpointer data) {
  auto* wz = static_cast<Wizard*>(data);
  if (!wz->busy) wz->g->gtk_widget_destroy(wz->window);
}
// Closing while the install runs is ignored, so an install is never cut off by the window.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) { return static_cast<Wizard*>(data)->busy; }
gboolean onKey(GtkWidget*, GdkEventKey* ev, gpointer data) {
  auto* wz = static_cast<Wizard*>(data);
  // FALSE passes other keys on to GTK; without that, typing in the folder field would stop
  // working. Escape is swallowed even while an install runs.
  if (ev->keyval != GDK_KEY_Escape) return FALSE;
  if (!wz->busy) wz->g->gtk_widget_destroy(wz->window);
  return TRUE;
}
// Ends the main loop, after which RunWizard returns. Every way of closing the window comes through
// here.
void onDestroy(GtkWidget*, gpointer) { Gtk()->gtk_main_quit(); }

// One progress report, allocated by the worker and freed by onStep, which takes ownership of it.
struct Step {
  Wizard* wz;
  int done, total;
};
gboolean onStep(gpointer data) {
  std::unique_ptr<Step> s(static_cast<Step*>(data));
  // A total of 0 would divide by zero, so the bar then stays where it is. Step 3 of 4 sets it to
  // 0.75.
  if (s->total > 0) {
    Gtk()->gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(s->wz->progress), double(s->done) / s->total);
  }
  // Makes the callback run once; called again, it would be handed the Step that was just freed.
  return G_SOURCE_REMOVE;
}
gboolean onFinished(gpointer data) {
  static_cast<Wizard*>(data)->finish();
  return G_SOURCE_REMOVE;
}

void Wizard::build() {
  update = !Installed().empty();
  window = g->gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g->gtk_window_set_title(GTK_WINDOW(window), update ? "Обновление Quorvane" : "Установка Quorvane");
  g->gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g->gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The icon is painted off screen. The pixbuf copies the pixels and the window takes its own
  // reference, so everything created here can be released.
  cairo_surface_t* surface = g->cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = g->cairo_create(surface);
  drawMark(cr, 64);
  g->cairo_destroy(cr);
  if (GdkPixbuf* icon = g->gdk_pixbuf_get_from_surface(surface, 0, 0, 64, 64)) {
    g->gtk_window_set_icon(GTK_WINDOW(window), icon);
    g->g_object_unref(icon);
  }
  g->cairo_surface_destroy(surface);

  GtkWidget* fixed = g->gtk_fixed_new();
  g->gtk_widget_set_size_request(fixed, 580, 352);
  g->gtk_container_add(GTK_CONTAINER(window), fixed);

  GtkWidget* icon = g->gtk_drawing_area_new();
  place(fixed, icon, 24, 18, 32, 32);
  Connect(icon, "draw", drawIcon, nullptr);
  label(fixed, "Quorvane " + std::string(core::Version()), 66, 21, 490, 30, "title");
  GtkWidget* description =
      label(fixed,
            update ? "Будет установлена новая версия поверх текущей. Настройки, ключи и установленные аддоны "
                     "сохранятся."
                   : "Поиск, установка и обновление аддонов World of Warcraft сразу с CurseForge, Wago, "
                     "WoWInterface, Tukui и GitHub, с каталогом популярных и новых. Сделан для WoW Forever, "
                     "умеет и Retail, и Classic. " +
                         std::string(platform::DesktopWords().SystemNeeded),
            24, 62, 532, 60);
  // The label does not wrap by itself and would run past its 532 pixels on one line. The breaks
  // are added after it is created, because measuring needs the widget's own font.
  g->gtk_label_set_text(GTK_LABEL(description),
                        wrap(description, g->gtk_label_get_text(GTK_LABEL(description)), 532).c_str());
  g->gtk_label_set_yalign(GTK_LABEL(description), 0);
  label(fixed, "Папка установки:", 24, 128, 532, 20);

  field = g->gtk_entry_new();
  // Filled in before "changed" is connected: updateWhere() writes to `where`, which does not exist
  // yet.
  g->gtk_entry_set_text(GTK_ENTRY(field), DefaultDir().c_str());
  g->gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
  place(fixed, field, 24, 150, 420, 30);
  browse = g->gtk_button_new_with_label("Обзор…");
  place(fixed, browse, 452, 150, 104, 30);
  where = label(fixed, "", 24, 186, 532, 20, "muted");
  // Shortening in the middle keeps the start and the end of a long path visible, and keeps the
  // path from widening the window.
  g->gtk_label_set_ellipsize(GTK_LABEL(where), PANGO_ELLIPSIZE_MIDDLE);

  desktop_box = g->gtk_check_button_new_with_label("Ярлык на рабочем столе");
  place(fixed, desktop_box, 24, 214, 400, 24);
  start_box = g->gtk_check_button_new_with_label("Запустить Quorvane после установки");
  place(fixed, start_box, 24, 240, 400, 24);
  for (GtkWidget* box : {desktop_box, start_box}) {
    g->gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), TRUE);
    Connect(box, "draw", drawCheck, nullptr);
  }
  status = label(fixed, "", 24, 270, 532, 20, "muted");
  progress = g->gtk_progress_bar_new();
  place(fixed, progress, 24, 294, 532, 6);

  main_button = g->gtk_button_new_with_label(update ? "Обновить" : "Установить");
  g->gtk_style_context_add_class(g->gtk_widget_get_style_context(main_button), "main");
  place(fixed, main_button, 332, 308, 108, 32);
  cancel = g->gtk_button_new_with_label("Отмена");
  place(fixed, cancel, 448, 308, 108, 32);
  // GTK accepts a widget as the window's default only after this flag is set.
  g->gtk_widget_set_can_default(main_button, TRUE);
  g->gtk_window_set_default(GTK_WINDOW(window), main_button);

  Connect(field, "changed", onChanged, this);
  Connect(browse, "clicked", onBrowse, this);
  Connect(main_button, "clicked", onMain, this);
  Connect(cancel, "clicked", onCancel, this);
  Connect(window, "delete-event", onDelete, this);
  Connect(window, "key-press-event", onKey, this);
  Connect(window, "destroy", onDestroy, nullptr);

  // Called by hand once, since the field's first text was set before its handler was connected.
  updateWhere();
  g->gtk_widget_show_all(window);
  // Has to follow show_all, which would make the bar visible again. begin() shows it when an
  // install starts.
  g->gtk_widget_hide(progress);
  g->gtk_widget_grab_focus(main_button);
  SetDialogOwner(window);
}

void Wizard::updateWhere() {
  // Shows what TargetDir makes of the text, not the text itself, so the user sees the same folder
  // that begin() will use.
  fs::path target = TargetDir(g->gtk_entry_get_text(GTK_ENTRY(field)));
  g->gtk_label_set_text(GTK_LABEL(where), ("Будет установлено в " + target.string()).c_str());
}

void Wizard::browseFolder() {
  GtkWidget* d = g->gtk_file_chooser_dialog_new("Куда установить Quorvane?", GTK_WINDOW(window),
                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Отмена", GTK_RESPONSE_CANCEL,
                                                "Выбрать", GTK_RESPONSE_ACCEPT, nullptr);
  fs::path current = ExpandHome(g->gtk_entry_get_text(GTK_ENTRY(field)));
  std::error_code ec;
  // Climbs to the nearest folder that exists: for /home/u/a/b with only /home/u present, the
  // dialog opens in /home/u. The root is its own parent, which ends the loop there, and a relative
  // path ends it by becoming empty.
  while (!current.empty() && current != current.parent_path() && !fs::is_directory(current, ec)) {
    current = current.parent_path();
  }
  if (!current.empty()) g->gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), current.c_str());
  if (g->gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = g->gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      // Setting the text fires "changed", which refreshes the line below the field. The result of
      // TargetDir passes through TargetDir again there and in begin(), so that function has to
      // leave its own results unchanged.
      g->gtk_entry_set_text(GTK_ENTRY(field), TargetDir(chosen).c_str());
      // The name was allocated by GTK and belongs to the caller, so it is released with GTK's own
      // g_free.
      g->g_free(chosen);
    }
  }
  g->gtk_widget_destroy(d);
}

void Wizard::setEditable(bool on) {
  // The cancel button goes grey as well, matching onCancel, which does nothing while an install
  // runs.
  for (GtkWidget* w : {field, browse, desktop_box, start_box, main_button, cancel}) g->gtk_widget_set_sensitive(w, on);
}

void Wizard::begin() {
  const std::string typed = ExpandHome(g->gtk_entry_get_text(GTK_ENTRY(field)));
  const fs::path target = TargetDir(typed);
  // A relative path would depend on the folder the setup program was started from, so it is turned
  // down here.
  if (typed.empty() || !target.is_absolute()) {
    MsgBox("Quorvane", "Укажите полный путь к папке, например " + std::string(platform::DesktopWords().FullPathExample),
           Icon::Warning);
    return;
  }
  // Refused before anything stops or changes: a folder the user cannot own, missing libraries.
  if (auto err = CheckBeforeInstall(target)) {
    MsgBox("Quorvane", "Установка не завершена:\n\n" + err.text(), Icon::Error);
    return;
  }
  // Looked up before anything changes, so that answering no leaves the window and the running
  // program as they were.
  const bool running = !RunningIn(target).empty();
  if (running && MsgBox("Quorvane",
                        "Quorvane сейчас запущена из этой папки. Закрыть её и продолжить?\n\n"
                        "Начатая установка аддона прервётся и откатится из бэкапа.",
                        Icon::Question, Buttons::YesNo) != Answer::Yes) {
    return;
  }
  // The folder and the flag are set before the thread starts, as the worker reads `folder` and the
  // handlers rely on `busy`.
  folder = target;
  busy = true;
  setEditable(false);
  g->gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), 0);
  g->gtk_widget_show(progress);
  g->gtk_label_set_text(GTK_LABEL(status), "Устанавливаю…");
  // Read here and handed to the worker by value, because widgets may be used only on the window's
  // thread.
  const bool desktop = g->gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(desktop_box));
  // The install thread touches nothing of the window: it only queues its steps and its end.
  worker = std::thread([this, desktop, running] {
    // This can take up to 15 s, which is why it runs in the worker: the window keeps redrawing
    // meanwhile.
    if (running) StopRunning(folder);
    error = Install(folder, desktop, [this](int done, int total) {
      Gtk()->g_idle_add(onStep, new Step{this, done, total});
    });
    // The last thing the worker does, queued after Install has returned, so `error` is complete by
    // the time finish() runs.
    Gtk()->g_idle_add(onFinished, this);
  });
}

void Wizard::finish() {
  // Joining makes the worker's `error` readable here. It also frees `worker` for another attempt:
  // assigning a new thread over one still joinable would end the program.
  if (worker.joinable()) worker.join();
  busy = false;
  if (error) {
    g->gtk_label_set_text(GTK_LABEL(status), "Ошибка");
    MsgBox("Quorvane", "Установка не завершена:\n\n" + error.text(), Icon::Error);
    // After a failure the window stays open with its fields enabled, so the user can pick another
    // folder and try again.
    setEditable(true);
    return;
  }
  g->gtk_label_set_text(GTK_LABEL(status), "Готово");
  // The box has been disabled since begin(), so it still holds the choice made before the install.
  if (g->gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(start_box))) {
    Launch(folder, {});
  } else {
    MsgBox("Quorvane",
           "Quorvane установлена в\n" + folder.string() + "\n\nЗапуск — ярлык в " +
               std::string(platform::DesktopWords().AppMenu) + ".",
           Icon::Info);
  }
  // Cleared before the window is destroyed, so that the dialogs are not left with an owner that no
  // longer exists.
  SetDialogOwner(nullptr);
  g->gtk_widget_destroy(window);
}

}  // namespace

int RunWizard() {
  if (!OpenDesktop()) {
    std::fputs(
        "Quorvane: окно установки не открылось: нет графического рабочего стола или библиотеки GTK 3.\n"
        "Установка без окна: --silent [--dir <папка>] [--start]\n",
        stderr);
    return 1;
  }
  // Created only once OpenDesktop() has succeeded, because its `g` member takes the function table
  // at construction.
  Wizard wz;
  wz.build();
  wz.g->gtk_main();
  // Covers a main loop that ended without finish(): the worker uses fields of `wz`, which is
  // destroyed on return.
  if (wz.worker.joinable()) wz.worker.join();
  return 0;
}

}  // namespace quorvane::setup
