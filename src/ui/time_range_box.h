#pragma once

// The group "Time Range (optional)": a start and an end time as text, two
// sliders in whole seconds and two labels, kept consistent with each other,
// the check box that says whether a source is cut to the range, and the
// current source's waveform over the sliders' timeline, with in and out
// markers and the kept part shaded. Dragging a marker moves its slider
// (under the sliders' rules), dragging across the waveform sets both; the
// markers follow the fields and sliders. Local intake and the download read
// the fields (not the sliders) when they start.

#include <QGroupBox>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace stemdesk {

class WaveformView;
struct WaveformOverview;

class TimeRangeBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TimeRangeBox(QWidget* parent = nullptr);

    struct Controls {
        QLineEdit* dl_start_edit = nullptr;
        QLineEdit* dl_end_edit = nullptr;
        QCheckBox* use_range_chk = nullptr;
        QSlider* dl_start_slider = nullptr;
        QLabel* dl_start_lbl = nullptr;
        QSlider* dl_end_slider = nullptr;
        QLabel* dl_end_lbl = nullptr;
        // Its timeline is the sliders' range; its markers are the range.
        WaveformView* wave = nullptr;
    };
    const Controls& controls() const { return ui_; }

    bool use_range() const;
    QString start_text() const;
    QString end_text() const;
    // The sliders' maximum in seconds.
    int max_seconds() const { return max_s_; }

    // Bounds both sliders by `duration_s` (the default of 600 s when it has
    // no value or is 1 s or less) and resets the range to its first ten
    // seconds, or the whole duration when shorter.
    void fit_to_duration(std::optional<qint64> duration_s);

    // The waveform to draw (null: `text` in its place instead).
    void show_waveform(std::shared_ptr<const WaveformOverview> overview, const QString& text = QString());

private:
    void on_slider_changed(bool start_side);
    void on_edit_finished(bool start_side);
    void on_markers_moved(double in_s, double out_s);
    // A drag across the waveform: the range becomes what it covered.
    void select_range(double start_s, double end_s);
    void show_slider_values();
    void place_markers();

    static constexpr int DEFAULT_MAX_S = 600;
    Controls ui_;
    int max_s_ = DEFAULT_MAX_S;
};

}  // namespace stemdesk
