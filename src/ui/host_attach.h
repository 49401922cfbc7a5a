#pragma once

#include <QString>

class QWidget;

namespace stemdesk {

// Loads what the system needs once per process, before the first dialog:
// the theme collection, then the capability flags; and removes the working
// folders that killed runs left. Later calls do nothing.
void initialize_system();

// The environment defaults of the standalone start: Qt's logging rules and
// the FFmpeg media backend, each only when the user has not set it (even to
// an empty value).
void set_standalone_environment_defaults();

// Opens the main dialog modally over a host application's window. When the
// user accepts it, the chosen stem is handed to the host's
// load_audio_file(QString) and then, with auto_analyze, to analyze_music().
// Both are looked up on every call through Qt's meta-object system
// (Q_INVOKABLE methods or slots of `main_window`) and either may be missing.
// The dialog stays alive as a child of `main_window`.
void open_url_demucs_and_attach(QWidget* main_window, const QString& default_model = QStringLiteral("htdemucs"),
                                bool auto_analyze = true);

}  // namespace stemdesk
