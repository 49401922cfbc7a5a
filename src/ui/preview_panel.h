#pragma once

// Auditioning the stems: the eight quick-play pads, the drum details, the
// preview list with its buttons and segment row, the preview window and
// the mixer. The list shows the session's working list and changes it only
// through the session; the pads find their files in the session's stem
// map, else by name in the list; the mixer, while open, shows exactly the
// list's files and follows it.
// What plays is marked where it was started (its pad, the segment row or
// its list item) with its time, and only there can it be stopped.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QPushButton;

namespace stemdesk {

class DraggableStemListWidget;
class MixerWindow;
class PreviewPlayer;
class PreviewPopup;
class Prompter;
class SongJobs;
class StemSession;

class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    PreviewPanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent = nullptr);
    // Closes the mixer, which uses the prompts seam that goes with the dialog.
    ~PreviewPanel() override;

    PreviewPlayer& player() const { return *player_; }
    // The preview window and the mixer, once they have been opened.
    PreviewPopup* popup() const;
    MixerWindow* mixer() const;

    // The current item's file when it exists.
    std::optional<QString> selected_path() const;
    // The files of the list's items, row by row, that exist.
    QStringList item_paths() const;

    // What the buttons do.
    void remove_selected();
    void clear_list();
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
    // Extracts one drum detail (a role of DRUM_DETAIL_ROLES) in the
    // background. Details asked for while one runs wait their turn.
    void extract_drum_detail(const QString& role);
    void open_preview_popup();
    // Opens the mixer on the session's stems (their originals as A where a
    // repair made B); a mixer opened on other stems is replaced.
    void open_mixer();
    // Closes the preview window (ending what it plays) and the mixer: the
    // main window they belong to has gone.
    void close_windows();

    // "▶ 1:05": how the time of what plays is shown.
    static QString playing_time_text(qint64 position_ms);

Q_SIGNALS:
    // The list's current item may have changed.
    void selection_changed();
    // What a button of the panel did, for the status line.
    void happened(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pad {
        QPushButton* play_btn = nullptr;
        QPushButton* stop_btn = nullptr;
        // Carries the property "playing" (true while the pad's stem plays).
        QFrame* frame = nullptr;
        // The name of what the pad plays ("Vocals", "No vocals").
        QLabel* title_lbl = nullptr;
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
        // What the separation left out of the stems, when the song is kept.
        QLabel* remainder_lbl = nullptr;
        QLineEdit* start_edit = nullptr;
        QLineEdit* end_edit = nullptr;
        QPushButton* play_btn = nullptr;
        QPushButton* stop_btn = nullptr;
        // The playing segment's time; empty otherwise.
        QLabel* segment_time_lbl = nullptr;
        QPushButton* save_preview_btn = nullptr;
        QPushButton* open_mixer_btn = nullptr;
    };
    static QFrame* make_pad(const QString& title, Pad& pad);
    void build_pads(QVBoxLayout* layout);
    std::array<Pad, 8> pads() const;
    // The role the pad of `key` (QUICK_PAD_KEYS) plays now: its own, or for
    // a stem pad the rest of a song separated into two stems.
    QString pad_role(const QString& key) const;
    // Names the pad ("Vocals", "No vocals") on its title and its buttons.
    static void name_pad(const Pad& pad, const QString& title);
    void show_playing();
    void show_position(qint64 position_ms);
    void on_selection_changed();
    void on_source_changed();
    // The session's list changed: the list, its buttons, the preview
    // window, the pads and the mixer follow.
    void show_list();
    void update_controls();
    void refill_popup();
    QList<int> selected_rows() const;

    StemSession& session_;
    SongJobs& jobs_;
    Prompter& prompter_;
    Controls ui_;
    PreviewPlayer* player_ = nullptr;
    QPointer<PreviewPopup> popup_;
    QPointer<MixerWindow> mixer_;
};

}  // namespace stemdesk
