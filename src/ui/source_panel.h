#pragma once

// Where a song comes from: the link row, the conversion options, the time
// range, the intake progress bar and the source buttons. Loads local files
// (extracting, trimming, converting them with ffmpeg), fetches a page's audio
// in the background, and makes the result the session's source, whose
// waveform it then reads in the background for the time range.

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <stop_token>

#include "jobs/download_worker.h"
#include "jobs/local_intake.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
class QThread;

namespace stemdesk {

class DownloadWorker;
class JobTracker;
class LocalIntakeWorker;
class OverviewLoader;
class Prompter;
class StemSession;
class TimeRangeBox;

class SourcePanel : public QWidget {
    Q_OBJECT
public:
    SourcePanel(StemSession& session, JobTracker& jobs, Prompter& prompter, QWidget* parent = nullptr);

    struct Controls {
        QLineEdit* url_edit = nullptr;
        QPushButton* paste_btn = nullptr;
        QComboBox* fmt_cb = nullptr;
        QCheckBox* best_chk = nullptr;
        QCheckBox* force_local_convert_chk = nullptr;
        QCheckBox* auto_load_stems_chk = nullptr;
        TimeRangeBox* range = nullptr;
        QProgressBar* dl_prog = nullptr;
        QPushButton* fetch_btn = nullptr;
        QPushButton* load_local_btn = nullptr;
        QPushButton* save_copy_btn = nullptr;
        // Shown while a fetch or a local load runs.
        QPushButton* cancel_btn = nullptr;
    };
    const Controls& controls() const { return ui_; }

    // Whether a separation's stems are to be listed by scanning their folder.
    bool auto_load_stems() const;
    // Whether a download, or a local load, is running.
    bool fetching() const { return !dl_thread_.isNull(); }
    bool loading() const { return !intake_thread_.isNull(); }

    // Makes a local audio or video file the source, in the background:
    // checked, then extracted, cut to the range and converted as the options
    // say. Its messages are shown when it ends; a load that ends early leaves
    // the old source current. A fetch or load still running is cancelled.
    void load_local_file(const QString& path);

    // Files dragged onto the window: whether the data may be dropped, and
    // the drop itself (only its first URL counts). A WAV or FLAC file is a
    // stem to audition (stem_file_dropped); anything else a new source.
    static bool accepts_drag(const QMimeData* mime);
    bool take_drop(const QMimeData* mime);

    // What the buttons do.
    void choose_local_audio();
    void save_download_copy();
    void paste_clipboard();
    void start_fetch();
    // Stops the running fetch or load: the bar reads "Cancelled", nothing
    // becomes the source.
    void cancel();

Q_SIGNALS:
    // A fetch has begun: the old source, stems and list are gone.
    void fetch_started();
    void stem_file_dropped(const QString& path);

private:
    // "Cancelled" on the bar, unless a newer job is using it.
    void show_cancelled();
    void on_progress(int pct, const QString& text);
    void on_dl_finished(const stemdesk::DownloadResult& result);
    void on_dl_error(const QString& message);
    void on_intake_finished(const stemdesk::LocalIntakeResult& result);
    void on_intake_error(const QString& message);
    void update_controls();
    void read_waveform();

    StemSession& session_;
    JobTracker& jobs_;
    Prompter& prompter_;
    OverviewLoader* overviews_ = nullptr;
    // Counts the waveforms asked for: only the latest one is shown.
    int overview_ticket_ = 0;
    Controls ui_;
    QPointer<QThread> dl_thread_;
    QPointer<DownloadWorker> dl_worker_;
    std::stop_source dl_stop_;
    QPointer<QThread> intake_thread_;
    QPointer<LocalIntakeWorker> intake_worker_;
    std::stop_source intake_stop_;
    // The running fetch or load was asked to stop.
    bool fetch_cancelled_ = false;
    bool intake_cancelled_ = false;
    // Counts the loads: only the latest one's result counts.
    int intake_ticket_ = 0;
};

}  // namespace stemdesk
