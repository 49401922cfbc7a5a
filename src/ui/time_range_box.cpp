#include "ui/time_range_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/time_text.h"
#include "audio/waveform_overview.h"
#include "ui/mixer/waveform_view.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

int clamp_to_int(qint64 v)
{
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

void setup_range_slider(QSlider* s, int max, int value)
{
    s->setRange(0, max);
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickInterval(10);
    s->setTickPosition(QSlider::NoTicks);
    s->setFixedHeight(22);
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    s->setValue(value);
}

}  // namespace

TimeRangeBox::TimeRangeBox(QWidget* parent) : QGroupBox(QStringLiteral("Time Range (optional)"), parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("Start")));
    ui_.dl_start_edit = new QLineEdit;
    ui_.dl_start_edit->setPlaceholderText(QStringLiteral("e.g. 0:30 or 30"));
    ui_.dl_start_edit->setFixedWidth(120);
    ui_.dl_start_edit->setToolTip(QStringLiteral("Where the part to keep starts: seconds (90), m:ss (1:30) or h:mm:ss"));
    keep_placeholder_whole(ui_.dl_start_edit);
    row1->addWidget(ui_.dl_start_edit);
    row1->addWidget(new QLabel(QStringLiteral("End")));
    ui_.dl_end_edit = new QLineEdit;
    ui_.dl_end_edit->setPlaceholderText(QStringLiteral("e.g. 1:45 or 105"));
    ui_.dl_end_edit->setFixedWidth(120);
    ui_.dl_end_edit->setToolTip(QStringLiteral("Where the part to keep ends: seconds (105), m:ss (1:45) or h:mm:ss"));
    keep_placeholder_whole(ui_.dl_end_edit);
    row1->addWidget(ui_.dl_end_edit);
    row1->addStretch();
    ui_.use_range_chk = new QCheckBox(QStringLiteral("Use only this range"));
    ui_.use_range_chk->setChecked(true);
    ui_.use_range_chk->setToolTip(QStringLiteral(
        "Keep only the part from Start to End of the next download or local file; off keeps the whole song"));
    row1->addWidget(ui_.use_range_chk);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(QStringLiteral("Start")));
    ui_.dl_start_slider = new QSlider(Qt::Horizontal);
    setup_range_slider(ui_.dl_start_slider, max_s_, 0);
    ui_.dl_start_slider->setToolTip(QStringLiteral("Drag to choose where the part to keep starts"));
    row2->addWidget(ui_.dl_start_slider, 1);
    ui_.dl_start_lbl = new QLabel(fmt_hms_from_seconds(0));
    row2->addWidget(ui_.dl_start_lbl);
    row2->addSpacing(16);
    row2->addWidget(new QLabel(QStringLiteral("End")));
    ui_.dl_end_slider = new QSlider(Qt::Horizontal);
    setup_range_slider(ui_.dl_end_slider, max_s_, 10);
    ui_.dl_end_slider->setToolTip(QStringLiteral("Drag to choose where the part to keep ends"));
    row2->addWidget(ui_.dl_end_slider, 1);
    ui_.dl_end_lbl = new QLabel(fmt_hms_from_seconds(10));
    row2->addWidget(ui_.dl_end_lbl);
    layout->addLayout(row2);

    ui_.wave = new WaveformView;
    ui_.wave->setFixedHeight(44);
    ui_.wave->set_duration(max_s_);
    ui_.wave->set_markers_enabled(true);
    ui_.wave->setToolTip(QStringLiteral(
        "The song's waveform: drag the green In and Out markers, or drag across it, to choose the part to keep"));
    ui_.wave->set_markers(0, 10);
    ui_.wave->set_loop(TimeSpan{0, 10});
    ui_.wave->set_placeholder_text(QStringLiteral("The song's waveform appears here once one is loaded"));
    layout->addWidget(ui_.wave);

    // Slider values are set above, before their handlers are connected; the
    // field texts after theirs (a text set from code finishes no edit).
    connect(ui_.dl_start_slider, &QSlider::valueChanged, this, [this] { on_slider_changed(true); });
    connect(ui_.dl_end_slider, &QSlider::valueChanged, this, [this] { on_slider_changed(false); });
    connect(ui_.dl_start_edit, &QLineEdit::editingFinished, this, [this] { on_edit_finished(true); });
    connect(ui_.dl_end_edit, &QLineEdit::editingFinished, this, [this] { on_edit_finished(false); });
    connect(ui_.wave, &WaveformView::markers_moved, this, &TimeRangeBox::on_markers_moved);
    connect(ui_.use_range_chk, &QCheckBox::toggled, this, &TimeRangeBox::place_markers);
    connect(ui_.wave, &WaveformView::loop_selected, this, &TimeRangeBox::select_range);
    ui_.dl_start_edit->setText(QStringLiteral("0:00"));
    ui_.dl_end_edit->setText(QStringLiteral("0:10"));
}

