/*
 * Keeps the range widgets and the session in step: an edit is turned into a RangeChoice and handed
 * to the session, and show_range() draws the widgets from what the session then holds. Slider
 * moves, marker moves and drags across the waveform end in take_sliders(), which writes both
 * times, while a typed field goes through on_edit_finished() and changes its own side alone. Three
 * scales meet here: the session's milliseconds, the sliders' whole seconds, both in song time, and
 * the waveform's seconds counted from timeline_start(). showing_ and the signal blockers keep the
 * display's own updates from coming back as edits.
 */
#include "ui/time_range_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "audio/waveform_overview.h"
#include "core/time_text.h"
#include "session/stem_session.h"
#include "ui/mixer/waveform_view.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

const QString NO_SOURCE_WAVE_TEXT = QStringLiteral("The song's waveform appears here once one is loaded");

// Converting a double outside int's range is undefined behaviour, so the value is limited first:
// 3e9 gives INT_MAX. NaN and the infinities give 0.
int clamp_to_int(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

void setup_range_slider(QSlider* s)
{
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickInterval(10);
    s->setTickPosition(QSlider::NoTicks);
    s->setFixedHeight(22);
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A time field: its label names it for the keyboard and assistive tools.
QLineEdit* make_time_edit(QHBoxLayout* row, const QString& label, const QString& placeholder, const QString& tip)
{
    auto* lbl = new QLabel(label);
    row->addWidget(lbl);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setFixedWidth(120);
    edit->setToolTip(tip);
    edit->setAccessibleName(QStringLiteral("Range %1").arg(label.toLower()));
    keep_placeholder_whole(edit);
    lbl->setBuddy(edit);
    row->addWidget(edit);
    return edit;
}

}  // namespace

// The signals are connected before show_source() runs at the end, so an answer to the first
// waveform request finds its handler in place. Widgets made without a parent get this box as
// theirs through the layouts.
TimeRangeBox::TimeRangeBox(StemSession& session, QWidget* parent)
    : QGroupBox(QStringLiteral("Time Range (optional)"), parent), session_(session), overviews_(new OverviewLoader(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* row1 = new QHBoxLayout;
    start_edit_ = make_time_edit(row1, QStringLiteral("Start"), QStringLiteral("e.g. 0:30 or 30"),
                                 QStringLiteral("Where the part to keep starts: seconds (90), m:ss (1:30) or h:mm:ss"));
    end_edit_ = make_time_edit(row1, QStringLiteral("End"), QStringLiteral("e.g. 1:45 or 105"),
                               QStringLiteral("Where the part to keep ends: seconds (105), m:ss (1:45) or h:mm:ss"));
    row1->addStretch();
    use_range_chk_ = new QCheckBox(QStringLiteral("Use only this range"));
    use_range_chk_->setToolTip(QStringLiteral(
        "Separate only the part from Start to End (a link fetches only that part); off keeps the whole song"));
    row1->addWidget(use_range_chk_);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(QStringLiteral("Start")));
    start_slider_ = new QSlider(Qt::Horizontal);
    setup_range_slider(start_slider_);
    start_slider_->setToolTip(QStringLiteral("Drag to choose where the part to keep starts"));
    start_slider_->setAccessibleName(QStringLiteral("Range start slider"));
    row2->addWidget(start_slider_, 1);
    start_lbl_ = new QLabel;
    row2->addWidget(start_lbl_);
    row2->addSpacing(16);
    row2->addWidget(new QLabel(QStringLiteral("End")));
    end_slider_ = new QSlider(Qt::Horizontal);
    setup_range_slider(end_slider_);
    end_slider_->setToolTip(QStringLiteral("Drag to choose where the part to keep ends"));
    end_slider_->setAccessibleName(QStringLiteral("Range end slider"));
    row2->addWidget(end_slider_, 1);
    end_lbl_ = new QLabel;
    row2->addWidget(end_lbl_);
    layout->addLayout(row2);

    wave_ = new WaveformView;
    wave_->setFixedHeight(44);
    wave_->set_markers_enabled(true);
    wave_->setToolTip(QStringLiteral(
        "The song's waveform: drag the green In and Out markers, or drag across it, to choose the part to keep"));
    wave_->setAccessibleName(QStringLiteral("Song waveform"));
    wave_->set_placeholder_text(NO_SOURCE_WAVE_TEXT);
    layout->addWidget(wave_);

    connect(start_slider_, &QSlider::valueChanged, this, [this] { on_slider_changed(true); });
    connect(end_slider_, &QSlider::valueChanged, this, [this] { on_slider_changed(false); });
    connect(start_edit_, &QLineEdit::editingFinished, this, [this] { on_edit_finished(true); });
    connect(end_edit_, &QLineEdit::editingFinished, this, [this] { on_edit_finished(false); });
    // setChecked() in show_range() emits toggled as well; the showing_ test keeps that from being
    // written back to the session. A user's click changes the flag alone and leaves both times as
    // they are.
    connect(use_range_chk_, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_)
            return;
        RangeChoice range = session_.range();
        range.use = on;
        session_.set_range(range);
    });
    connect(wave_, &WaveformView::markers_moved, this, &TimeRangeBox::on_markers_moved);
    connect(wave_, &WaveformView::loop_selected, this, &TimeRangeBox::select_range);
    connect(&session_, &StemSession::options_changed, this, &TimeRangeBox::show_range);
    connect(&session_, &StemSession::source_changed, this, &TimeRangeBox::show_source);
    connect(overviews_, &OverviewLoader::ready, this,
            [this](int ticket, std::shared_ptr<const WaveformOverview> overview) {
                // Readings may finish after the source has changed again: with ticket 2 current,
                // an answer carrying ticket 1 is dropped, so it cannot put the earlier song's
                // waveform under the new one.
                if (ticket == overview_ticket_) {
                    wave_->set_placeholder_text(QString());
                    wave_->set_overview(std::move(overview));
                }
            });
    connect(overviews_, &OverviewLoader::failed, this, [this](int ticket) {
        if (ticket == overview_ticket_) {
            wave_->set_placeholder_text(QStringLiteral("No waveform for this kind of file"));
            wave_->set_overview(nullptr);
        }
    });
    show_source();
}

