// The setup window: product and version, a short description, the install folder with a browse
// button, two check boxes (desktop shortcut, start afterwards), a status line with a thin progress
// bar, and the main button ("Установить", or "Обновить" over an existing install) beside "Отмена".
// Drawn in the page's dark colours; the install runs on a second thread.
#pragma once

namespace quorvane::setup {

// Builds the window and runs it until it is closed; the exit status (1 when no window can open).
int RunWizard();

}  // namespace quorvane::setup
