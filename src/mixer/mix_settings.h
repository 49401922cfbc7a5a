#pragma once

// What the Mixer remembers of a song, in a small file beside its stems
// (stemdesk-mix.json): tempo, key, loop, each row's level, mute, solo and
// A/B (by the row's name), the first downbeat where the user moved it, the
// click and the count-in. Written atomically (a temporary file renamed
// over the old one); read leniently: the file is outside text, and what is
// missing, of the wrong type or out of range falls back to its default.

#include <QList>
#include <QString>

#include <optional>

#include "mixer/click_track.h"
#include "mixer/mix_rules.h"
#include "mixer/speed_trainer.h"

namespace stemdesk {

inline const QString MIX_SETTINGS_FILE = QStringLiteral("stemdesk-mix.json");

struct RowSettings {
    QString name;
    StemControls controls;
    // Whether `controls.repaired` is a choice made where the row had both
    // versions; otherwise a row with a repaired version plays it.
    bool version_chosen = false;
    friend bool operator==(const RowSettings&, const RowSettings&) = default;
};

struct SongMixSettings {
    double tempo_percent = 100.0;  // 50 to 150
    int semitones = 0;             // -12 to 12
    int cents = 0;                 // -50 to 50
    std::optional<double> loop_start_s;
    std::optional<double> loop_end_s;
    std::optional<double> downbeat_s;  // only where the user moved it
    bool snap_to_beats = true;
    ClickSettings click;
    SpeedTrainer trainer;  // its plan; a song opens with it off
    QList<RowSettings> rows;

    // The remembered controls of the row named `name`; none when it has none.
    std::optional<StemControls> row(const QString& name) const;
    // The row named `name` as remembered; null when it has none.
    const RowSettings* row_settings(const QString& name) const;
    friend bool operator==(const SongMixSettings&, const SongMixSettings&) = default;
};

// The settings file of the song whose stems are in `folder`.
QString mix_settings_path(const QString& folder);

// The settings in `path`: no value when there is no such file. A file that
// cannot be read or is no settings file gives the defaults and, in `problem`,
// why (empty otherwise).
std::optional<SongMixSettings> read_mix_settings(const QString& path, QString* problem = nullptr);

// Writes `settings` to `path` through a temporary file beside it. Throws
// std::runtime_error naming the file when that fails; what was there stays.
void write_mix_settings(const QString& path, const SongMixSettings& settings);

}  // namespace stemdesk
