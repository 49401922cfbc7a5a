#include "jobs/separation_worker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>
#include <filesystem>
#include <system_error>

#include "audio/sound_file.h"
#include "core/child_process.h"
#include "core/file_copy.h"
#include "core/folder_lock.h"
#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/work_folder.h"
#include "core/time_text.h"
#include "session/song_record.h"
#include "session/stem_levels.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "core/job_failure.h"
#include "separator/separator.h"
#include "session/stem_rules.h"
#include "core/safe_write.h"
#include "mixer/song_remainder.h"

namespace stemdesk {

namespace {

constexpr qsizetype REPORT_MAX_CHARS = 120;

}  // namespace

SeparationWorker::SeparationWorker(SeparationConfig config, std::stop_token stop) : cfg_(std::move(config)), stop_(std::move(stop))
{
}

QString track_folder_name(const SeparationConfig& cfg)
{
    return cfg.track_name.isEmpty() ? base_name_without_ext(cfg.input_path) : cfg.track_name;
}

StemMap find_stems(const QString& out_root, const SeparationConfig& cfg)
{
    const QString model_dir = QDir(out_root).filePath(separator().stems_folder_name(cfg.model));
    const QString track_dir = QDir(model_dir).filePath(track_folder_name(cfg));
    QString search_dir = out_root;
    if (QFileInfo(track_dir).isDir())
        search_dir = track_dir;  // other songs' stems may share the model folder
    else if (QFileInfo(model_dir).isDir())
        search_dir = model_dir;
    // A stem is known by its file's name, or, where that is the song's
    // ("vocals/Song.wav", stems spread over folders), by its folder's.
    const QStringList expected = separator().expected_stems(cfg.model, cfg.options.two_stems);
    const QString track = track_folder_name(cfg).toLower();
    StemMap stems;
    for (const QString& path : scan_stem_files(search_dir)) {
        QString key = base_name_without_ext(path).toLower();
        if (!expected.contains(key)) {
            const QString folder = QFileInfo(path).dir().dirName().toLower();
            if (expected.contains(folder) && (search_dir == track_dir || key == track))
                key = folder;
        }
        if (!stems.contains(key))
            stems.insert(key, path);
    }
    return stems;
}

QStringList missing_folders(const QString& folder)
{
    QStringList missing;
    QString at = QDir::cleanPath(QDir(folder).absolutePath());
    while (!at.isEmpty() && !QFileInfo(at).exists() && !QFileInfo(at).isSymLink()) {
        missing.append(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    return missing;
}

namespace {

// Folders a run made: those left empty go again when the run fails, so that
// a cancelled separation leaves nothing behind to push the next proposal
// to "Song_4". Only folders this run created, only when empty.
class MadeFolders {
public:
    explicit MadeFolders(const QString& folder) : made_(missing_folders(folder)) {}
    void keep() { made_.clear(); }
    // Those made, deepest first.
    const QStringList& folders() const { return made_; }
    ~MadeFolders()
    {
        for (const QString& folder : made_) {
            if (!QDir().rmdir(folder))
                break;  // not empty (or not ours any more): its parents are not either
        }
    }

private:
    QStringList made_;
};

// The separator reads the song under its own name, so that its folder is
// named after the song: a link to the source (or, where links cannot be
// made, a copy) in the run's working folder.
class NamedInput {
public:
    NamedInput(const QString& input, const QString& name, const WorkFolder& work)
        : path_(QFileInfo(input).absoluteFilePath())
    {
        if (name.isEmpty() || name == base_name_without_ext(input))
            return;
        const QString named = work.file(name + ext_lower(input));
        const std::filesystem::path from(path_.toStdU16String());
        const std::filesystem::path to(named.toStdU16String());
        std::error_code ec;
        std::filesystem::create_symlink(from, to, ec);
        if (ec)
            std::filesystem::create_hard_link(from, to, ec);
        if (ec) {
            const QString failure = copy_file_preserving(path_, named);
            if (!failure.isEmpty())
                fail(QStringLiteral("Cannot prepare the separation: %1").arg(failure));
        }
        path_ = named;
    }

    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace

namespace {

// Checks that hold for a run whatever its songs: the separator is there,
// and the model and the options can be used.
QString run_problem(const SeparationConfig& cfg)
{
    if (!HAS_DEMUCS)
        return QStringLiteral("%1 missing...").arg(separator().name());
    // A typed model name is the value of "-n" and a folder name; one that
    // looks like an option or a path could be taken as one.
    if (const QString problem = model_problem(cfg.model); !problem.isEmpty())
        return problem;
    if (const QString problem = separation_options_problem(cfg.options, cfg.model); !problem.isEmpty())
        return problem;
    // What the run needs besides the separator, checked before anything is
    // cut or separated.
    return separator().needs_problem(cfg.model, cfg.options);
}

// The file the separator reads for one song, in the run's working folder
// under the song's name: the part to keep cut out with ffmpeg, or the
// whole file under that name. Throws with the failure's text.
QString prepare_input(const SeparationConfig& cfg, const QString& track, const WorkFolder& work,
                      const JobProgress& report, const std::stop_token& stop)
{
    if (!cfg.cut || cfg.cut->whole)
        return NamedInput(cfg.input_path, track, work).path();
    // The part to keep, in a working copy of this run's own.
    report(3, QStringLiteral("Cutting %1\u2013%2 (ffmpeg)\u2026")
                  .arg(fmt_hms_from_seconds(cfg.cut->start_s), fmt_hms_from_seconds(cfg.cut->end_s)));
    const QString input = work.file(track + QStringLiteral(".wav"));
    QStringList command = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-ss"),
                           seconds_text(cfg.cut->start_s), QStringLiteral("-to"), seconds_text(cfg.cut->end_s),
                           QStringLiteral("-i"), QFileInfo(cfg.input_path).absoluteFilePath(),
                           QStringLiteral("-vn"), QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"),
                           QStringLiteral("-ar"), QStringLiteral("48000"), input};
    const FfmpegRunResult ran = run_ffmpeg_command(command, stop);
    if (ran.status == FfmpegRunResult::Status::Stopped)
        throw JobStopped();
    // A full temporary folder is said as such, with the file: never a
    // separation of the whole song instead.
    if (ran.status == FfmpegRunResult::Status::Failed && says_disk_full(ran.said))
        fail(QStringLiteral("Cannot write %1: %2.\n\n%3").arg(QDir::toNativeSeparators(input), FULL_DISK_TEXT, ran.message));
    if (!ran.ok())
        fail(QStringLiteral("Could not cut %1\u2013%2 out of %3: %4")
                 .arg(fmt_hms_from_seconds(cfg.cut->start_s), fmt_hms_from_seconds(cfg.cut->end_s),
                      QDir::toNativeSeparators(cfg.input_path),
                      ran.message.isEmpty() ? QStringLiteral("ffmpeg was not found.") : ran.message));
    return input;
}

// Moves a song's complete stems from the staging folder into
// <out_dir>/<model>/, beside (never over) a folder of the same name.
// The song's record of how it was made, in its stems folder. A record
// that cannot be written takes nothing from the stems: it is left out.
void write_record(const SeparationConfig& cfg, const QString& stems_dir, const StemMap& stems)
{
    SongRecord record;
    record.source_name = cfg.source_name.isEmpty() ? QFileInfo(cfg.input_path).fileName() : cfg.source_name;
    record.source_link = cfg.source_link;
    record.source_path = cfg.source_path;
    record.start_s = cfg.song_start_s;
    record.length_s = cfg.length_s;
    record.part = cfg.part;
    record.separator = separator().name();
    record.model = cfg.model;
    record.options = cfg.options;
    record.made = QDateTime::currentDateTimeUtc();
    record.made_by = stemdesk_made_by();
    record.silent = silent_stems(stems);
    write_song_record(stems_dir, record);
}

// The part of the song that was separated (`input`, the file the separator
// read), kept beside its stems as KEPT_SONG_FILE, with the level of what
// the stems leave out of it. Neither takes anything from the stems: a song
// that cannot be kept (or a stop meanwhile) leaves no file, and the song's
// mixes are then the sum of its stems.
void keep_song(const QString& input, const SeparationResult& result, const std::stop_token& stop)
{
    if (input.isEmpty() || result.stems.isEmpty())
        return;
    const QString target = QDir(result.stems_dir).filePath(KEPT_SONG_FILE);
    if (!write_kept_song(input, result.stems.first_path(), target, stop).isEmpty())
        return;
    QStringList stems;
    for (const auto& [key, path] : result.stems)
        stems.append(path);
    if (const std::optional<double> db = remainder_level_db(target, stems, stop))
        write_remainder_level(result.stems_dir, *db);
}

SeparationResult move_into_place(const SeparationConfig& cfg, const StemMap& written, const QString& input,
                                 const std::stop_token& stop)
{
    const QString written_dir = QFileInfo(written.first_path()).absolutePath();
    const QString model_dir = QDir(cfg.out_dir).filePath(separator().stems_folder_name(cfg.model));
    if (const QString why = make_folders(model_dir); !why.isEmpty())
        fail(QStringLiteral("Cannot create the output folder %1: %2.").arg(QDir::toNativeSeparators(model_dir), why));
    const QString stems_dir = QDir(model_dir).filePath(unused_folder_name(model_dir, track_folder_name(cfg)));
    const auto to_path = [](const QString& p) { return std::filesystem::path(p.toStdU16String()); };
    const bool one_folder = std::all_of(written.begin(), written.end(), [&](const auto& stem) {
        return QFileInfo(stem.second).absolutePath() == written_dir;
    });
    SeparationResult result;
    result.stems_dir = stems_dir;
    result.source_nonce = cfg.source_nonce;
    result.song_start_s = cfg.song_start_s;
    std::error_code ec;
    if (one_folder) {
        std::filesystem::rename(to_path(written_dir), to_path(stems_dir), ec);
        if (ec)
            fail(QStringLiteral("Cannot move the stems into %1: %2").arg(stems_dir, QString::fromStdString(ec.message())));
        for (const auto& [key, path] : written)
            result.stems.insert(key, QDir(stems_dir).filePath(QFileInfo(path).fileName()));
        write_record(cfg, stems_dir, result.stems);
        keep_song(input, result, stop);
        return result;
    }
    // Stems spread over folders ("{stem}/{track}.wav"): each goes into the
    // song's folder by its own name, none left behind in the staging folder.
    if (const QString why = make_folders(stems_dir); !why.isEmpty())
        fail(QStringLiteral("Cannot create the output folder %1: %2.").arg(QDir::toNativeSeparators(stems_dir), why));
    for (const auto& [key, path] : written) {
        const QString target = QDir(stems_dir).filePath(key + QLatin1Char('.') + QFileInfo(path).suffix());
        if (QFileInfo::exists(target))
            fail(QStringLiteral("%1 wrote two %2 stems for one song.").arg(separator().name(), key));
        std::filesystem::rename(to_path(path), to_path(target), ec);
        if (ec)
            fail(QStringLiteral("Cannot move the stems into %1: %2").arg(stems_dir, QString::fromStdString(ec.message())));
        result.stems.insert(key, target);
    }
    write_record(cfg, stems_dir, result.stems);
    keep_song(input, result, stop);
    return result;
}

// Why the stems the separator wrote for a song are not a whole separation, or an
// empty text when they are: every stem the model makes is there (where
// stemdesk knows the model), and each file holds sound it can read.
// Demucs has been seen to end well with stems missing or empty.
QString incomplete_stems_problem(const SeparationConfig& cfg, const StemMap& written)
{
    QStringList problems;
    for (const QString& stem : separator().expected_stems(cfg.model, cfg.options.two_stems)) {
        if (!written.contains(stem))
            problems.append(QStringLiteral("%1 is missing").arg(stem));
    }
    for (const auto& [key, path] : written) {
        const QString name = QFileInfo(path).fileName();
        try {
            SoundFileReader reader(path);
            double frame[64];
            if (reader.channels() > 64 || reader.read(frame, 1) != 1)
                problems.append(QStringLiteral("%1 holds no sound").arg(name));
        } catch (const std::exception&) {
            problems.append(QFileInfo(path).size() == 0 ? QStringLiteral("%1 is empty").arg(name)
                                                        : QStringLiteral("%1 cannot be read").arg(name));
        }
    }
    return problems.join(QStringLiteral("; "));
}

// One song of a run, from its preparation to its result.
struct RunSong {
    const SeparationConfig* cfg = nullptr;
    QString track;
    QString input;  // what the separator reads, absolute
    std::unique_ptr<MadeFolders> made;
    // Its bar; none while it is not prepared.
    std::unique_ptr<SeparatorReading> reading;
    // What it said, going on from what the run said before it (what names
    // its failure); none until a line was about it.
    std::unique_ptr<SeparatorReading> said;
    bool started = false;  // the separator said it begins it
    bool done = false;     // its result or its failure is known
    SongSeparation outcome;
};

}  // namespace

QList<SongSeparation> separate_songs(const QList<SeparationConfig>& cfgs, const QString& staging_parent,
                                     const SongsProgress& progress, std::stop_token stop)
{
    QList<SongSeparation> outcomes(cfgs.size());
    if (cfgs.isEmpty())
        return outcomes;
    const auto report_to = [&](qsizetype song) {
        return JobProgress([&progress, song](int pct, const QString& text) {
            if (progress.progress)
                progress.progress(song, pct, text);
        });
    };
    const auto fail_all = [&](const QString& text) {
        for (SongSeparation& outcome : outcomes)
            outcome.error = text;
        return outcomes;
    };
    const SeparationConfig& first = cfgs.first();
    if (const QString problem = run_problem(first); !problem.isEmpty())
        return fail_all(problem);
    // What a run that was killed left here goes first (its staging folder,
    // and the song folders it made and left empty), before this run makes
    // its own.
    remove_stale_own_folders(staging_parent, PARTIAL_FOLDER_PREFIX);

    // Each song's folders and input; a song that cannot be prepared fails
    // alone.
    std::vector<RunSong> songs(static_cast<std::size_t>(cfgs.size()));
    WorkFolderPtr work;
    try {
        work = WorkFolder::make(QStringLiteral("separate"));
    } catch (const std::exception& e) {
        return fail_all(QString::fromUtf8(e.what()));
    }
    QStringList inputs;
    for (qsizetype i = 0; i < cfgs.size(); ++i) {
        RunSong& song = songs[static_cast<std::size_t>(i)];
        song.cfg = &cfgs[i];
        song.track = track_folder_name(cfgs[i]);
        const JobProgress report = report_to(i);
        try {
            if (song.cfg->out_dir.isEmpty())
                fail(QStringLiteral("No output folder was given for the separation."));
            song.made = std::make_unique<MadeFolders>(song.cfg->out_dir);
            if (const QString why = make_folders(song.cfg->out_dir); !why.isEmpty())
                fail(QStringLiteral("Cannot create the output folder %1: %2.")
                         .arg(QDir::toNativeSeparators(song.cfg->out_dir), why));
            report(3, QStringLiteral("Preparing %1\u2026").arg(separator().name()));
            song.input = QFileInfo(prepare_input(*song.cfg, song.track, *work, report, stop)).absoluteFilePath();
            song.reading = separator().reading(song.cfg->model, song.cfg->options);
            inputs.append(song.input);
        } catch (const JobStopped&) {
            song.outcome.stopped = true;
            song.done = true;
        } catch (const std::exception& e) {
            song.outcome.error = QString::fromUtf8(e.what());
            song.done = true;
        }
    }
    const auto collect = [&] {
        for (std::size_t i = 0; i < songs.size(); ++i)
            outcomes[static_cast<qsizetype>(i)] = std::move(songs[i].outcome);
        return outcomes;
    };
    if (stop.stop_requested()) {
        for (RunSong& song : songs) {
            if (!song.done)
                song.outcome.stopped = true;
        }
        return collect();
    }
    if (inputs.isEmpty())
        return collect();

    // The separator writes into a folder of this run's own; a folder scan
    // never lists what lies in it, and it goes with the run.
    QTemporaryDir staging(own_folder_template(staging_parent, PARTIAL_FOLDER_PREFIX));
    std::optional<FolderOwnerLock> staging_owner;
    if (staging.isValid()) {
        staging_owner.emplace(staging.path());
        // Should this process be killed, the next run here removes the
        // staging folder and the song folders made for it, where empty.
        QStringList made;
        for (const RunSong& song : songs) {
            if (song.made)
                made += song.made->folders();
        }
        record_made_folders(staging.path(), made);
    }
    if (!staging.isValid()) {
        const QString text =
            QStringLiteral("Cannot write into the output folder %1: %2").arg(staging_parent, staging.errorString());
        for (RunSong& song : songs) {
            if (!song.done)
                song.outcome.error = text;
        }
        return collect();
    }
    const SeparatorLaunch launch = separator().launch(first.model, staging.path(), inputs, first.options);
    if (launch.program.isEmpty()) {
        for (RunSong& song : songs) {
            if (!song.done)
                song.outcome.error = QStringLiteral(
                    "%1 was not found: it may have been removed since stemdesk started.\nSet it up again with Set "
                    "Up %1\u2026 (or stemdesk-cli setup-demucs).").arg(separator().name());
        }
        return collect();
    }
    ChildCommand command;
    command.program = launch.program;
    command.arguments = launch.arguments;
    command.merge_output = true;
    // Its working folder is the run's own, so that no folder where
    // stemdesk was started can stand in for a module of its.
    command.extra_environment = launch.environment;
    command.working_dir = work->path();

    SeparatorEnd facts;
    facts.command = command_text(command.program, command.arguments);
    facts.interpreter = launch.interpreter;
    // What the separator says before its first song belongs to every song.
    const std::unique_ptr<SeparatorReading> preamble = separator().reading(first.model, first.options);
    RunSong* current = nullptr;
    const auto song_of_line = [&](const QString& line) -> RunSong* {
        for (RunSong& song : songs) {
            if (!song.input.isEmpty() && line.contains(song.input))
                return &song;
        }
        return nullptr;
    };
    // A song whose next one began is complete: its folder moves into place.
    const auto finish = [&](RunSong& song) {
        if (song.done)
            return;
        song.done = true;
        const StemMap written = find_stems(staging.path(), *song.cfg);
        SeparatorEnd mine = facts;
        mine.input_name = song.cfg->input_path;
        mine.length_s = song.cfg->length_s;
        const SeparatorReading& said = song.said ? *song.said : *preamble;
        if (written.isEmpty()) {
            mine.how = SeparatorEnd::How::no_stems;
            song.outcome.error = said.failure_text(mine);
            return;
        }
        if (const QString problem = incomplete_stems_problem(*song.cfg, written); !problem.isEmpty()) {
            song.outcome.error =
                QStringLiteral("%4 ended without a whole separation of %1: %2.\nNothing of it was kept; try again, "
                               "and if it happens again, set %4 up again.\nCommand: %3")
                    .arg(QFileInfo(song.cfg->input_path).fileName(), problem, facts.command, separator().name()) +
                (said.tail().isEmpty() ? QString()
                                       : QStringLiteral("\n\n%1 said:\n").arg(separator().name()) + said.tail());
            return;
        }
        try {
            song.outcome.result = move_into_place(*song.cfg, written, song.input, stop);
            song.made->keep();
            report_to(&song - songs.data())(100, QStringLiteral("Extraction complete"));
        } catch (const std::exception& e) {
            song.outcome.error = QString::fromUtf8(e.what());
        }
    };
    const auto on_line = [&](const QString& raw) {
        const QString line = clean_progress_text(raw);
        const Separator::LineAbout kind = separator().line_about(line);
        if (kind == Separator::LineAbout::song_begins) {
            if (RunSong* next = song_of_line(line); next && !next->started) {
                if (current)
                    finish(*current);
                current = next;
                current->started = true;
                if (progress.started)
                    progress.started(current - songs.data());
            }
        }
        RunSong* about = kind == Separator::LineAbout::one_song ? song_of_line(line) : current;
        if (!about) {
            // Every song's bar learns what the run says of itself (a bag's
            // size); the song that comes first shows the rest (a model's
            // download, say).
            preamble->scan(raw);
            bool shown = false;
            for (RunSong& song : songs) {
                if (!song.reading || song.done)
                    continue;
                const SeparatorReading::Report now = song.reading->progress(line);
                if (!shown)
                    report_to(&song - songs.data())(now.percent, now.text.left(REPORT_MAX_CHARS));
                shown = true;
            }
            return;
        }
        if (!about->said)
            about->said = preamble->copy();
        about->said->scan(raw);
        if (about->reading) {
            const SeparatorReading::Report now = about->reading->progress(line);
            report_to(about - songs.data())(now.percent, now.text.left(REPORT_MAX_CHARS));
        }
    };
    const ChildExit exit = run_child_process(command, on_line, nullptr, stop);
    switch (exit.status) {
    case ChildExit::Status::FailedToStart:
        for (RunSong& song : songs) {
            if (!song.done)
                song.outcome.error = QStringLiteral("Could not start %3: %1\nCommand: %2")
                                         .arg(exit.error_text, facts.command, separator().name());
        }
        return collect();
    case ChildExit::Status::Stopped:
        // What was complete before the stop stays; the rest was stopped.
        for (RunSong& song : songs) {
            if (!song.done && &song != current && song.started)
                finish(song);
            if (!song.done)
                song.outcome.stopped = true;
        }
        return collect();
    case ChildExit::Status::Crashed:
    case ChildExit::Status::Exited:
        break;
    }
    const bool failed = exit.status == ChildExit::Status::Crashed || exit.exit_code != 0;
    if (!failed) {
        for (RunSong& song : songs)
            finish(song);
        return collect();
    }
    // The song it was working on failed (every song when it failed before
    // its first); those after it were not tried.
    SeparatorEnd ended = facts;
    ended.how = exit.status == ChildExit::Status::Crashed ? SeparatorEnd::How::killed : SeparatorEnd::How::exited;
    ended.exit_code = exit.exit_code;
    ended.signal = exit.signal;
    for (RunSong& song : songs) {
        if (song.done)
            continue;
        if (current && &song != current) {
            song.outcome.not_run = !song.started;
            if (song.outcome.not_run) {
                song.done = true;
                continue;
            }
        }
        SeparatorEnd mine = ended;
        mine.input_name = song.cfg->input_path;
        mine.length_s = song.cfg->length_s;
        song.outcome.error = (current && song.said ? *song.said : *preamble).failure_text(mine);
        song.done = true;
    }
    return collect();
}

SeparationResult separate_stems(const SeparationConfig& cfg, const JobProgress& progress, std::stop_token stop)
{
    SongsProgress reports;
    if (progress)
        reports.progress = [&progress](qsizetype, int pct, const QString& text) { progress(pct, text); };
    // Checked first: the staging folder goes inside the output folder.
    if (const QString problem = run_problem(cfg); !problem.isEmpty())
        fail(problem);
    if (cfg.out_dir.isEmpty())
        fail(QStringLiteral("No output folder was given for the separation."));
    // The song's folders are made (and, when it fails, removed) there.
    SongSeparation got = separate_songs({cfg}, cfg.out_dir, reports, std::move(stop)).first();
    if (got.stopped)
        throw JobStopped();
    if (!got.result)
        fail(got.error);
    return *got.result;
}

void SeparationWorker::run()
{
    SeparationResult result;
    try {
        result = separate_stems(cfg_, [this](int pct, const QString& text) { Q_EMIT progress(pct, text); }, stop_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()), cfg_.source_nonce);
        return;
    } catch (...) {
        Q_EMIT error(QStringLiteral("The separation failed for an unknown reason."), cfg_.source_nonce);
        return;
    }
    Q_EMIT finished(result);
}

}  // namespace stemdesk
