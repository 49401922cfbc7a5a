#pragma once

// Where a song comes from: the link row, the download and conversion
// options, the time range, the intake progress bar and the source buttons.
// It asks the song's jobs to fetch a link or take a local file in, and shows
// how that goes; the song itself, once there, is the session's. The intake
// bar shows a fetch or a load while one runs, and otherwise the session's
// song (song_on_screen_text()), however it came; only while the session
// holds nothing does it say how the last fetch or load ended.

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;

namespace stemdesk {

class Prompter;
class SongJobs;
class StemSession;
class TimeRangeBox;

class SourcePanel : public QWidget {
    Q_OBJECT
public:
    SourcePanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent = nullptr);

    // What the user chose here that the window remembers.
    struct Options {
        QString format = QStringLiteral("wav");  // "wav" or "mp3"
        bool prefer_best_audio = true;
        bool force_local_convert = false;
    };
    Options options() const;
    void set_options(const Options& options);

    // Makes a local audio or video file the new song, in the background.
    void load_local_file(const QString& path);

    // Files dragged onto the window: whether the data may be dropped, and
    // the drop itself (only its first URL counts). A WAV or FLAC file joins
    // the list as a stem to audition; anything else becomes the new song.
    static bool accepts_drag(const QMimeData* mime);
    bool take_drop(const QMimeData* mime);

    // What the buttons do.
    void choose_local_audio();
    void save_download_copy();
    void paste_clipboard();
    void start_fetch();
    void cancel();

private:
    void update_controls();
    void on_intake_progress(int percent, const QString& text);
    // The intake bar, from the running job or the session (see above).
    void show_bar();

    StemSession& session_;
    SongJobs& jobs_;
    Prompter& prompter_;
    // The running fetch's or load's last report.
    int intake_percent_ = 0;
    QString intake_text_;
    // How the last fetch or load ended without a song ("Fetch failed"),
    // shown while the session has none; empty after a new song.
    QString intake_end_;

    QLineEdit* url_edit_ = nullptr;
    QPushButton* paste_btn_ = nullptr;
    QComboBox* fmt_cb_ = nullptr;
    QCheckBox* best_chk_ = nullptr;
    QCheckBox* force_local_convert_chk_ = nullptr;
    QCheckBox* auto_load_stems_chk_ = nullptr;
    TimeRangeBox* range_ = nullptr;
    QProgressBar* dl_prog_ = nullptr;
    QPushButton* fetch_btn_ = nullptr;
    QPushButton* load_local_btn_ = nullptr;
    QPushButton* save_copy_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};

}  // namespace stemdesk
