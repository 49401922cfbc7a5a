#pragma once

// The songs of one `stemdesk-cli separate`, strictly one after another:
// each is fetched (a link) or taken in (a local file), separated, and
// optionally repaired and given its drum details, by the same functions the
// window's jobs run and under the same rules of names, folders and range.
// Each song's working files are in a folder of their own, gone when the
// song is done.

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
    // The folder of its stems, once the separation has given them (also when
    // a later step failed).
    QString stems_dir;
    // The failure's text (Failed).
    QString error;
};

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
