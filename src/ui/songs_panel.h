#pragma once

// "Songs": every song already separated below the recordings folder (the
// library, scanned in the background from the folders themselves), with a
// filter; a song opens as the current one, in the Mixer, in the file
// manager, or goes to the system's trash after a question. The list follows
// the disk: it is scanned again when folders change and when a separation
// ends.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "jobs/job_tracker.h"
#include "jobs/song_batch.h"
#include "session/song_library.h"

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;
class QTreeWidget;

namespace stemdesk {

class LibraryScanWorker;
class PreviewPanel;
class Prompter;
class StemSession;

class SongsPanel : public QWidget {
    Q_OBJECT
public:
    SongsPanel(StemSession& session, PreviewPanel& preview, Prompter& prompter, QWidget* parent = nullptr);
    // Ends a scan that still runs.
    ~SongsPanel() override;

    // Scans the recordings folder again (in the background).
    void rescan();
    // The songs listed, as the filter leaves them, in the list's order.
    QList<LibrarySong> listed() const;
    bool scanning() const { return !scan_thread_.isNull(); }

    // What the buttons do, for the song chosen in the list.
    void open_chosen();
    void open_chosen_in_mixer();
    void show_chosen_in_folder();
    void trash_chosen();
    // Queues the chosen song to be separated again as its record says it
    // was made (separate_again_requested).
    void separate_chosen_again();

Q_SIGNALS:
    // The window queues it.
    void separate_again_requested(const stemdesk::SeparateRequest& request);

private:
    void on_scanned(const QList<stemdesk::LibrarySong>& songs, int ticket);
    void on_unlisted(const QStringList& folders, int ticket);
    void show_songs();
    void watch(const QList<LibrarySong>& songs);
    const LibrarySong* chosen() const;
    void update_buttons();
    void show_record();

    StemSession& session_;
    PreviewPanel& preview_;
    Prompter& prompter_;
    JobTracker jobs_;
    QPointer<QThread> scan_thread_;
    QPointer<LibraryScanWorker> scan_worker_;
    int scan_ticket_ = 0;
    QList<LibrarySong> songs_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* rescan_timer_ = nullptr;  // folders change in bursts: one scan after the last

    QLineEdit* filter_edit_ = nullptr;
    QTreeWidget* songs_list_ = nullptr;
    // Says which folders the list leaves out, and why; hidden when none.
    QLabel* unlisted_lbl_ = nullptr;
    QLabel* record_lbl_ = nullptr;  // how the chosen song was made
    QPushButton* again_btn_ = nullptr;
    QPushButton* open_btn_ = nullptr;
    QPushButton* mixer_btn_ = nullptr;
    QPushButton* folder_btn_ = nullptr;
    QPushButton* trash_btn_ = nullptr;
};

}  // namespace stemdesk
