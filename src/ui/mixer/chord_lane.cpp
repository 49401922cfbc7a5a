/*
 * Paints chord spans, bar lines and a playhead on one horizontal time axis, and turns a left click
 * on it into a seek request. The setters store what they are given and schedule a repaint;
 * paintEvent later draws from that stored state alone. x_of() and time_at() convert between
 * seconds and pixels, so painting, label lookup and clicks agree. A click only emits
 * seek_requested(): the playhead here moves when set_playhead() is called.
 */
#include "ui/mixer/chord_lane.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace stemdesk {

namespace {

// Room left between a span's start line and its name, in pixels.
constexpr int NAME_INSET_PX = 3;

}  // namespace

ChordLane::ChordLane(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Chords"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("The song's chords; click to move the playhead"));
}

QSize ChordLane::sizeHint() const
{
    return {480, fontMetrics().height() + 8};
}

QSize ChordLane::minimumSizeHint() const
{
    return {120, fontMetrics().height() + 4};
}

void ChordLane::set_chords(std::vector<ChordSpan> spans)
{
    spans_ = std::move(spans);
    update();
}

void ChordLane::set_beat_grid(std::optional<BeatGrid> grid)
{
    if (grid == grid_)
        return;
    grid_ = grid;
    update();
}

void ChordLane::set_duration(double seconds)
{
    if (seconds == duration_)
        return;
    duration_ = seconds;
    update();
}

void ChordLane::set_transposition(int semitones)
{
    if (semitones == semitones_)
        return;
    semitones_ = semitones;
    update();
}

// While the same span plays on, only the strips around the old and new playhead are repainted. The
// old strip has to be queued before playhead_ is overwritten, or its line would stay on screen.
void ChordLane::set_playhead(double seconds)
{
    if (seconds == playhead_)
        return;
    // The span playing is marked: a new one repaints whole.
    if (chord_at(spans_, seconds) != chord_at(spans_, playhead_))
        update();
    else if (playhead_ >= 0.0)
        update_column(x_of(playhead_));
    playhead_ = seconds;
    if (playhead_ >= 0.0)
        update_column(x_of(playhead_));
}

int ChordLane::x_of(double seconds) const
{
    if (duration_ <= 0.0)
        return 0;
    // Times outside the timeline land on its edges. With width 481 and 240 s, 60 s gives 0.25 *
    // 480 = 120, and time_at(120) gives 60 s back.
    return static_cast<int>(std::lround(std::clamp(seconds / duration_, 0.0, 1.0) * (width() - 1)));
}

double ChordLane::time_at(int x) const
{
    if (width() <= 1)
        return 0.0;
    return std::clamp(static_cast<double>(x) / (width() - 1), 0.0, 1.0) * duration_;
}

QString ChordLane::shown_name(const ChordSpan& span) const
{
    return span.quality == ChordQuality::none ? QString() : transposed_chord_name(span, semitones_);
}

QString ChordLane::label_at(int x) const
{
    for (const ChordSpan& s : spans_) {
        // The end is exclusive, so neighbouring spans don't share a pixel; a span whose two ends
        // round to the same x still gets one.
        if (x >= x_of(s.start_s) && x < std::max(x_of(s.end_s), x_of(s.start_s) + 1))
            return shown_name(s);
    }
    return QString();
}

QString ChordLane::current_chord_text(const std::vector<ChordSpan>& spans, double t, int semitones)
{
    const ChordSpan* s = chord_at(spans, t);
    return s == nullptr || s->quality == ChordQuality::none ? QString() : transposed_chord_name(*s, semitones);
}

void ChordLane::update_column(int x)
{
    update(QRect(x - 2, 0, 5, height()));
}

void ChordLane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    if (duration_ <= 0.0)
        return;
    if (grid_ && grid_->bpm > 0.0) {
        p.setPen(pal.color(QPalette::Mid));
        // Rounding inwards keeps to bar lines within the timeline: from 0.5 to 10.5 bars, bars 1
        // to 10. Others would be clamped by x_of() and drawn at the edges.
        const auto first = static_cast<long long>(std::ceil(grid_->beats_at(0.0) / BeatGrid::BEATS_PER_BAR));
        const auto last = static_cast<long long>(std::floor(grid_->beats_at(duration_) / BeatGrid::BEATS_PER_BAR));
        for (long long bar = first; bar <= last; ++bar) {
            const int x = x_of(grid_->time_of_beat(static_cast<double>(bar * BeatGrid::BEATS_PER_BAR)));
            p.drawLine(x, 0, x, height());
        }
    }
    const ChordSpan* playing = playhead_ >= 0.0 ? chord_at(spans_, playhead_) : nullptr;
    for (const ChordSpan& s : spans_) {
        const QString name = shown_name(s);
        if (name.isEmpty())
            continue;
        // QRect's corners are inclusive, hence the -1: x 120 to 160 fills 120..159, and the next
        // span starts at 160.
        const QRect box(QPoint(x_of(s.start_s), 0), QPoint(x_of(s.end_s) - 1, height() - 1));
        if (&s == playing)
            p.fillRect(box, pal.color(QPalette::Highlight));
        p.setPen(pal.color(&s == playing ? QPalette::HighlightedText : QPalette::Text));
        p.drawLine(box.left(), 0, box.left(), height());
        const QRect text = box.adjusted(NAME_INSET_PX, 0, 0, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(name, Qt::ElideRight, std::max(0, text.width())));
    }
    // Past the end nothing is drawn, as x_of() would otherwise hold the line at the right edge.
    if (playhead_ >= 0.0 && playhead_ <= duration_) {
        p.setPen(pal.color(QPalette::Highlight).darker(140));
        const int x = x_of(playhead_);
        p.drawLine(x, 0, x, height());
    }
}

void ChordLane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && duration_ > 0.0)
        Q_EMIT seek_requested(time_at(static_cast<int>(event->position().x())));
    QWidget::mousePressEvent(event);
}

}  // namespace stemdesk
