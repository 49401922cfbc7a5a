#pragma once

#include <QString>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace stemdesk {

// A push button with its text, minimum width, first enabled state and
// tool tip. It is never a dialog's default button: Return belongs to the
// field that has the focus (the window is a tool, not a form).
QPushButton* make_button(const QString& text, int min_width, bool enabled = true, const QString& tip = QString());

// A job's progress bar from 0 to 100, showing `first_text` until the first
// job reports, named `accessible_name` for assistive tools.
QProgressBar* make_progress_bar(const QString& first_text, const QString& tip, const QString& accessible_name);

// The width `edit` has for its text when it is `width` pixels wide, as its
// style lays it out (frame, padding, text margins).
int line_edit_text_room(const QLineEdit* edit, int width);

// Widens a fixed-width field, whenever its font or style changes, just as
// far as its placeholder needs to be shown whole rather than elided.
void keep_placeholder_whole(QLineEdit* edit);

}  // namespace stemdesk
