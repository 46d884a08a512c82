/*
 * Puts a message or question to the user through a modal GTK dialog, or on the terminal when GTK
 * cannot be opened. MsgBox chooses on each call, but the attempt to open GTK runs once, at the
 * first need, and its result holds for the whole process. Both routes end in the same Answer
 * values, so callers need not know which one ran.
 */
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/strings.h"
#include "setup/dialogs.h"
#include "setup/gtk_api.h"

namespace quorvane::setup {

namespace {

// The page's dark colours: background, field, line, text, muted, accent, accent pressed, accent
// ink, focus.
constexpr const char* kTheme = R"css(
* { font-family: "Segoe UI", Cantarell, "Noto Sans", "DejaVu Sans", sans-serif; font-size: 9pt; }
window, dialog, messagedialog, .background, messagedialog .dialog-action-box {
  background-color: #121419; color: #e7e9ee;
}
label { color: #e7e9ee; }
label.muted { color: #98a0ae; }
label.title { font-size: 13pt; font-weight: 600; }
button {
  background-image: none; background-color: #22262f; color: #e7e9ee;
  border: 1px solid #2d323d; border-radius: 6px; box-shadow: none; text-shadow: none;
  padding: 4px 14px; min-height: 20px;
  outline-color: #6fa8ff; outline-style: solid; outline-width: 1px; outline-offset: -4px;
  -gtk-outline-radius: 5px;
}
button label { color: inherit; }
button:hover { background-color: #22262f; border-color: #2d323d; }
button:active, button:checked { background-color: #2d323d; }
button:disabled { background-color: #22262f; border-color: #2d323d; color: #98a0ae; }
button.main, messagedialog button.default {
  background-color: #f2b53a; border-color: #f2b53a; color: #201500; font-weight: 600;
}
button.main:active, messagedialog button.default:active { background-color: #d99c24; border-color: #d99c24; }
button.main:disabled { background-color: #22262f; border-color: #2d323d; color: #98a0ae; font-weight: 400; }
entry {
  background-image: none; background-color: #22262f; color: #e7e9ee; caret-color: #e7e9ee;
  border: 1px solid #2d323d; border-radius: 6px; box-shadow: none; padding: 0 9px;
}
entry:focus { border-color: #6fa8ff; }
entry:disabled { color: #98a0ae; }
entry selection { background-color: #6fa8ff; color: #121419; }
progressbar trough { background-color: #22262f; border: none; border-radius: 3px; min-height: 6px; }
progressbar progress { background-color: #f2b53a; border: none; border-radius: 3px; min-height: 6px; }
)css";

// Only borrowed: MsgBox hands it straight to GTK as the parent, so it must be reset to null when
// the window goes away.
void* g_owner = nullptr;

bool openDesktop() {
  const GtkApi* g = Gtk();
  // gtk_init_check reports a missing display by returning false, where gtk_init would end the
  // program.
  if (!g || !g->gtk_init_check(nullptr, nullptr)) return false;
  // A dark title bar where the desktop draws it after the application's preference.
  g->g_object_set(g->gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkCssProvider* css = g->gtk_css_provider_new();
  g->gtk_css_provider_load_from_data(css, kTheme, -1, nullptr);
  g->gtk_style_context_add_provider_for_screen(g->gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so the one from its creation can be given
  // up.
  g->g_object_unref(css);
  return true;
}

Answer terminalAnswer(std::string_view title, std::string_view text, Buttons buttons) {
  std::cerr << title << ": " << text << "\n";
  if (buttons == Buttons::Ok) return Answer::Ok;
  // Input that is not a terminal is not read, so a script's piped data is not taken for an answer.
  if (!::isatty(STDIN_FILENO)) return Answer::Cancel;
  std::cerr << (buttons == Buttons::YesNo ? "[да/нет] " : "[да/нет/отмена] ") << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return Answer::Cancel;
  // Lower-casing must cover Cyrillic, so that ДА counts as да.
  std::string a = core::ToLowerUnicode(core::TrimSpace(line));
  if (a == "д" || a == "да" || a == "y" || a == "yes") return Answer::Yes;
  if (a == "н" || a == "нет" || a == "n" || a == "no") return Answer::No;
  // An empty line or an unknown word also counts as Cancel, even for YesNo, so callers must handle
  // it there.
  return Answer::Cancel;
}

}  // namespace

bool OpenDesktop() {
  // The static keeps a failure too, so opening is not tried again.
  static const bool open = openDesktop();
  return open;
}

void SetDialogOwner(void* window) { g_owner = window; }

Answer MsgBox(std::string_view title, std::string_view text, Icon icon, Buttons buttons, bool default_no) {
  if (!OpenDesktop()) return terminalAnswer(title, text, buttons);
  const GtkApi* g = Gtk();
  GtkMessageType type = icon == Icon::Info      ? GTK_MESSAGE_INFO
                        : icon == Icon::Warning ? GTK_MESSAGE_WARNING
                        : icon == Icon::Error   ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_QUESTION;
  // The view need not end in a zero byte, so it is copied for GTK. It goes in through "%s" so that
  // a percent sign in the text is not read as a format.
  const std::string body(text);
  GtkWidget* d = g->gtk_message_dialog_new(static_cast<GtkWindow*>(g_owner), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                           "%s", body.c_str());
  g->gtk_window_set_title(GTK_WINDOW(d), std::string(title).c_str());
  int fallback = GTK_RESPONSE_OK;
  if (buttons == Buttons::Ok) {
    g->gtk_dialog_add_button(GTK_DIALOG(d), "ОК", GTK_RESPONSE_OK);
  } else {
    g->gtk_dialog_add_button(GTK_DIALOG(d), "Да", GTK_RESPONSE_YES);
    g->gtk_dialog_add_button(GTK_DIALOG(d), "Нет", GTK_RESPONSE_NO);
    if (buttons == Buttons::YesNoCancel) g->gtk_dialog_add_button(GTK_DIALOG(d), "Отмена", GTK_RESPONSE_CANCEL);
    fallback = default_no ? GTK_RESPONSE_NO : GTK_RESPONSE_YES;
  }
  g->gtk_dialog_set_default_response(GTK_DIALOG(d), fallback);
  // With no owner to sit above, the dialog is centred and kept on top so that other windows do not
  // hide it.
  if (!g_owner) {
    g->gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    g->gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  }
  int r = g->gtk_dialog_run(GTK_DIALOG(d));
  // gtk_dialog_run leaves the dialog alive. After destroying it, the pending events are worked off
  // so that it vanishes from the screen even if the caller goes straight into long work.
  g->gtk_widget_destroy(d);
  while (g->gtk_events_pending()) g->gtk_main_iteration_do(FALSE);
  switch (r) {
    case GTK_RESPONSE_OK: return Answer::Ok;
    case GTK_RESPONSE_YES: return Answer::Yes;
    case GTK_RESPONSE_NO: return Answer::No;
    // Closing the dialog by Escape or its title bar ends here: Ok for a plain message, else
    // Cancel, even for YesNo.
    default: return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
  }
}

}  // namespace quorvane::setup
