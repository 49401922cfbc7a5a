#pragma once

// Auditioning the stems: the eight quick-play pads, the drum details, the
// preview list with its buttons and segment row, the preview window and
// the mixer. The list is the window's working set of audio files; the pads
// find their files in the session's stem map, else by name in the list.
// What plays is marked where it was started (its pad, the segment row or
// its list item) with its time, and only there can it be stopped.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>
#include <stop_token>

#include "jobs/drum_detail_job.h"

#include "session/stem_map.h"

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QThread;
class QVBoxLayout;
class QPushButton;

namespace stemdesk {

class DraggableStemListWidget;
class DrumDetailWorker;
class JobTracker;
class MixerWindow;
class PreviewPlayer;
class PreviewPopup;
class Prompter;
class StemSession;

class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    PreviewPanel(StemSession& session, JobTracker& jobs, Prompter& prompter, QWidget* parent = nullptr);
    // Closes the mixer, which uses the prompts seam that goes with the dialog.
    ~PreviewPanel() override;

    struct Pad {
        QPushButton* play_btn = nullptr;
        QPushButton* stop_btn = nullptr;
        // Carries the property "playing" (true while the pad's stem plays).
        QFrame* frame = nullptr;
        // The playing stem's time; empty otherwise.
        QLabel* time_lbl = nullptr;
    };
    struct Controls {
        // In the order of QUICK_PAD_KEYS: drums, bass, vocals, melody, kick,
        // snare, hihat, perc.
        Pad drum, bass, voc, melody, kick, snare, hh, perc;
        QPushButton* kick_extract_btn = nullptr;
        QPushButton* snare_extract_btn = nullptr;
        QPushButton* hh_extract_btn = nullptr;
        QPushButton* perc_extract_btn = nullptr;
        // Shown while drum details are being extracted.
        QPushButton* details_cancel_btn = nullptr;
        QPushButton* add_wav_btn = nullptr;
        QPushButton* load_stems_folder_btn = nullptr;
        QPushButton* refresh_stems_btn = nullptr;
        QPushButton* remove_sel_btn = nullptr;
        QPushButton* clear_list_btn = nullptr;
        QPushButton* open_preview_btn = nullptr;
        DraggableStemListWidget* preview_list = nullptr;
        QLineEdit* start_edit = nullptr;
        QLineEdit* end_edit = nullptr;
        QPushButton* play_btn = nullptr;
        QPushButton* stop_btn = nullptr;
        // The playing segment's time; empty otherwise.
        QLabel* segment_time_lbl = nullptr;
        QPushButton* save_preview_btn = nullptr;
        QPushButton* open_mixer_btn = nullptr;
    };
    const Controls& controls() const { return ui_; }
    PreviewPlayer& player() const { return *player_; }
    // The preview window and the mixer, once they have been opened.
    PreviewPopup* popup() const;
    MixerWindow* mixer() const;

    // The current item's file when it exists.
    std::optional<QString> selected_path() const;
    // The files of the list's items, row by row, that exist.
    QStringList item_paths() const;

    // Empties the list.
    void clear_list();
    // Appends one item per existing file, named by the file's name.
    void add_items(const QStringList& paths);
    // Replaces the list with the map's existing files in preview order.
    void populate_from_map(const StemMap& stems);
    // A separation's stems: its folder scanned and classified with
    // `auto_load`, else the stems as received.
    void show_separation(const StemMap& stems, bool auto_load);
    // Classifies the folder's stems into the session and lists them.
    void load_stems_folder(const QString& folder);

    // What the buttons do.
    void remove_selected();
    void choose_wav_files();
    void choose_stems_folder();
    void refresh_from_stems_folder();
    void save_preview_wav();
    void play_quick_stem(const QString& key);
    void play_segment();
    void stop_playback();
    // Space on the list: plays the current item from its start, or stops
    // it when it is what plays.
    void toggle_current_item();
    // Extracts one drum detail in the background. Details asked for while
    // one runs wait their turn, and run together in one pass when it ends.
    void extract_drum_detail(const QString& kind);
    // Stops the running detail and forgets those waiting.
    void cancel_drum_details();
    void open_preview_popup();
    // Opens the mixer on the session's stems (their originals as A where a
    // repair made B); a mixer opened on other stems is replaced.
    void open_mixer();
    // Closes the preview window (ending what it plays) and the mixer: the
    // main window they belong to has gone.
    void close_windows();

    // "▶ 1:05": how the time of what plays is shown.
    static QString playing_time_text(qint64 position_ms);

    // Whether drum details are being extracted.
    bool extracting_details() const { return detail_running_ || !pending_details_.isEmpty(); }

Q_SIGNALS:
    // The list's current item may have changed.
    void selection_changed();
    // What a drum detail's extraction is doing, for the stems' progress bar.
    void progress_text(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_pads(QVBoxLayout* layout);
    std::array<Pad, 8> pads() const;
    void show_playing();
    void show_position(qint64 position_ms);
    void on_selection_changed();
    void on_source_changed();
    void list_changed();
    void update_controls();
    void refill_popup();

    void on_detail_progress(int pct, const QString& text);
    void on_detail_finished(const QList<stemdesk::DrumDetailResult>& results);
    void on_detail_error(const QString& message);

    StemSession& session_;
    JobTracker& jobs_;
    Prompter& prompter_;
    Controls ui_;
    PreviewPlayer* player_ = nullptr;
    QPointer<PreviewPopup> popup_;
    QPointer<MixerWindow> mixer_;
    void start_next_detail();

    QPointer<QThread> detail_thread_;
    QPointer<DrumDetailWorker> detail_worker_;
    std::stop_source detail_stop_;
    bool detail_running_ = false;
    QList<DrumDetailConfig> pending_details_;
};

}  // namespace stemdesk
