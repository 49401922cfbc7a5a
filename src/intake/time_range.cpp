// The "Time Range (optional)" group: two time fields, two sliders in whole
// seconds and two labels kept consistent. Local intake and the URL download
// read the fields (not the sliders) when they start.

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <climits>

#include "core/helpers.h"
#include "core/tools.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

int clamp_to_int(qint64 v)
{
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

}  // namespace

void URLDemucsDialog::_on_dl_slider_changed(const QString& which, int value)
{
    Q_UNUSED(value);  // both sliders are read instead
    const int s = dl_start_slider->value();
    const int e = dl_end_slider->value();
    // Setting a slider runs this handler again, nested, for the other side.
    if (which == QLatin1String("start") && s >= e)
        dl_end_slider->setValue(s + 1);
    else if (which == QLatin1String("end") && e <= s)
        dl_start_slider->setValue(e - 1);

    const QString start_text = _fmt_hms_from_seconds(dl_start_slider->value());
    const QString end_text = _fmt_hms_from_seconds(dl_end_slider->value());
    dl_start_lbl->setText(start_text);
    dl_start_edit->setText(start_text);
    dl_end_lbl->setText(end_text);
    dl_end_edit->setText(end_text);
}

void URLDemucsDialog::_on_dl_edit_finished(const QString& which)
{
    const bool is_start = which == QLatin1String("start");
    const auto ms = parse_time_to_ms((is_start ? dl_start_edit : dl_end_edit)->text());
    if (!ms)
        return;
    const int sec = clamp_to_int(*ms / 1000);
    if (is_start) {
        if (sec >= dl_end_slider->value())
            dl_end_slider->setValue(std::min(_dl_range_max_s, clamp_to_int(qint64(sec) + 1)));
        dl_start_slider->setValue(sec);
    } else {
        if (sec <= dl_start_slider->value())
            dl_start_slider->setValue(std::max(0, clamp_to_int(qint64(sec) - 1)));
        dl_end_slider->setValue(sec);
    }
}

void URLDemucsDialog::_set_dl_slider_bounds_from_duration(std::optional<qint64> duration_s)
{
    const int max_s = (duration_s && *duration_s > 1) ? clamp_to_int(*duration_s) : _dl_range_default_max_s;
    _dl_range_max_s = max_s;
    dl_start_slider->setRange(0, max_s);
    dl_end_slider->setRange(0, max_s);
    const int new_end = std::min(10, max_s);
    dl_start_slider->setValue(0);
    dl_end_slider->setValue(new_end);

    const QString start_text = _fmt_hms_from_seconds(0);
    const QString end_text = _fmt_hms_from_seconds(new_end);
    dl_start_lbl->setText(start_text);
    dl_start_edit->setText(start_text);
    dl_end_lbl->setText(end_text);
    dl_end_edit->setText(end_text);
}

void URLDemucsDialog::_fit_range_to_source(const QString& path)
{
    if (const auto duration = _probe_duration_seconds(path); duration && *duration != 0)
        _set_dl_slider_bounds_from_duration(duration);
}

}  // namespace stemdesk
