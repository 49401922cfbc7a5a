#pragma once

// The one window of stemdesk. Its operations come from several features and
// live in the file of their feature:
//   ui/url_demucs_dialog.cpp   construction, themes, placement, master refresh
//   ui/dialog_ffmpeg.cpp       the ffmpeg runner's message boxes
//   app/host_attach.cpp        the stem handed to a host application
//   intake/local_intake.cpp    local files: choose, drop, extract, trim, convert, save a copy
//   intake/url_download.cpp    fetching a web page's audio
//   intake/time_range.cpp      the time-range fields and sliders
//   jobs/job_runner.cpp        starting background jobs, tearing them down
//   jobs/separation.cpp        "Extract Stems"
//   repair/ducking_fix_ui.cpp  "Fix Kick Ducking"
//   repair/drum_details.cpp    "Extract Drum Details"
//   preview/preview_list.cpp   the preview list and its buttons
//   preview/pads.cpp           quick-play pads and segment playback
//   ui/preview_popup.cpp       the preview window
// All state is touched on the window's thread only.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <tuple>

#include "jobs/job_runner.h"
#include "session/stem_map.h"
#include "ui/prompts.h"

class QAudioOutput;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMediaPlayer;
class QProgressBar;
class QPushButton;
class QSlider;
class QThread;

namespace stemdesk {

class DemucsWorker;
class DownloadWorker;
class DraggableStemListWidget;
class DuckingFixWorker;
class PreviewPopup;

// The models offered in the model box, in this order.
extern const QStringList DEMUCS_MODELS;

class URLDemucsDialog : public QDialog {
    Q_OBJECT
public:
    explicit URLDemucsDialog(QWidget* parent = nullptr, const QString& default_model = QStringLiteral("htdemucs"));
    ~URLDemucsDialog() override;

    // --- message boxes and file dialogs ---------------------------------
    Prompts& prompts() const { return *_prompts; }
    void set_prompts(std::unique_ptr<Prompts> prompts);
    void _inform(const QString& title, const QString& text);
    void _warn(const QString& title, const QString& text);
    void _critical(const QString& title, const QString& text);

    // --- host hand-off ----------------------------------------------------
    // The current preview item's file, else the first existing stem of
    // vocals, drums, bass, melody; empty when there is none.
    QString get_selected_stem_path() const;
    // The current item's user-role path when it names an existing file.
    std::optional<QString> _selected_preview_path() const;
    // Host mode only: enables the control that accepts the dialog.
    void _update_host_accept_enabled();

    // --- shell --------------------------------------------------------------
    bool eventFilter(QObject* watched, QEvent* event) override;
    void _on_theme_changed(const QString& name);
    void _apply_theme(const QString& name);
    void _center_on_screen();
    void _update_buttons_state();
    // Builds one quick-play pad: Play button, Stop button, title label, frame.
    std::tuple<QPushButton*, QPushButton*, QLabel*, QFrame*> _mk_pad(const QString& title);

    // --- helpers that write the window -----------------------------------
    void _set_default_output_subfolder(const QString& name);
    void _suggest_subfolder_from_path(const QString& path);
    // Proposes the output subfolder for a new song, named after it: its name
    // under the naming rule, made unique among the recordings folder's
    // entries, so that a new song's stems never replace another song's.
    void _propose_song_subfolder(const QString& song_name);
    // Runs an ffmpeg command line (args[0] is replaced by the ffmpeg found);
    // shows "FFmpeg required" or "FFmpeg Error" and answers false on failure.
    bool _run_ffmpeg_command(QStringList& args);

    // --- local intake ---------------------------------------------------------
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void _choose_local_audio();
    void _load_local_audio(const QString& path);
    void _save_download_copy();

    // --- URL download -----------------------------------------------------------
    void _paste_clipboard();
    void _start_fetch();
    void _on_dl_progress(int pct, const QString& text);
    void _on_dl_finished(const QString& path, const QString& title);
    void _on_dl_error(const QString& message);

    // --- time range ---------------------------------------------------------------
    void _on_dl_slider_changed(const QString& which, int value);
    void _on_dl_edit_finished(const QString& which);
    void _set_dl_slider_bounds_from_duration(std::optional<qint64> duration_s);
    // Fits the sliders to the probed duration of `path`, only when the probe
    // gives a nonzero duration (otherwise the bounds stay as they are).
    void _fit_range_to_source(const QString& path);

    // --- separation -----------------------------------------------------------------
    void _start_separate();
    void _on_dm_progress(int pct, const QString& text);
    void _on_dm_finished(const stemdesk::StemMap& stems, int source_nonce);
    void _on_dm_error(const QString& message, int source_nonce);

    // --- ducking repair -----------------------------------------------------------------
    void _update_fix_ducking_button_enabled();
    void _start_ducking_fix();
    void _on_ducking_fix_progress(int pct, const QString& text);
    void _on_ducking_fix_finished(const stemdesk::StemMap& repaired_paths);
    void _on_ducking_fix_error(const QString& message);

    // --- drum details -----------------------------------------------------------------------
    void _update_drum_detail_buttons_enabled();
    void _extract_drum_detail(const QString& kind);

