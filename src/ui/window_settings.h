#pragma once

// What the window remembers between runs, in one place: the theme, the
// model, the separation's options (two stems or all, the stems' format,
// the device, the quality), the format, the four check boxes, the folders the file dialogs
// were last used in, and the window's geometry. Only what a settings store
// holds is restored; everything else keeps the window's first state, so a
// fresh install starts with the usual defaults.

#include <memory>

class QSettings;

namespace stemdesk {

class URLDemucsDialog;

// The application's settings in the platform's usual place (on Linux
// ~/.config/<organization>/<application>.conf), named after the
// organization and application names set at start.
std::unique_ptr<QSettings> settings_in_usual_place();

// Sets the window's controls from `settings`; whether it held a geometry.
bool restore_window_settings(const QSettings& settings, URLDemucsDialog& dlg);
// Writes the window's controls and geometry to `settings`.
void save_window_settings(QSettings& settings, const URLDemucsDialog& dlg);

}  // namespace stemdesk
