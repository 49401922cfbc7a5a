#pragma once

// The stem mixer window: one row per stem (name, waveform, mute, solo,
// level, and A/B where a repaired version exists) over one transport that
// plays all stems sample-locked, loops a range, and exports the mix.

#include <QDialog>
#include <QElapsedTimer>
#include <QList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mixer/mix_rules.h"
#include "mixer/mixer_tracks.h"
#include "ui/prompts.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QThreadPool;
class QTimer;

namespace stemdesk {

class MixEngine;
class MixerAudioOutput;
class OverviewLoader;
class WaveformView;
struct WaveformOverview;

class MixerWindow : public QDialog {
    Q_OBJECT
public:
    // Opens the files of `tracks` (one row each, in order); unreadable ones
    // stay silent and say why on their row.
    explicit MixerWindow(const QList<MixerTrack>& tracks, QWidget* parent = nullptr);
    ~MixerWindow() override;

    // The seam for the save dialog and the message boxes (default: Qt's).
    void set_prompts(std::unique_ptr<Prompts> prompts);

    MixEngine& engine() const { return *engine_; }
    MixerAudioOutput& output() const { return *output_; }

    // The widgets of one row; `ab_btn` is null on rows without a repaired version.
    struct Row {
        QLabel* name_lbl = nullptr;
        WaveformView* wave = nullptr;
        QPushButton* mute_btn = nullptr;
        QPushButton* solo_btn = nullptr;
        QSlider* level_slider = nullptr;  // tenths of a dB; the bottom means −∞
        QLabel* level_lbl = nullptr;
        QPushButton* ab_btn = nullptr;
    };
    int row_count() const { return static_cast<int>(rows_.size()); }
    const Row& row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
    QPushButton* play_btn() const { return play_btn_; }
    QPushButton* stop_btn() const { return stop_btn_; }
    QPushButton* clear_loop_btn() const { return clear_loop_btn_; }
    QPushButton* export_btn() const { return export_btn_; }
    QLabel* position_lbl() const { return position_lbl_; }
    QLabel* loop_lbl() const { return loop_lbl_; }
    QLabel* status_lbl() const { return status_lbl_; }

    // The level slider's scale: tenths of a dB from FADER_MIN (−∞) to FADER_MAX (+6 dB).
    static constexpr int FADER_MIN = -600;
    static constexpr int FADER_MAX = 60;
    static double fader_db(int value);

Q_SIGNALS:
    // An export ended: `error` is empty when `path` was written.
    void export_finished(const QString& path, const QString& error);

protected:
    // Closing (hiding) the window pauses it; minimising does not.
    void hideEvent(QHideEvent* event) override;

private:
    void build_row(int index, QGridLayout* grid);
    QWidget* build_transport();
    void change_controls(int row, const std::function<void(StemControls&)>& change);
    void show_overview(int row);
    void show_heard_rows();
    void on_overview_ready(int id, std::shared_ptr<const WaveformOverview> overview);
    void on_overview_failed(int id, const QString& reason);
    void toggle_play();
    void stop();
    void tick();
    void seek_to(double seconds);
    void select_loop(double start_s, double end_s);
    void clear_loop();
    void show_loop();
    void show_position(std::int64_t frame);
    void export_clicked();
    void set_status(const QString& text);

    std::unique_ptr<MixEngine> engine_;
    MixerAudioOutput* output_ = nullptr;
    OverviewLoader* overviews_ = nullptr;
    std::unique_ptr<Prompts> prompts_;
    std::vector<Row> rows_;
    // Per row: the overviews of A and B, once computed.
    std::vector<std::shared_ptr<const WaveformOverview>> overview_a_;
    std::vector<std::shared_ptr<const WaveformOverview>> overview_b_;
    QTimer* tick_timer_ = nullptr;
    QElapsedTimer end_seen_;  // running while playback sits at the end
    QThreadPool* export_pool_ = nullptr;
    std::shared_ptr<std::atomic<bool>> export_cancel_;
    QString open_problems_;

    QPushButton* play_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QPushButton* clear_loop_btn_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QLabel* position_lbl_ = nullptr;
    QLabel* loop_lbl_ = nullptr;
    QLabel* status_lbl_ = nullptr;
};

}  // namespace stemdesk