bool TimeRangeBox::use_range() const
{
    return ui_.use_range_chk->isChecked();
}

QString TimeRangeBox::start_text() const
{
    return ui_.dl_start_edit->text();
}

QString TimeRangeBox::end_text() const
{
    return ui_.dl_end_edit->text();
}

void TimeRangeBox::show_slider_values()
{
    const QString start_text = fmt_hms_from_seconds(ui_.dl_start_slider->value());
    const QString end_text = fmt_hms_from_seconds(ui_.dl_end_slider->value());
    ui_.dl_start_lbl->setText(start_text);
    ui_.dl_start_edit->setText(start_text);
    ui_.dl_end_lbl->setText(end_text);
    ui_.dl_end_edit->setText(end_text);
    place_markers();
}

// The markers stand where the fields say (what a load or fetch will use),
// or at the sliders where a field holds no time.
void TimeRangeBox::place_markers()
{
    const auto seconds = [](const QLineEdit* edit, const QSlider* slider) {
        const auto ms = parse_time_to_ms(edit->text());
        return ms ? static_cast<double>(*ms) / 1000.0 : static_cast<double>(slider->value());
    };
    ui_.wave->set_markers(seconds(ui_.dl_start_edit, ui_.dl_start_slider), seconds(ui_.dl_end_edit, ui_.dl_end_slider));
    // The part that will be kept is shaded, while one is kept at all.
    ui_.wave->set_loop(use_range() ? std::optional<TimeSpan>(ui_.wave->markers()) : std::nullopt);
}

void TimeRangeBox::on_markers_moved(double in_s, double out_s)
{
    // One marker moves at a time; its slider takes the nearest whole second
    // and the sliders' rules do the rest.
    const int in = clamp_to_int(std::llround(in_s));
    const int out = clamp_to_int(std::llround(out_s));
    if (in != ui_.dl_start_slider->value())
        ui_.dl_start_slider->setValue(in);
    else if (out != ui_.dl_end_slider->value())
        ui_.dl_end_slider->setValue(out);
    place_markers();  // snapped to what the fields now say
}

void TimeRangeBox::select_range(double start_s, double end_s)
{
    const int start = clamp_to_int(std::llround(start_s));
    const int end = std::max(start + 1, clamp_to_int(std::llround(end_s)));
    // In the order that lets neither slider push the other.
    if (start >= ui_.dl_end_slider->value()) {
        ui_.dl_end_slider->setValue(end);
        ui_.dl_start_slider->setValue(start);
    } else {
        ui_.dl_start_slider->setValue(start);
        ui_.dl_end_slider->setValue(end);
    }
    place_markers();
}

void TimeRangeBox::show_waveform(std::shared_ptr<const WaveformOverview> overview, const QString& text)
{
    ui_.wave->set_placeholder_text(text);
    ui_.wave->set_overview(std::move(overview));
}

void TimeRangeBox::on_slider_changed(bool start_side)
{
    const int s = ui_.dl_start_slider->value();
    const int e = ui_.dl_end_slider->value();
    // Setting a slider runs this handler again, nested, for the other side.
    if (start_side && s >= e)
        ui_.dl_end_slider->setValue(s + 1);
    else if (!start_side && e <= s)
        ui_.dl_start_slider->setValue(e - 1);
    show_slider_values();
}

void TimeRangeBox::on_edit_finished(bool start_side)
{
    const auto ms = parse_time_to_ms((start_side ? ui_.dl_start_edit : ui_.dl_end_edit)->text());
    if (!ms)
        return; // the text stays as typed (and the markers where they are)
    const int sec = clamp_to_int(*ms / 1000);
    if (start_side) {
        if (sec >= ui_.dl_end_slider->value())
            ui_.dl_end_slider->setValue(std::min(max_s_, clamp_to_int(qint64(sec) + 1)));
        ui_.dl_start_slider->setValue(sec);
    } else {
        if (sec <= ui_.dl_start_slider->value())
            ui_.dl_start_slider->setValue(std::max(0, clamp_to_int(qint64(sec) - 1)));
        ui_.dl_end_slider->setValue(sec);
    }
    place_markers();
}

void TimeRangeBox::fit_to_duration(std::optional<qint64> duration_s)
{
    max_s_ = (duration_s && *duration_s > 1) ? clamp_to_int(*duration_s) : DEFAULT_MAX_S;
    ui_.wave->set_duration(max_s_);
    ui_.dl_start_slider->setRange(0, max_s_);
    ui_.dl_end_slider->setRange(0, max_s_);
    const int new_end = std::min(10, max_s_);
    ui_.dl_start_slider->setValue(0);
    ui_.dl_end_slider->setValue(new_end);
    show_slider_values();
}

}  // namespace stemdesk
