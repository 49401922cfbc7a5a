#pragma once

// The work on the current source's stems: "Extract Stems" (the separator
// in the background, into a subfolder of the recordings folder), "Open
// Stems Folder" (the session's stems folder in the file manager), "Fix Kick
// Ducking" (the repair in the background) and the bar both report on.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <stop_token>

#include "session/stem_map.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace stemdesk {

class DemucsWorker;
class DuckingFixWorker;
class JobTracker;
class Prompter;
class StemSession;

// The models offered in the model box, in this order.
extern const QStringList DEMUCS_MODELS;

class StemJobsPanel : public QWidget {
    Q_OBJECT
public:
    StemJobsPanel(StemSession& session, JobTracker& jobs, Prompter& prompter, const QString& default_model,
        QWidget* parent = nullptr);

    struct Controls {
        QComboBox* model_cb = nullptr;
        QLineEdit* output_subfolder_edit = nullptr;
        QPushButton* sep_btn = nullptr;
        QPushButton* fix_ducking_btn = nullptr;
        QProgressBar* sep_prog = nullptr;
        // Shown while a separation or a repair runs.
        QPushButton* cancel_btn = nullptr;
        // Usable while the session has a stems folder that exists.
        QPushButton* open_stems_folder_btn = nullptr;
    };
    const Controls& controls() const { return ui_; }

    bool separating() const { return !dm_thread_.isNull(); }
    bool repairing() const { return !duck_thread_.isNull(); }

    // The output subfolder field: `name` under the naming rule.
    void set_default_output_subfolder(const QString& name);
    // The naming rule applied to a file's name without its extension.
    void suggest_subfolder_from_path(const QString& path);
    // A new song's name, made unique among the recordings folder's entries,
    // so that its stems never replace another song's.
    void propose_song_subfolder(const QString& song_name);

    // A fetch has begun: the bar waits again.
    void reset_progress();
    // Another job's word on the bar (its value stays).
    void show_progress_text(const QString& text);

    // What the buttons do.
    void start_separate();
    void start_ducking_fix();
    void open_stems_folder();
    // Stops the running separation and repair: the separator and its own
    // children end, the bar reads "Cancelled", no result is taken.
    void cancel();

Q_SIGNALS:
    // The stem map was emptied for a new separation.
    void separation_started();
    // A current separation's stems are in the session; `stems` as received.
    void separated(const stemdesk::StemMap& stems);
    // A repair's results are merged into the session's stem map.
    void repaired();

private:
    // For a job that has ended: whether it was cancelled, the bar then
    // reading "Cancelled" and the controls idle.
    bool ended_cancelled();
    void on_dm_progress(int pct, const QString& text);
    void on_dm_finished(const stemdesk::StemMap& stems, int source_nonce);
    void on_dm_error(const QString& message, int source_nonce);
    void on_ducking_fix_progress(int pct, const QString& text);
    void on_ducking_fix_finished(const stemdesk::StemMap& repaired_paths);
    void on_ducking_fix_error(const QString& message);
    void on_source_changed();
    void update_controls();

    StemSession& session_;
    JobTracker& jobs_;
    Prompter& prompter_;
    Controls ui_;
    QPointer<QThread> dm_thread_;
    QPointer<DemucsWorker> dm_worker_;
    std::stop_source dm_stop_;
    QPointer<QThread> duck_thread_;
    QPointer<DuckingFixWorker> duck_worker_;
    std::stop_source duck_stop_;
    QStringList repair_notices_;  // said by the running repair, shown when it ends
    // The running jobs were asked to stop.
    bool cancelled_ = false;
};

}  // namespace stemdesk