double TimeRangeBox::timeline_start() const
{
    return session_.source().offset_s;
}

// Without a duration, or with one of a second or less, the timeline is DEFAULT_MAX_S long. With an
// offset of 60 s, a 200 s source ends at 260 and one of unknown length at 660.
double TimeRangeBox::timeline_end() const
{
    const SongSource& source = session_.source();
    if (!source.duration_s || *source.duration_s <= 1.0)
        return source.offset_s + DEFAULT_MAX_S;
    return source.offset_s + *source.duration_s;
}

// The waveform counts from its own zero, so it gets the length and not the song time of the end.
// The duration is set before show_range() places the markers on it.
void TimeRangeBox::show_source()
{
    const double length = timeline_end() - timeline_start();
    wave_->set_duration(length);
    read_waveform();
    show_range();
}

void TimeRangeBox::read_waveform()
{
    // The ticket advances even when no reading follows, so an answer still on its way for the
    // previous source no longer matches.
    const int ticket = ++overview_ticket_;
    wave_->set_overview(nullptr);
    if (!session_.has_source()) {
        // A song opened from its stems has none of its audio here.
        wave_->set_placeholder_text(session_.source().name.isEmpty()
                                        ? NO_SOURCE_WAVE_TEXT
                                        : QStringLiteral("This song was opened from its stems: load or fetch its audio "
                                                         "to see its waveform"));
        return;
    }
    wave_->set_placeholder_text(QStringLiteral("Reading the waveform\u2026"));
    overviews_->load(ticket, session_.source_path());
}

// Draws the session's range without changing it. showing_ must stay set until the last widget is
// updated, because the handlers return early while it is.
void TimeRangeBox::show_range()
{
    showing_ = true;
    const RangeChoice& range = session_.range();
    const double first = timeline_start();
    const double last = timeline_end();
    // A field keeps what the user typed while it reads as the session's
    // time ("90" stays "90"); one that holds no time keeps its text for the
    // user to mend.
    for (const auto& [edit, ms] : {std::pair{start_edit_, range.start_ms}, std::pair{end_edit_, range.end_ms}}) {
        // Times are compared, not texts: "90" reads as 90000 ms and stays while the session holds
        // 90000, but is rewritten once a slider makes it 95000.
        if (ms && parse_time_to_ms(edit->text()) != ms)
            edit->setText(range_time_text(*ms));
    }
    use_range_chk_->setChecked(range.use);
    // The sliders and the markers stand where the fields say, as far as the
    // timeline reaches (they keep their place where a field holds no time).
    const int min = clamp_to_int(std::floor(first));
    // At least one step is kept between the ends, so that start and end can differ. A timeline
    // from 60.4 to 90.6 gives sliders from 60 to 91.
    const int max = std::max(min + 1, clamp_to_int(std::ceil(last)));
    for (QSlider* slider : {start_slider_, end_slider_}) {
        // setRange() pulls a value outside the new limits inside and would announce it as a
        // change.
        const QSignalBlocker quiet(slider);
        slider->setRange(min, max);
    }
    const std::optional<double> start = ms_to_seconds(range.start_ms);
    const std::optional<double> end = ms_to_seconds(range.end_ms);
    {
        // Sliders take the whole second below and stop at their limits: 90.7 s puts one at 90, and
        // a time past the end puts it at the maximum. The session's time is not altered by this.
        const QSignalBlocker quiet_start(start_slider_);
        const QSignalBlocker quiet_end(end_slider_);
        if (start)
            start_slider_->setValue(clamp_to_int(std::floor(*start)));
        if (end)
            end_slider_->setValue(clamp_to_int(std::floor(*end)));
    }
    start_lbl_->setText(fmt_hms_from_seconds(start_slider_->value()));
    end_lbl_->setText(fmt_hms_from_seconds(end_slider_->value()));
    // The exact time is used where there is one, so a marker can stand between two slider steps:
    // 90500 ms with an offset of 60 s gives 30.5.
    const double in = start.value_or(start_slider_->value()) - first;
    const double out = end.value_or(end_slider_->value()) - first;
    // The markers go first, since the shading is read back from them. An inverted or empty range
    // gets no shading.
    wave_->set_markers(in, out);
    // The part that will be kept is shaded, while one is kept at all.
    wave_->set_loop(range.use && in < out ? std::optional<TimeSpan>(wave_->markers()) : std::nullopt);
    showing_ = false;
}