    // --- preview list -------------------------------------------------------------------------
    void _on_preview_selection_changed();
    void _populate_preview_list_from_map(const stemdesk::StemMap& stems);
    void _add_preview_items(const QStringList& paths);
    void _remove_selected_preview_item();
    void _clear_preview_list();
    void _clear_preview_state();
    QStringList _scan_stems_recursive(const QString& folder) const;
    void _choose_wav_files();
    void _choose_stems_folder();
    void _refresh_from_stems_folder();
    void _load_stems_from_folder(const QString& folder);
    void _save_preview_wav();
    // The user-role paths of the list's items, row by row, that name existing files.
    QStringList _preview_item_paths() const;
    // Refills the preview window, when it exists, with _preview_item_paths().
    void _refill_preview_popup();

    // --- pads and segments ------------------------------------------------------------------------
    void _update_quick_pads_enabled();
    void _play_quick_stem(const QString& key);
    void _play_segment();
    void _stop_segment();
    void _on_position_changed(qint64 position_ms);

    // --- preview window -------------------------------------------------------------------------------
    void _open_preview_popup();

    // --- state -------------------------------------------------------------------------------------------
    QString _recordings_dir;
    QPointer<QThread> _dl_thread;
    QPointer<DownloadWorker> _dl_worker;
    QPointer<QThread> _dm_thread;
    QPointer<DemucsWorker> _dm_worker;
    QPointer<QThread> _duck_thread;
    QPointer<DuckingFixWorker> _duck_worker;
    // Every job started here that may still run; ended by the destructor.
    JobTracker _jobs;
    QString _downloaded_path;  // the current source; empty when there is none
    // The song the current source was made from (the chosen file's base name,
    // or the page's title); names the output subfolder and the stems' folder.
    QString _source_name;
    StemMap _stems;
    // The stems as the separator or a folder gave them, without this
    // program's own derived files: what a repair reads. Repair results enter
    // _stems only, so a second repair reads the same originals again.
    StemMap _separated_stems;
    QString _stems_dir;  // folder of the most recent stems; empty when unknown
    int _source_nonce = 0;
    int _dl_range_default_max_s = 600;
    int _dl_range_max_s = 600;
    QMediaPlayer* _player = nullptr;
    QAudioOutput* _audio = nullptr;
    bool _seg_active = false;
    std::optional<qint64> _seg_end_ms;
    PreviewPopup* _preview_popup = nullptr;

    // --- widgets, in layout order ---------------------------------------------------------------------------
    QComboBox* theme_cb = nullptr;
    QLineEdit* url_edit = nullptr;
    QPushButton* paste_btn = nullptr;
    QComboBox* fmt_cb = nullptr;
    QCheckBox* best_chk = nullptr;
    QCheckBox* force_local_convert_chk = nullptr;
    QCheckBox* auto_load_stems_chk = nullptr;
    QLineEdit* dl_start_edit = nullptr;
    QLineEdit* dl_end_edit = nullptr;
    QCheckBox* use_range_chk = nullptr;
    QSlider* dl_start_slider = nullptr;
    QLabel* dl_start_lbl = nullptr;
    QSlider* dl_end_slider = nullptr;
    QLabel* dl_end_lbl = nullptr;
    QProgressBar* dl_prog = nullptr;
    QPushButton* fetch_btn = nullptr;
    QPushButton* load_local_btn = nullptr;
    QPushButton* save_copy_btn = nullptr;
    QComboBox* model_cb = nullptr;
    QLineEdit* output_subfolder_edit = nullptr;
    QPushButton* sep_btn = nullptr;
    QPushButton* fix_ducking_btn = nullptr;
    QProgressBar* sep_prog = nullptr;
    QPushButton* drum_play_btn = nullptr;
    QPushButton* drum_stop_btn = nullptr;
    QPushButton* bass_play_btn = nullptr;
    QPushButton* bass_stop_btn = nullptr;
    QPushButton* voc_play_btn = nullptr;
    QPushButton* voc_stop_btn = nullptr;
    QPushButton* melody_play_btn = nullptr;
    QPushButton* melody_stop_btn = nullptr;
    QPushButton* kick_play_btn = nullptr;
    QPushButton* kick_stop_btn = nullptr;
    QPushButton* snare_play_btn = nullptr;
    QPushButton* snare_stop_btn = nullptr;
    QPushButton* hh_play_btn = nullptr;
    QPushButton* hh_stop_btn = nullptr;
    QPushButton* perc_play_btn = nullptr;
    QPushButton* perc_stop_btn = nullptr;
    QPushButton* btn_kick = nullptr;
    QPushButton* btn_snare = nullptr;
    QPushButton* btn_hh = nullptr;
    QPushButton* btn_perc = nullptr;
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
    QPushButton* save_preview_btn = nullptr;
    QLabel* info_lbl = nullptr;
    // Host mode only (the dialog has a parent): accepts the dialog, which
    // hands the chosen stem to the host. Null in the standalone window.
    QPushButton* host_accept_btn = nullptr;

private:
    void _build_widgets(const QString& default_model);
    std::unique_ptr<Prompts> _prompts;
};

}  // namespace stemdesk
