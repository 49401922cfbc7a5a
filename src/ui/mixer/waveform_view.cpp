/*
 * Shows one waveform on a time axis and turns mouse gestures into requests for a seek, a loop or
 * new markers. The waveform and beat lines are drawn once into the pixmap wave_, and paintEvent
 * copies the damaged part and lays loop, markers and playhead over it. A setter that changes what
 * is in the pixmap therefore has to call render_wave, while the others just ask for a repaint.
 * Gestures run through drag_, from press to release. Playhead and loop are not changed by the
 * mouse here: the view emits a signal and shows the result when set_playhead or set_loop is
 * called.
 */
#include "ui/mixer/waveform_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "audio/waveform_overview.h"

namespace stemdesk {

namespace {

// How close (in pixels) the mouse must be to grab the playhead or a marker.
constexpr int GRAB_PX = 4;
// Beat lines closer than this are left out (bar lines only).
constexpr double MIN_BEAT_PX = 6.0;

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent)
{
    // Move events without a pressed button are needed for the cursor to show what could be
    // grabbed.
    setMouseTracking(true);
    // Qt no longer clears the background before painting, so the pixmap, filled with the base
    // colour, has to cover the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolTip(QStringLiteral("Click to move the playhead, drag the playhead to scrub, drag across to select a loop"));
}

QSize WaveformView::sizeHint() const
{
    return {480, 56};
}

QSize WaveformView::minimumSizeHint() const
{
    return {120, 32};
}

void WaveformView::set_overview(std::shared_ptr<const WaveformOverview> overview)
{
    overview_ = std::move(overview);
    render_wave();
    update();
}

// The text is painted just while there is no overview, so otherwise no repaint is needed.
void WaveformView::set_placeholder_text(const QString& text)
{
    placeholder_ = text;
    if (!overview_)
        update();
}

void WaveformView::set_dimmed(bool dimmed)
{
    if (dimmed == dimmed_)
        return;
    dimmed_ = dimmed;
    render_wave();
    update();
}

// The duration sets the scale for all conversions between time and pixels. At zero the waveform is
// blank and mouse presses are passed on.
void WaveformView::set_duration(double seconds)
{
    duration_ = std::max(seconds, 0.0);
    render_wave();
    update();
}

// A negative time means no playhead. The old column is marked for repainting before the new time
// is stored, or the old line would stay on screen; the rest of the view is left untouched, which
// keeps playback cheap.
void WaveformView::set_playhead(double seconds)
{
    if (seconds == playhead_)
        return;
    if (playhead_ >= 0.0)
        update_column(x_of(playhead_));
    playhead_ = seconds;
    if (playhead_ >= 0.0)
        update_column(x_of(playhead_));
}

void WaveformView::set_loop(std::optional<TimeSpan> loop)
{
    if (loop == loop_)
        return;
    loop_ = loop;
    update();
}

// The beat lines are part of the pixmap, so a new grid means drawing it again, unlike a new loop.
void WaveformView::set_beat_grid(std::optional<BeatGrid> grid)
{
    if (grid == grid_)
        return;
    grid_ = grid;
    render_wave();
    update();
}

void WaveformView::set_markers_enabled(bool enabled)
{
    markers_enabled_ = enabled;
    setToolTip(enabled ? QStringLiteral("Drag the in and out markers to set the range; click to move the playhead")
                       : QStringLiteral("Click to move the playhead, drag the playhead to scrub, "
                                        "drag across to select a loop"));
    update();
}

// Accepts the ends in either order and stores them sorted. They are clamped to the present
// duration, so the duration has to be set first: with none, both markers land at 0.
void WaveformView::set_markers(double in_s, double out_s)
{
    in_s = std::clamp(in_s, 0.0, duration_);
    out_s = std::clamp(out_s, 0.0, duration_);
    markers_ = {std::min(in_s, out_s), std::max(in_s, out_s)};
    update();
}

// The last pixel stands for the full duration: in a view 481 wide over 120 s, x = 240 is 60 s.
// Positions outside the view are clamped, so a drag past the edge reaches exactly the start or
// end.
double WaveformView::time_at(int x) const
{
    if (width() <= 1 || duration_ <= 0.0)
        return 0.0;
    return std::clamp(static_cast<double>(x) / (width() - 1), 0.0, 1.0) * duration_;
}

// The inverse of time_at, to the nearest pixel: 30 s of 120 s in a view 481 wide is x = 120.
int WaveformView::x_of(double seconds) const
{
    if (duration_ <= 0.0)
        return 0;
    return static_cast<int>(std::lround(std::clamp(seconds / duration_, 0.0, 1.0) * (width() - 1)));
}

void WaveformView::update_column(int x)
{
    // Two pixels to either side of the line are included, so x = 100 repaints 98 to 102.
    update(QRect(x - 2, 0, 5, height()));
}

// Draws the overview once per size and palette: playing only repaints the
// columns the playhead leaves and enters.
void WaveformView::render_wave()
{
    if (width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    // The pixmap has the screen's real pixels, and its ratio lets the painter go on in widget
    // coordinates. At a ratio of 2, a 480 by 56 view gets 960 by 112 pixels.
    wave_ = QPixmap(size() * dpr);
    wave_.setDevicePixelRatio(dpr);
    wave_.fill(palette().color(QPalette::Base));
    // Without an overview the view is blank but for its placeholder text,
    // which the axis would strike through.
    if (!overview_ || duration_ <= 0.0)
        return;
    QPainter p(&wave_);
    const int mid = height() / 2;
    QColor axis = palette().color(QPalette::WindowText);
    axis.setAlpha(40);
    p.setPen(axis);
    p.drawLine(0, mid, width(), mid);
    // Leaves a margin of two pixels above and below: at height 56 full scale reaches 26 pixels
    // from the middle at 28, so from 2 to 54.
    const double half = (height() - 4) / 2.0;
    const double per_px = duration_ / std::max(width() - 1, 1);
    QColor ink = palette().color(QPalette::Highlight);
    if (dimmed_)
        ink.setAlpha(70);
    p.setPen(ink);
    // An overview shorter than the duration ends at its own length, and the columns after it stay
    // empty.
    const int last_x = std::min(width() - 1, x_of(overview_->seconds()));
    for (int x = 0; x <= last_x; ++x) {
        // Each column spans the lowest to the highest value within its slice of time, so short
        // peaks remain visible when many samples share a pixel.
        const auto [lo, hi] = overview_->range(x * per_px, (x + 1) * per_px);
        const int top = mid - static_cast<int>(std::lround(std::clamp(hi, -1.0f, 1.0f) * half));
        const int bottom = mid - static_cast<int>(std::lround(std::clamp(lo, -1.0f, 1.0f) * half));
        p.drawLine(x, top, x, std::max(top, bottom));
    }
    if (grid_)
        draw_beats(p);
}

// Bar lines over the waveform, beat lines between them where they lie at
// least MIN_BEAT_PX apart, and a small mark on the first downbeat.
void WaveformView::draw_beats(QPainter& p) const
{
    // The caller has made sure that there is a grid and a duration above zero, which the division
    // below needs.
    const BeatGrid& grid = *grid_;
    // For beats 0.5 s apart in a view 481 wide, 60 s gives 4 pixels per beat, so bar lines alone;
    // 30 s gives 8, so beat lines as well. Where even bars are too close, nothing is drawn.
    const double px_per_beat = grid.beat_seconds() / duration_ * (width() - 1);
    const bool beats = px_per_beat >= MIN_BEAT_PX;
    if (!beats && px_per_beat * BeatGrid::BEATS_PER_BAR < MIN_BEAT_PX)
        return;
    QColor line = palette().color(QPalette::WindowText);
    const int beat_alpha = 28;
    const int bar_alpha = 75;
    // Rounding inwards keeps the lines within the song. The count can start below zero: a position
    // of -2.4 beats at time 0 makes -2 the first line.
    const auto first = static_cast<long long>(std::ceil(grid.beats_at(0.0)));
    const auto last = static_cast<long long>(std::floor(grid.beats_at(duration_)));
    for (long long b = first; b <= last; ++b) {
        const bool bar = BeatGrid::is_downbeat(b);
        if (!bar && !beats)
            continue;
        line.setAlpha(bar ? bar_alpha : beat_alpha);
        p.setPen(line);
        const int x = x_of(grid.time_of_beat(static_cast<double>(b)));
        p.drawLine(x, 0, x, height());
    }
    // Checked here because x_of would clamp a downbeat outside the song to the edge and put the
    // mark there.
    if (grid.downbeat_s >= 0.0 && grid.downbeat_s <= duration_) {
        const int x = x_of(grid.downbeat_s);
        const QColor mark(240, 190, 60);
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        const QPoint corner[3] = {QPoint(x - 4, 0), QPoint(x + 5, 0), QPoint(x, 6)};
        p.drawPolygon(corner, 3);
    }
}

void WaveformView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    render_wave();
}

void WaveformView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The colours are fixed in the pixmap, so a new palette or style shows after it is drawn
    // again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        render_wave();
        update();
    }
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QRect dirty = event->rect();
    // The source rectangle counts in the pixmap's own pixels and the target in the widget's, hence
    // the factor on position and size.
    if (!wave_.isNull())
        p.drawPixmap(dirty, wave_, QRectF(QPointF(dirty.topLeft()) * wave_.devicePixelRatio(),
                                          QSizeF(dirty.size()) * wave_.devicePixelRatio()));
    if (!overview_ && !placeholder_.isEmpty()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, placeholder_);
    }

    QColor shade = palette().color(QPalette::Highlight);
    shade.setAlpha(60);
    const auto shade_span = [&](double from_s, double to_s) {
        const int a = x_of(from_s);
        const int b = x_of(to_s);
        // A QRect made from two points includes both, so the last row is height() - 1 and a span
        // of no length is still one pixel wide.
        p.fillRect(QRect(QPoint(std::min(a, b), 0), QPoint(std::max(a, b), height() - 1)), shade);
    };
    // While a selection is being dragged it is shown in place of the loop that is set.
    if (drag_ == Drag::select)
        shade_span(time_at(press_x_), time_at(drag_x_));
    else if (loop_)
        shade_span(loop_->start, loop_->end);

    if (markers_enabled_) {
        p.setPen(QPen(QColor(80, 200, 120), 2));
        for (const double t : {markers_.start, markers_.end}) {
            const int x = x_of(t);
            p.drawLine(x, 0, x, height());
            p.fillRect(QRect(x - 3, 0, 7, 6), QColor(80, 200, 120));
        }
    }
    if (playhead_ >= 0.0 && duration_ > 0.0) {
        const int x = x_of(playhead_);
        p.setPen(QPen(QColor(235, 80, 70), 1));
        p.drawLine(x, 0, x, height());
    }
    QColor frame = palette().color(QPalette::WindowText);
    frame.setAlpha(50);
    p.setPen(frame);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Markers win over the playhead, and a press near neither is pending: a click or the start of a
