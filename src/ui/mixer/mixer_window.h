#pragma once

// The stem mixer window: one row per stem (name, waveform, mute, solo,
// level, and A/B where a repaired version exists) over one transport that
// plays all stems sample-locked, loops a range, and exports the mix; and
// the practice controls (tempo, key, beats, click, count-in, loops in bars).
//
// A view of the Mixer's model (practice/mixer_session): the song, its rows
// and everything done with them live there; the window draws them, and
// what the user does goes to the model's operations. Which row is selected
// (for the keys M and S) is the window's own.

#include <QDialog>
#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

#include "mixer/mixer_tracks.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace stemdesk {

class ChordLane;
class FaderSlider;
class MixerAudioOutput;
class MixerSession;
class OverviewLoader;
class PracticeBar;
class Prompter;
class Prompts;
class WaveformView;
struct WaveformOverview;

class MixerWindow : public QDialog {
    Q_OBJECT
public:
    // Opens the files of `tracks` (one row each, in order); unreadable ones
    // stay silent and say why on their row. `song_folder` is the folder of
    // the song's stems, where its settings are kept (empty: none are);
    // `song_start_s` where the stems start in the song, for the times shown.
    explicit MixerWindow(const QList<MixerTrack>& tracks, const QString& song_folder = QString(),
                         double song_start_s = 0.0, QWidget* parent = nullptr);
    // With the song kept beside the stems (mixer_song_of): mixes from it.
    MixerWindow(const MixerSong& song, const QString& song_folder, double song_start_s, QWidget* parent = nullptr);
    ~MixerWindow() override;

    // Other rows, or another song (see MixerSession::open).
    void set_tracks(const QList<MixerTrack>& tracks, const QString& song_folder, double song_start_s = 0.0);
    void set_song(const MixerSong& song, const QString& song_folder, double song_start_s = 0.0);

    // The dialogs: the main window's Prompter (which remembers where a mix
    // was last saved), or prompts of the window's own (tests).
    void set_prompter(Prompter& prompter);
    void set_prompts(std::unique_ptr<Prompts> prompts);

    MixerSession& session() const { return *session_; }
    // What plays the model's engine now; null before anything could.
    MixerAudioOutput* output() const;

    // "Loop only (0:32–0:48)": the export's choice of the loop, in the
    // song's own times.
    static QString loop_only_text(double start_s, double end_s);

protected:
    // Closing (hiding) the window pauses it; minimising does not.
    void hideEvent(QHideEvent* event) override;
    // Return and Enter take a typed value and press no button.
    void keyPressEvent(QKeyEvent* event) override;
    // A click on a row's name selects the row.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QLabel* name_lbl = nullptr;
        WaveformView* wave = nullptr;
        QPushButton* mute_btn = nullptr;
        QPushButton* solo_btn = nullptr;
        FaderSlider* level_slider = nullptr;
        QLineEdit* level_edit = nullptr;  // the level as text; a typed one is taken on Return
        QPushButton* ab_btn = nullptr;    // null on rows without a repaired version
    };

    QWidget* build_transport();
    void build_keys();
    void build_rows();
    void build_row(int index, QGridLayout* grid);
    MixerTrack row_track(int row) const;
    void show_row(int row);
    void show_heard_rows();
    void show_overview(int row);
    void on_overview_ready(int id, std::shared_ptr<const WaveformOverview> overview);
    void on_overview_failed(int id, const QString& reason);
    void show_beats();
    void show_chords();
    void show_loop();
    void show_position(double seconds);
    void show_playing(bool playing);
    void show_status();
    void select_row(int row);
    void export_clicked();
    void on_export_done(const QString& path, const QString& error, const QStringList& notices);

    std::unique_ptr<Prompter> own_prompter_;
    Prompter* prompter_ = nullptr;
    QPointer<MixerAudioOutput> output_;
    std::unique_ptr<MixerSession> session_;
    OverviewLoader* overviews_ = nullptr;
    std::vector<Row> rows_;
    int selected_row_ = -1;
    // Per row: the overviews of A and B, once computed.
    std::vector<std::shared_ptr<const WaveformOverview>> overview_a_;
    std::vector<std::shared_ptr<const WaveformOverview>> overview_b_;
    QString export_suffix_ = QStringLiteral("wav");
    QString export_status_;  // what the export running says

    PracticeBar* practice_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* play_btn_ = nullptr;
    QPushButton* clear_loop_btn_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QLabel* position_lbl_ = nullptr;
    QLabel* bar_lbl_ = nullptr;
    QLabel* chord_lbl_ = nullptr;
    ChordLane* chord_lane_ = nullptr;  // the rows' widget's
    QLabel* loop_lbl_ = nullptr;
    QLabel* status_lbl_ = nullptr;
};

}  // namespace stemdesk
