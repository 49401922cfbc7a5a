#pragma once

// The song's chords on a lane above the Mixer's waveforms, on the same
// timeline (seconds from the timeline's start to x as WaveformView maps
// them): each chord's name at the start of its span, bar lines, the span
// playing marked and a playhead. A transposition renames the chords (what
// sounds when the song is played in another key); the spans stay where
// they are. A click asks to seek there. A view only: what it shows is
// given to it.

#include <QWidget>

#include <optional>
#include <vector>

#include "harmony/chords.h"
#include "mixer/beat_grid.h"

namespace stemdesk {

class ChordLane : public QWidget {
    Q_OBJECT
public:
    explicit ChordLane(QWidget* parent = nullptr);

    void set_chords(std::vector<ChordSpan> spans);
    const std::vector<ChordSpan>& chords() const { return spans_; }
    // Bar lines; none without a grid.
    void set_beat_grid(std::optional<BeatGrid> grid);
    // The timeline's length, as the waveforms' (WaveformView::set_duration).
    void set_duration(double seconds);
    double duration() const { return duration_; }
    // Semitones the song is played at (any sign).
    void set_transposition(int semitones);
    int transposition() const { return semitones_; }
    // A negative time hides the playhead.
    void set_playhead(double seconds);
    double playhead() const { return playhead_; }

    int x_of(double seconds) const;
    double time_at(int x) const;
    // The name shown for the chord under x ("" where none is; "N" is
    // shown as nothing).
    QString label_at(int x) const;

    // The chord sounding at `t` as the window shows it large beside the
    // time, moved by `semitones`: "Am7", "" where no chord sounds (before
    // the first, after the last, and "N").
    static QString current_chord_text(const std::vector<ChordSpan>& spans, double t, int semitones);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void seek_requested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString shown_name(const ChordSpan& span) const;
    void update_column(int x);

    std::vector<ChordSpan> spans_;
    std::optional<BeatGrid> grid_;
    double duration_ = 0.0;
    int semitones_ = 0;
    double playhead_ = -1.0;
};

}  // namespace stemdesk