// Writes both sides even if one slider moved, so a start of 30500 ms becomes 30000 when the end is
// dragged. The use flag is carried over from the session.
void TimeRangeBox::take_sliders()
{
    RangeChoice range = session_.range();
    // Widened before multiplying: as an int, the product would overflow beyond 2147483 s.
    range.start_ms = qint64{start_slider_->value()} * 1000;
    range.end_ms = qint64{end_slider_->value()} * 1000;
    session_.set_range(range);
    show_range();
}

void TimeRangeBox::on_slider_changed(bool start_side)
{
    if (showing_)
        return;
    const int s = start_slider_->value();
    const int e = end_slider_->value();
    // A dragged slider pushes the other along: the start stays before the end.
    {
        const QSignalBlocker quiet_start(start_slider_);
        const QSignalBlocker quiet_end(end_slider_);
        // With the end at 150, a start dragged to 200 moves the end to 201. At a maximum of 600, a
        // start of 600 cannot push the end to 601; the end stops at 600 and the start goes back to
        // 599. The other branch mirrors this at the minimum.
        if (start_side && s >= e) {
            end_slider_->setValue(s + 1);
            if (end_slider_->value() <= s)
                start_slider_->setValue(end_slider_->value() - 1);
        } else if (!start_side && e <= s) {
            start_slider_->setValue(e - 1);
            if (start_slider_->value() >= e)
                end_slider_->setValue(start_slider_->value() + 1);
        }
    }
    // The corrections above were made with signals blocked, so the final positions are stored and
    // the labels redrawn from here.
    take_sliders();
}

void TimeRangeBox::on_edit_finished(bool start_side)
{
    if (showing_)
        return;
    // The field's time, none when it holds none; the other field is never
    // rewritten to make it fit (an inverted range is reported, not mended,
    // when the song is separated).
    RangeChoice range = session_.range();
    (start_side ? range.start_ms : range.end_ms) = parse_time_to_ms((start_side ? start_edit_ : end_edit_)->text());
    // Text that holds no time clears this side in the session; show_range() then leaves both the
    // text and the slider where they are.
    session_.set_range(range);
    show_range();
}

void TimeRangeBox::on_markers_moved(double in_s, double out_s)
{
    // One marker moves at a time; its slider takes the nearest whole second
    // and the sliders' rules do the rest.
    const double first = timeline_start();
    // Back to song time: with an offset of 60 s, a marker at 30.6 gives 91. A move that rounds to
    // the slider's present second changes nothing.
    const int in = clamp_to_int(std::llround(in_s + first));
    const int out = clamp_to_int(std::llround(out_s + first));
    // Signals are left on here, unlike in select_range(), because on_slider_changed() has to run
    // to push the other slider and store the range.
    if (in != start_slider_->value())
        start_slider_->setValue(in);
    else if (out != end_slider_->value())
        end_slider_->setValue(out);
}

void TimeRangeBox::select_range(double start_s, double end_s)
{
    const double first = timeline_start();
    const int start = clamp_to_int(std::llround(start_s + first));
    // A short drag from 12.2 to 12.4 rounds to 12 at both ends, so the end is asked to be 13.
    const int end = std::max(start + 1, clamp_to_int(std::llround(end_s + first)));
    {
        // Both sliders move before anything is stored. With signals on, going from 10–20 to
        // 100–130 would first push the end to 101 and store 100–101 in the session.
        const QSignalBlocker quiet_start(start_slider_);
        const QSignalBlocker quiet_end(end_slider_);
        start_slider_->setValue(start);
        end_slider_->setValue(end);
    }
    take_sliders();
}

}  // namespace stemdesk
