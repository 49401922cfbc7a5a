#pragma once

// The group "Time Range (optional)": the session's range, shown and edited
// as a start and an end time, two sliders in whole seconds with their
// labels, the check box "Use only this range", and the current song's
// waveform with in and out markers and the kept part shaded. The fields
// hold the range as typed (they are what a separation keeps); the sliders
// and the markers follow them. Dragging a slider or a marker (under the
// sliders' rules: the start stays before the end) or dragging across the
// waveform writes both fields; typing into one field never rewrites the
// other. Times are the song's: a link fetched from 1:00 on shows its audio
// from 1:00.

#include <QGroupBox>
#include <QString>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace stemdesk {

class OverviewLoader;
class StemSession;
class WaveformView;
struct WaveformOverview;

class TimeRangeBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TimeRangeBox(StemSession& session, QWidget* parent = nullptr);

private:
    // The session's range and source, shown.
    void show_range();
    void show_source();
    void read_waveform();
    void on_slider_changed(bool start_side);
    void on_edit_finished(bool start_side);
    void on_markers_moved(double in_s, double out_s);
    // A drag across the waveform: the range becomes what it covered.
    void select_range(double start_s, double end_s);
    // Both fields from the sliders, into the session.
    void take_sliders();
    // The timeline's ends, in the song's seconds.
    double timeline_start() const;
    double timeline_end() const;

    StemSession& session_;
    OverviewLoader* overviews_ = nullptr;
    int overview_ticket_ = 0;  // only the latest waveform asked for is shown
    bool showing_ = false;     // the widgets are being set from the session

    QLineEdit* start_edit_ = nullptr;
    QLineEdit* end_edit_ = nullptr;
    QCheckBox* use_range_chk_ = nullptr;
    QSlider* start_slider_ = nullptr;
    QLabel* start_lbl_ = nullptr;
    QSlider* end_slider_ = nullptr;
    QLabel* end_lbl_ = nullptr;
    WaveformView* wave_ = nullptr;

    static constexpr int DEFAULT_MAX_S = 600;
};

}  // namespace stemdesk
