#pragma once

// A waveform overview on a timeline, with a playhead, a loop range, the
// song's beats and bars, and optionally two draggable in/out markers. Times are in seconds from the
// timeline's start.
//
// Mouse: a click seeks; dragging the playhead scrubs (seeking all along);
// dragging anywhere else selects a loop; with markers on, dragging a
// marker moves it.

#include <QPixmap>
#include <QWidget>

class QPainter;

#include <memory>
#include <optional>

#include "audio/mix_format.h"
#include "mixer/beat_grid.h"

namespace stemdesk {

struct WaveformOverview;

class WaveformView : public QWidget {
    Q_OBJECT
public:
    explicit WaveformView(QWidget* parent = nullptr);

    // What to draw; null draws the placeholder text instead.
    void set_overview(std::shared_ptr<const WaveformOverview> overview);
    const std::shared_ptr<const WaveformOverview>& overview() const { return overview_; }
    void set_placeholder_text(const QString& text);
    const QString& placeholder_text() const { return placeholder_; }
    // Draws the waveform faintly (a row that is not heard).
    void set_dimmed(bool dimmed);
    bool dimmed() const { return dimmed_; }
    // The length of the timeline the view spans (the overview may be shorter).
    void set_duration(double seconds);
    double duration() const { return duration_; }
    // A negative time hides the playhead.
    void set_playhead(double seconds);
    double playhead() const { return playhead_; }
    void set_loop(std::optional<TimeSpan> loop);
    std::optional<TimeSpan> loop() const { return loop_; }
    // Beat lines (where there is room for them), bar lines, and a mark at
    // the first downbeat.
    void set_beat_grid(std::optional<BeatGrid> grid);
    const std::optional<BeatGrid>& beat_grid() const { return grid_; }

    // In/out markers, off by default. set_markers() clamps both into the
    // timeline and keeps in <= out; it does not emit markers_moved().
    void set_markers_enabled(bool enabled);
    bool markers_enabled() const { return markers_enabled_; }
    void set_markers(double in_s, double out_s);
    TimeSpan markers() const { return markers_; }

    // The time under x (clamped to the timeline) and the x of a time.
    double time_at(int x) const;
    int x_of(double seconds) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void seek_requested(double seconds);
    // A drag across the view, on release; start < end.
    void loop_selected(double start_s, double end_s);
    // While a marker is dragged.
    void markers_moved(double in_s, double out_s);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { none, pending, scrub, select, marker_in, marker_out };

    void render_wave();
    void draw_beats(QPainter& p) const;
    void update_column(int x);
    void update_cursor(int x);
    Drag grab_at(int x) const;

    std::shared_ptr<const WaveformOverview> overview_;
    QString placeholder_;
    QPixmap wave_;  // the overview drawn at the current size
    bool dimmed_ = false;
    double duration_ = 0.0;
    double playhead_ = -1.0;
    std::optional<TimeSpan> loop_;
    std::optional<BeatGrid> grid_;
    bool markers_enabled_ = false;
    TimeSpan markers_;
    Drag drag_ = Drag::none;
    int press_x_ = 0;
    int drag_x_ = 0;
};

}  // namespace stemdesk
