#include "ui/time_range_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "core/helpers.h"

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
    row1->addWidget(ui_.dl_start_edit);
    row1->addWidget(new QLabel(QStringLiteral("End")));
    ui_.dl_end_edit = new QLineEdit;
    ui_.dl_end_edit->setPlaceholderText(QStringLiteral("e.g. 1:45 or 105"));
    ui_.dl_end_edit->setFixedWidth(120);
    row1->addWidget(ui_.dl_end_edit);
    row1->addStretch();
    ui_.use_range_chk = new QCheckBox(QStringLiteral("Use only this range"));
    ui_.use_range_chk->setChecked(true);
    row1->addWidget(ui_.use_range_chk);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(QStringLiteral("Start")));
    ui_.dl_start_slider = new QSlider(Qt::Horizontal);
    setup_range_slider(ui_.dl_start_slider, max_s_, 0);
    row2->addWidget(ui_.dl_start_slider, 1);
    ui_.dl_start_lbl = new QLabel(fmt_hms_from_seconds(0));
    row2->addWidget(ui_.dl_start_lbl);
    row2->addSpacing(16);
    row2->addWidget(new QLabel(QStringLiteral("End")));
    ui_.dl_end_slider = new QSlider(Qt::Horizontal);
    setup_range_slider(ui_.dl_end_slider, max_s_, 10);
    row2->addWidget(ui_.dl_end_slider, 1);
    ui_.dl_end_lbl = new QLabel(fmt_hms_from_seconds(10));
    row2->addWidget(ui_.dl_end_lbl);
    layout->addLayout(row2);

    // Slider values are set above, before their handlers are connected; the
    // field texts after theirs (a text set from code finishes no edit).
    connect(ui_.dl_start_slider, &QSlider::valueChanged, this, [this] { on_slider_changed(true); });
    connect(ui_.dl_end_slider, &QSlider::valueChanged, this, [this] { on_slider_changed(false); });
    connect(ui_.dl_start_edit, &QLineEdit::editingFinished, this, [this] { on_edit_finished(true); });
    connect(ui_.dl_end_edit, &QLineEdit::editingFinished, this, [this] { on_edit_finished(false); });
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
        return; // the text stays as typed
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
}

void TimeRangeBox::fit_to_duration(std::optional<qint64> duration_s)
{
    max_s_ = (duration_s && *duration_s > 1) ? clamp_to_int(*duration_s) : DEFAULT_MAX_S;
    ui_.dl_start_slider->setRange(0, max_s_);
    ui_.dl_end_slider->setRange(0, max_s_);
    const int new_end = std::min(10, max_s_);
    ui_.dl_start_slider->setValue(0);
    ui_.dl_end_slider->setValue(new_end);
    show_slider_values();
}

}  // namespace stemdesk
