#pragma once

// The road of a song that is separated unattended: fetched (a link) or
// taken in (a local file), separated, and optionally repaired and given its
// drum details, by the same functions the window's jobs run and under the
// same rules of names, folders and range. The songs of one
// `stemdesk-cli separate` and of the window's queue go this way, strictly
// one after another. Each song's working files are in a folder of their
// own, gone when the song is done.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "session/song_rules.h"

class QTextStream;

namespace stemdesk {

struct SeparateRequest {
    // Links (http, https) and local files, in the order given.
    QStringList sources;
    QString model = QStringLiteral("htdemucs");
    // The part of each song to keep, both set or neither; end > start.
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
    // The folder that receives the songs' folders; absolute.
    QString out_dir;
    bool repair = false;
    bool drum_details = false;
};

// What became of one song.
struct SongOutcome {
    enum class Status { NotStarted, Done, Failed, Stopped };
    Status status = Status::NotStarted;
    // The song's name once it has been fetched or taken in (a page's title,
    // a file's name).
    QString name;
    // The folder of its stems, once the separation has given them (also when
    // a later step failed).
    QString stems_dir;
    // The failure's text (Failed).
    QString error;
};

// The steps of one song, in the order they come.
enum class SongStep { Fetching, Loading, Separating, Repairing, Details, Finished };

// Where a song's road reports, on the thread that runs it.
class SongReport {
public:
    virtual ~SongReport() = default;
    // A step begins (or a step's stage worth a line of its own).
    virtual void step(SongStep step, const QString& text) = 0;
    // A job's report within the step.
    virtual void progress(int percent, const QString& text) = 0;
    virtual void warning(const QString& text) = 0;
    virtual void failure(const QString& text) = 0;
};

// Runs one song (a link or a local file) with the options of `request`
// (its `sources` are not looked at) on the calling thread. A failure is an
// outcome, never an exception; `stop` ends the running child process and
// makes the song Stopped.
SongOutcome run_song(const SeparateRequest& request, const QString& source, SongReport& report,
                     std::stop_token stop);

// Runs the songs of `request` on the calling thread, one outcome per source
// in order. Progress lines go to `out` and failures to `err`, each prefixed
// with the song's number ("[2/10] "). A failed song never stops the others;
// `stop` ends the running child process (with its own children) and the
// batch: the song it hit is Stopped, the songs after it NotStarted. A repair,
// which runs in this process, is let finish first. Expects the capability
// flags to be set (initialize_capabilities).
QList<SongOutcome> run_separate_batch(const SeparateRequest& request, QTextStream& out, QTextStream& err,
                                      std::stop_token stop);

// The song's line of the closing summary, e.g.
// "[1/3] song.mp3 -> /home/me/recordings/song/htdemucs/song" or
// "[2/3] https://... : failed: <the failure's text on one line>".
QString summary_line(qsizetype index, qsizetype count, const QString& source, const SongOutcome& outcome);

}  // namespace stemdesk
