#pragma once

// The separation job: the separator (separator/separator.h: Demucs) runs as
// a child process and writes the stems below an output root; the job
// collects them into a StemMap and moves each song's folder into place.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

#include "core/job_types.h"
#include "session/separation_options.h"
#include "session/song_rules.h"
#include "session/stem_map.h"

namespace stemdesk {

struct SeparationConfig {
    QString input_path;
    QString model = QStringLiteral("htdemucs");
    // The output folder: the stems land in <out_dir>/<model's folder>/<track>/
    // (Separator::stems_folder_name).
    QString out_dir;
    // The name of the folder of this song's stems (the separator names it
    // after the file it reads); empty for the input's own name. A plain
    // file name: no separators.
    QString track_name;
    // The part of the input to separate (cut into a working copy first);
    // none: all of it.
    std::optional<KeptPart> cut;
    // Where what is separated starts in the song, in seconds: a link
    // fetched from a time on, a range cut out of a file.
    double song_start_s = 0.0;
    // What the song's record says of its source: the file's name or the
    // page's title, and the link it came from (empty for a file).
    QString source_name;
    QString source_link;
    QString source_path;  // the local file chosen; empty for a link
    bool part = false;    // what is separated is a part of the song (cut, or fetched in part)
    // How long what is separated lasts, when known (the words on a run
    // that ran out of memory say it).
    std::optional<double> length_s;
    // Two stems or all, the files' format, the device and the quality.
    SeparationOptions options;
    // The session's source counter when the job started; handed back with
    // the result so that a result for an earlier source can be dropped.
    int source_nonce = 0;
};

// What a finished separation hands back: the stem files it wrote, key (the
// file's base name) -> path, and their folder.
struct SeparationResult {
    StemMap stems;
    QString stems_dir;
    int source_nonce = 0;
    double song_start_s = 0.0;  // SeparationConfig's
};

// The song's folder name below the model folder: `track_name`, or the
// input's base name.
QString track_folder_name(const SeparationConfig& cfg);

// The stem files of a separation into `out_root`: in the song's folder
// below the model folder when it exists, else anywhere in the model folder,
// else anywhere below `out_root`. Walked top-down with each folder's files in
// name order; the first file of a key (its lower-cased base name) wins.
StemMap find_stems(const QString& out_root, const SeparationConfig& cfg);

// The folders that making `folder` (with its parents) would create, the
// deepest first; none when it exists.
QStringList missing_folders(const QString& folder);

// Runs the separator on the calling thread and collects the stems it wrote.
// The input (or the part of it to keep, cut with ffmpeg) is read from a
// working folder of the run's own under the song's name; the separator
// writes into a folder of its own inside the output folder
// (PARTIAL_FOLDER_PREFIX), and the song's finished folder is moved into
// <out_dir>/<model>/ only when it succeeded, as "<track>" or, when a
// folder of that name is there already, "<track>_2" and so on. A failed or
// stopped run leaves no partial stems, and removes the folders it created
// that are left empty. Progress: 3 "Preparing Demucs…", then one report per
// output line (the whole run's percentage over all the bars Demucs draws,
// never going back; a model's download said as such), 100 "Extraction
// complete". Throws std::runtime_error with the failure's text, named by
// what happened (separator/demucs_failure), JobStopped on `stop`.
SeparationResult separate_stems(const SeparationConfig& cfg, const JobProgress& progress = {},
                                std::stop_token stop = {});

// How one song of several that one run separates ended: its stems, its
// failure's text, a stop, or not tried (the run failed on an earlier song:
// the song may go into another run).
struct SongSeparation {
    std::optional<SeparationResult> result;
    QString error;
    bool stopped = false;
    bool not_run = false;
};

// Where a run of several songs reports, on the calling thread: a song
// begins (Demucs has reached it), and a song's progress as
// separate_stems() reports it.
struct SongsProgress {
    std::function<void(qsizetype song)> started;
    std::function<void(qsizetype song, int pct, const QString& text)> progress;
};

// Several songs separated by one run of the separator: Python, PyTorch and
// the model start once for them all. Each song is prepared and collected as
// separate_stems() does it (its own folders, input and progress), its
// folder moved into place as soon as Demucs moves on to the next. `cfgs`
// share the model and the options, and their songs' folder names
// (track_folder_name) differ; the staging folder goes in `staging_parent`,
// which exists, on the disk of every output folder. A song that fails
// alone (it cannot be cut, Demucs cannot read it) does not stop the others;
// after a failure of the run the songs it had not reached come back
// not_run. One outcome per song, in order; never throws.
QList<SongSeparation> separate_songs(const QList<SeparationConfig>& cfgs, const QString& staging_parent,
                                     const SongsProgress& progress, std::stop_token stop = {});

// Lives on its job's thread (see jobs/job_tracker.h); touches no widget.
class SeparationWorker : public QObject {
    Q_OBJECT
public:
    using Config = SeparationConfig;

    // `stop` ends the separator and its own children when requested.
    explicit SeparationWorker(SeparationConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const stemdesk::SeparationResult& result);
    void error(const QString& message, int source_nonce);

private:
    SeparationConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::SeparationResult)
