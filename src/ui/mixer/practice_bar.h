#pragma once

// The Mixer's practice controls, below its transport: tempo (slider, typed
// value, − and + in 5 % steps) and key (semitones and cents); the song's
// tempo as found and the first downbeat; the click and the count-in with
// their levels; loops that fit the music ("Snap to beats", "Loop 2/4/8
// bars"). A view: it shows what the window hands it and says what the user
// asks for through its signals; the engine holds the values.

#include <QWidget>

#include "audio/time_stretch.h"
#include "mixer/click_track.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace stemdesk {

class PracticeBar : public QWidget {
    Q_OBJECT
public:
    explicit PracticeBar(QWidget* parent = nullptr);

    // Tempo in 5 % steps (keys - and +), key in semitones (Up, Down) and
    // cents (Shift+Up, Shift+Down, 5 at a time).
    static constexpr double TEMPO_STEP_PERCENT = 5.0;
    static constexpr int CENT_STEP = 5;

    void show_ratios(StretchRatios ratios);
    StretchRatios ratios() const;
    void step_tempo(int steps);
    void step_semitones(int steps);
    void step_cents(int steps);

    void show_click(const ClickSettings& click);
    ClickSettings click() const;
    void show_snap(bool snap);
    bool snap() const;

    // The beat search: running, found (the tempo), or none found.
    void show_beats_searching();
    void show_beats(std::optional<double> bpm);

    QSlider* tempo_slider() const { return tempo_slider_; }
    QDoubleSpinBox* tempo_edit() const { return tempo_edit_; }
    QPushButton* tempo_down_btn() const { return tempo_down_btn_; }
    QPushButton* tempo_up_btn() const { return tempo_up_btn_; }
    QSpinBox* semitones_edit() const { return semitones_edit_; }
    QSpinBox* cents_edit() const { return cents_edit_; }
    QLabel* bpm_lbl() const { return bpm_lbl_; }
    QPushButton* downbeat_btn() const { return downbeat_btn_; }
    QCheckBox* click_chk() const { return click_chk_; }
    QSlider* click_slider() const { return click_slider_; }
    QCheckBox* count_in_chk() const { return count_in_chk_; }
    QSlider* count_in_slider() const { return count_in_slider_; }
    QCheckBox* snap_chk() const { return snap_chk_; }
    QPushButton* loop_bars_btn(int bars) const;

Q_SIGNALS:
    void ratios_changed(stemdesk::StretchRatios ratios);
    void click_changed(const stemdesk::ClickSettings& click);
    void snap_changed(bool snap);
    void downbeat_requested();
    void loop_bars_requested(int bars);

private:
    void tempo_typed(double percent);
    void emit_ratios();
    void emit_click();

    QSlider* tempo_slider_ = nullptr;  // whole percent
    QDoubleSpinBox* tempo_edit_ = nullptr;
    QPushButton* tempo_down_btn_ = nullptr;
    QPushButton* tempo_up_btn_ = nullptr;
    QSpinBox* semitones_edit_ = nullptr;
    QSpinBox* cents_edit_ = nullptr;
    QLabel* bpm_lbl_ = nullptr;
    QPushButton* downbeat_btn_ = nullptr;
    QCheckBox* click_chk_ = nullptr;
    QSlider* click_slider_ = nullptr;  // dB
    QCheckBox* count_in_chk_ = nullptr;
    QSlider* count_in_slider_ = nullptr;
    QCheckBox* snap_chk_ = nullptr;
    QPushButton* loop2_btn_ = nullptr;
    QPushButton* loop4_btn_ = nullptr;
    QPushButton* loop8_btn_ = nullptr;
};

}  // namespace stemdesk
