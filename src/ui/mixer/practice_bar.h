#pragma once

// The Mixer's practice controls, below its transport: tempo (slider, typed
// value, − and + in 5 % steps) and key (semitones and cents); the song's
// tempo as found, and as heard at the playback tempo, and the first
// downbeat; the click and the count-in with their levels; loops that fit
// the music ("Snap to beats", "Loop 2/4/8 bars"). A view of the Mixer's
// model: it shows the model's values and changes them through its
// operations.

#include <QWidget>

#include <optional>

#include "harmony/song_key.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace stemdesk {

class MixerSession;

class PracticeBar : public QWidget {
    Q_OBJECT
public:
    // `session` must outlive the bar.
    explicit PracticeBar(MixerSession& session, QWidget* parent = nullptr);

    // "84.0 BPM", and "84.0 BPM, playing at 58.8" away from 100 %.
    static QString tempo_text(double bpm, double playing_bpm);
    // "E minor", "E minor → D minor" at −2 st, "key unclear".
    static QString key_text(const std::optional<SongKey>& key, const std::optional<SongKey>& sounding);

private:
    void show_ratios();
    void show_click();
    void show_beats();
    void take_key();
    void build_play_along();
    void show_play_along();
    void show_trainer();
    void show_key();
    void take_trainer_plan();

    MixerSession& session_;
    QSlider* tempo_slider_ = nullptr;  // whole percent
    QDoubleSpinBox* tempo_edit_ = nullptr;
    QSpinBox* semitones_edit_ = nullptr;
    QSpinBox* cents_edit_ = nullptr;
    QLabel* bpm_lbl_ = nullptr;
    QLabel* key_lbl_ = nullptr;
    QPushButton* downbeat_btn_ = nullptr;
    QCheckBox* click_chk_ = nullptr;
    QSlider* click_slider_ = nullptr;  // dB
    QCheckBox* count_in_chk_ = nullptr;
    QSlider* count_in_slider_ = nullptr;
    QCheckBox* snap_chk_ = nullptr;
    QList<QWidget*> beat_controls_;  // what needs the song's beats
    QWidget* along_box_ = nullptr;   // "Play along:" and a button per part the song has
    QCheckBox* along_click_chk_ = nullptr;
    QList<QPushButton*> along_btns_;
    QCheckBox* trainer_chk_ = nullptr;
    QSpinBox* trainer_from_edit_ = nullptr;  // percent
    QSpinBox* trainer_step_edit_ = nullptr;  // percent
    QSpinBox* trainer_to_edit_ = nullptr;    // percent
    QSpinBox* trainer_every_edit_ = nullptr; // passes
};

}  // namespace stemdesk
