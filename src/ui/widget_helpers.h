#pragma once

#include <QString>

class QPushButton;

namespace stemdesk {

// A push button with its text, minimum width and first enabled state.
QPushButton* make_button(const QString& text, int min_width, bool enabled = true);

}  // namespace stemdesk