// selection. With the markers at 100 and 103, x = 101 takes the out marker and x = 99 the in
// marker.
WaveformView::Drag WaveformView::grab_at(int x) const
{
    if (markers_enabled_) {
        const int in_x = x_of(markers_.start);
        const int out_x = x_of(markers_.end);
        // Where both markers sit together, moving right takes the out marker.
        if (std::abs(x - out_x) <= GRAB_PX && (x >= in_x || std::abs(x - in_x) > GRAB_PX))
            return Drag::marker_out;
        if (std::abs(x - in_x) <= GRAB_PX)
            return Drag::marker_in;
    }
    if (playhead_ >= 0.0 && std::abs(x - x_of(playhead_)) <= GRAB_PX)
        return Drag::scrub;
    return Drag::pending;
}

void WaveformView::update_cursor(int x)
{
    // A running drag keeps its cursor even when the mouse passes over something else that could be
    // grabbed.
    const Drag grab = drag_ == Drag::none ? grab_at(x) : drag_;
    setCursor(grab == Drag::pending ? Qt::IBeamCursor : Qt::SizeHorCursor);
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || duration_ <= 0.0) {
        QWidget::mousePressEvent(event);
        return;
    }
    press_x_ = drag_x_ = event->position().toPoint().x();
    // Grabbing the playhead seeks at once. A pending press sends nothing yet, since it is not
    // known whether it will become a click or a selection.
    drag_ = grab_at(press_x_);
    if (drag_ == Drag::scrub)
        Q_EMIT seek_requested(time_at(press_x_));
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x();
    update_cursor(x);
    if (drag_ == Drag::none)
        return;
    drag_x_ = x;
    switch (drag_) {
    case Drag::pending:
        // Smaller movements still count as a click. Once the selection has begun, going back to
        // the start does not undo it.
        if (std::abs(x - press_x_) >= QApplication::startDragDistance()) {
            drag_ = Drag::select;
            update();
        }
        break;
    case Drag::select:
        update();
        break;
    case Drag::scrub:
        Q_EMIT seek_requested(time_at(x));
        break;
    case Drag::marker_in:
        // The in marker stops at the out marker and cannot push it or change places with it; the
        // out marker is held in the same way.
        set_markers(std::min(time_at(x), markers_.end), markers_.end);
        Q_EMIT markers_moved(markers_.start, markers_.end);
        break;
    case Drag::marker_out:
        set_markers(markers_.start, std::max(time_at(x), markers_.start));
        Q_EMIT markers_moved(markers_.start, markers_.end);
        break;
    case Drag::none:
        break;
    }
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || drag_ == Drag::none) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const Drag ended = drag_;
    // Cleared before any signal goes out, so a slot that repaints or calls back finds no drag
    // running.
    drag_ = Drag::none;
    const int x = event->position().toPoint().x();
    if (ended == Drag::pending) {
        Q_EMIT seek_requested(time_at(x));
    } else if (ended == Drag::select) {
        const double a = time_at(press_x_);
        const double b = time_at(x);
        update();
        // A selection dragged back to its start, or with both ends beyond the same edge, has no
        // length and leaves the present loop as it is.
        if (a != b)
            Q_EMIT loop_selected(std::min(a, b), std::max(a, b));
    }
    update_cursor(x);
}

}  // namespace stemdesk
