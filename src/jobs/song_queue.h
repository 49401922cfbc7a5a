#pragma once

// The window's queue of songs: many songs, each with the options it was
// queued with, separated one after another beside the current song (never
// replacing it) on the same road as `stemdesk-cli separate`
// (jobs/song_batch). The queue is kept in a small file, rewritten whole
// through a temporary file after changes of a song's state or place (a few
// times a second at most, however many songs change); a song that was
// running when the program ended comes back waiting. One queue runs a file:
// a second window of the same user shows it as the first keeps it, and
// runs nothing of it, until the first has gone.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>
#include <stop_token>

#include "core/folder_lock.h"
#include "jobs/job_tracker.h"
#include "jobs/song_batch.h"

class QFileSystemWatcher;
class QJsonObject;
class QTimer;

namespace stemdesk {

enum class QueuedState { Waiting, Fetching, Loading, Separating, Repairing, Details, Done, Failed, Cancelled };

struct QueuedSong {
    quint64 id = 0;
    // A link or a local file.
    QString source;
    // The options it was queued with; `sources` is unused.
    SeparateRequest options;
    QueuedState state = QueuedState::Waiting;
    // The running step's progress, -1 when not known.
    int percent = -1;
    // The separator's estimate of the time left ("0:12"), empty when none.
    QString time_left;
    // The song's name once fetched or taken in.
    QString name;
    // Why it failed.
    QString error;
    // Where its stems are, once separated.
    QString stems_dir;

    bool running() const;
    bool finished() const;  // done, failed or cancelled
    QJsonObject to_json() const;
    // A record read back; nullopt when it is not one (a damaged file).
    static std::optional<QueuedSong> from_json(const QJsonObject& json);
};

// The words for a song's state, e.g. "waiting", "separating 45 % — about
// 0:12 left", "failed: <reason on one line>".
QString queued_state_text(const QueuedSong& song);
// The row of the queue: "<name> — <state>"; the name is the song's own once
// known, else the file's name or the link.
QString queued_song_text(const QueuedSong& song);

// The songs below the given paths, in order: a file stays itself, a folder
// gives the media files directly in it, sorted by name (hidden files and
// folders within are passed over).
QStringList queue_sources_from_paths(const QStringList& paths);

// Links pasted as text, one a line (blank lines skipped, spaces trimmed).
struct PastedLinks {
    QStringList links;
    // Lines that are not http or https links, as given.
    QStringList refused;
};
PastedLinks links_from_text(const QString& text);

class QueuedSongWorker;

class SongQueue : public QObject {
    Q_OBJECT
public:
    explicit SongQueue(QObject* parent = nullptr);
    ~SongQueue() override;

    // Where the queue is kept. Reads the songs found there (a missing file is
    // an empty queue; unfinished songs come back waiting), then keeps every
    // change there. Answers an error's text when the file cannot be read as
    // a queue (it is then left as it is and not written over), else empty.
    QString keep_in(const QString& path);
    QString store_path() const { return store_path_; }
    // Whether another queue (another window) runs the file kept in: this
    // one then shows what that one keeps there, changes nothing and runs
    // nothing, and takes the file over once the other has let it go.
    bool runs_elsewhere() const { return elsewhere_; }

    const QList<QueuedSong>& songs() const { return songs_; }
    std::optional<QueuedSong> song(quint64 id) const;
    // The song running now, 0 when none.
    quint64 running_id() const;
    // Whether a song runs that nobody has asked to stop for closing.
    bool at_work() const { return running_ != 0 && !closing_; }

    // Adds waiting songs at the end, each with `options`; answers their ids.
    // The first starts at once when none runs. None while the queue runs
    // elsewhere.
    QList<quint64> add(const QStringList& sources, const SeparateRequest& options);
    // Takes songs off the queue; a running one is stopped first and goes
    // once it has stopped.
    void remove(const QList<quint64>& ids);
    // Puts the song at `index` (clamped) of the queue.
    void move(quint64 id, qsizetype index);
    // A waiting song is cancelled at once; a running one is stopped (its
    // child process ends) and is cancelled when its thread has ended.
    void cancel(quint64 id);
    // A failed or cancelled song waits again, keeping its place.
    void retry(quint64 id);

    // Whether the queue starts waiting songs by itself (on by default).
    void set_running_allowed(bool allowed);

    // Stops the running song and waits for it (the window is closing). It
    // stays unfinished in the file, and comes back waiting.
    void stop_and_wait();

Q_SIGNALS:
    // The list, a state or a place changed.
    void changed();
    // A song's progress changed (only its percent or time left).
    void song_progress(quint64 id);
    // A song reached done; its stems are in `stems_dir`.
    void song_done(quint64 id, const QString& stems_dir);

private Q_SLOTS:
    void on_step(quint64 id, int step, const QString& text);
    void on_progress(int percent, const QString& text);
    void on_finished(const stemdesk::SongOutcome& outcome);
    void on_error(const QString& message);

private:
    qsizetype index_of(quint64 id) const;
    void start_next();
    void end_running(const SongOutcome& outcome);
    // Writes the file soon (coalescing the changes of the next moments);
    // write_now() at once.
    void save();
    void write_now();
    // Reads the songs of the file; `resume` brings unfinished ones back
    // waiting (the queue that runs them). Empty, or why it could not.
    QString read_store(const QString& path, bool resume);
    // The file another queue runs has changed, or been let go.
    void on_store_changed();

    QList<QueuedSong> songs_;
    quint64 next_id_ = 1;
    QString store_path_;
    std::unique_ptr<FileLock> store_lock_;  // held while this queue runs the file
    bool elsewhere_ = false;
    QTimer* save_timer_ = nullptr;
    QFileSystemWatcher* store_watcher_ = nullptr;
    bool running_allowed_ = true;
    bool closing_ = false;

    JobTracker tracker_;
    QPointer<QThread> thread_;
    QPointer<QueuedSongWorker> worker_;
    std::stop_source stop_;
    quint64 running_ = 0;
    bool cancel_requested_ = false;
    bool remove_when_stopped_ = false;
};

struct QueuedSongConfig {
    quint64 id = 0;
    QString source;
    SeparateRequest options;
};

// Runs one queued song on its job's thread (see jobs/job_tracker.h).
class QueuedSongWorker : public QObject {
    Q_OBJECT
public:
    using Config = QueuedSongConfig;
    QueuedSongWorker(QueuedSongConfig config, std::stop_token stop);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void step(quint64 id, int step, const QString& text);
    void progress(int percent, const QString& text);
    void finished(const stemdesk::SongOutcome& outcome);
    void error(const QString& message);

private:
    QueuedSongConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::SongOutcome)
