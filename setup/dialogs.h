// The setup program's messages: desktop dialogs when a display and GTK are there, else the terminal.
#pragma once

#include <string_view>

namespace quorvane::setup {

enum class Icon { Info, Warning, Error, Question };
enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Answer { Ok, Yes, No, Cancel };

// Opens the toolkit for dialogs and windows (once); false when there is no toolkit or no display.
bool OpenDesktop();
// Shows a message and waits for the answer. `default_no` makes "No" the default button. Dialogs
// belong to the wizard's window while it exists. Without a desktop the text goes to the error
// output, and a question is asked on the terminal when there is one (else it counts as Cancel).
Answer MsgBox(std::string_view title, std::string_view text, Icon icon, Buttons buttons = Buttons::Ok,
              bool default_no = false);
// The window that owns dialogs (a GtkWindow*), or null.
void SetDialogOwner(void* window);

}  // namespace quorvane::setup
