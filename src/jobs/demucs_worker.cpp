#include "jobs/demucs_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/child_process.h"
#include "core/demucs_lookup.h"
#include "core/file_copy.h"
#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/work_folder.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "jobs/job_failure.h"
#include "separator/demucs_failure.h"
#include "separator/demucs_models.h"
#include "separator/demucs_progress.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

constexpr qsizetype REPORT_MAX_CHARS = 120;

}  // namespace

DemucsWorker::DemucsWorker(DemucsConfig config, std::stop_token stop) : cfg_(std::move(config)), stop_(std::move(stop))
{
}

QString track_folder_name(const DemucsConfig& cfg)
{
    return cfg.track_name.isEmpty() ? base_name_without_ext(cfg.input_path) : cfg.track_name;
}

DemucsCommand demucs_command(const QString& model, const QString& out_root, const QString& input,
                             const SeparationOptions& options)
{
    const SeparatorCommand separator = find_separator(DEMUCS_PYTHON);
    // Absolute paths, so that neither can be read as an option.
    const QStringList separator_args = QStringList{QStringLiteral("-n"), model, QStringLiteral("-o"),
                                                   QDir(out_root).absolutePath()} +
                                       demucs_option_arguments(options) +
                                       QStringList{QFileInfo(input).absoluteFilePath()};
    return {separator.program, separator.prefix + separator_args, separator.python};
}

StemMap find_stems(const QString& out_root, const DemucsConfig& cfg)
{
    const QString model_dir = QDir(out_root).filePath(model_folder_name(cfg.model));
    const QString track_dir = QDir(model_dir).filePath(track_folder_name(cfg));
    QString search_dir = out_root;
    if (QFileInfo(track_dir).isDir())
        search_dir = track_dir;  // other songs' stems may share the model folder
    else if (QFileInfo(model_dir).isDir())
        search_dir = model_dir;
    StemMap stems;
    for (const QString& path : scan_stem_files(search_dir)) {
        const QString key = base_name_without_ext(path).toLower();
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

// How many models the run's model is known to hold before Demucs says so.
int known_bag_size(const DemucsConfig& cfg)
{
    if (!cfg.options.models_dir.isEmpty())
        return std::max(1, bag_size_in_folder(cfg.options.models_dir, cfg.model));
    const DemucsModel* known = find_demucs_model(cfg.model);
    return known ? known->bag_size : 1;
}

// What the run needs besides the separator, checked before anything is cut
// or separated: Demucs writes FLAC through ffmpeg, which it looks for on
// PATH only once the whole song is separated; a models folder must be one.
QString separation_needs_problem(const DemucsConfig& cfg)
{
    if (cfg.options.format == StemFormat::flac && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return QStringLiteral("Demucs needs ffmpeg to write FLAC, and there is none on PATH.\nInstall ffmpeg (the "
                              "Debian package ffmpeg), or choose WAV or MP3.");
    if (!cfg.options.models_dir.isEmpty() && !QFileInfo(cfg.options.models_dir).isDir())
        return QStringLiteral("The models folder %1 does not exist or is not a folder.\nChoose the folder that holds "
                              "your models, or Demucs's own models.")
            .arg(QDir::toNativeSeparators(cfg.options.models_dir));
    return QString();
}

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

SeparationResult separate_stems(const DemucsConfig& cfg, const JobProgress& progress, std::stop_token stop)
{
    const auto report = [&](int pct, const QString& text) {
        if (progress)
            progress(pct, text);
    };
    if (!HAS_DEMUCS)
        fail(QStringLiteral("Demucs missing..."));
    // A typed model name is the value of "-n" and a folder name; one that
    // looks like an option or a path could be taken as one.
    if (const QString problem = model_problem(cfg.model); !problem.isEmpty())
        fail(problem);
    if (const QString problem = separation_options_problem(cfg.options, cfg.model); !problem.isEmpty())
        fail(problem);
    if (const QString problem = separation_needs_problem(cfg); !problem.isEmpty())
        fail(problem);
    if (cfg.out_dir.isEmpty())
        fail(QStringLiteral("No output folder was given for the separation."));
    MadeFolders made(cfg.out_dir);
    if (!QDir().mkpath(cfg.out_dir))
        fail(QStringLiteral("Cannot create the output folder %1.").arg(cfg.out_dir));

    report(3, QStringLiteral("Preparing Demucs\u2026"));
    const QString track = track_folder_name(cfg);
    const WorkFolderPtr work = WorkFolder::make(QStringLiteral("separate"));
    QString input;
    std::optional<NamedInput> named;
    if (cfg.cut && !cfg.cut->whole) {
        // The part to keep, in a working copy of this run's own.
        report(3, QStringLiteral("Cutting %1\u2013%2 (ffmpeg)\u2026")
                      .arg(fmt_hms_from_seconds(cfg.cut->start_s), fmt_hms_from_seconds(cfg.cut->end_s)));
        input = work->file(track + QStringLiteral(".wav"));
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
            fail(QStringLiteral("Cannot write %1: %2.\n\n%3")
                     .arg(QDir::toNativeSeparators(input), FULL_DISK_TEXT, ran.message));
        if (!ran.ok())
            fail(QStringLiteral("Could not cut %1\u2013%2 out of %3: %4")
                     .arg(fmt_hms_from_seconds(cfg.cut->start_s), fmt_hms_from_seconds(cfg.cut->end_s),
                          QDir::toNativeSeparators(cfg.input_path),
                          ran.message.isEmpty() ? QStringLiteral("ffmpeg was not found.") : ran.message));
    } else {
        named.emplace(cfg.input_path, track, *work);
        input = named->path();
    }

    // The separator writes into a folder of this run's own; a folder scan
    // never lists what lies in it, and it goes with a failure.
    // One that a run which was killed left here goes first.
    remove_stale_own_folders(cfg.out_dir, PARTIAL_FOLDER_PREFIX);
    QTemporaryDir staging(own_folder_template(cfg.out_dir, PARTIAL_FOLDER_PREFIX));
    if (!staging.isValid())
        fail(QStringLiteral("Cannot write into the output folder %1: %2").arg(cfg.out_dir, staging.errorString()));
    const DemucsCommand demucs = demucs_command(cfg.model, staging.path(), input, cfg.options);
    if (demucs.program.isEmpty())
        fail(QStringLiteral("Demucs was not found: it may have been removed since stemdesk started.\nSet it up "
                            "again with Set Up Demucs\u2026 (or stemdesk-cli setup-demucs)."));
    ChildCommand command;
    command.program = demucs.program;
    command.arguments = demucs.arguments;
    command.merge_output = true;
    // The bar should move as the separator works; its working folder is
    // the run's own, so that no folder where stemdesk was started can
    // stand in for a Python module.
    command.extra_environment = demucs_child_environment();
    command.working_dir = work->path();

    DemucsProgress bar(cfg.model, known_bag_size(cfg), cfg.options.shifts);
    DemucsOutputScan scan;
    const auto on_line = [&](const QString& line) {
        const QString cleaned = clean_progress_text(line);
        const DemucsProgress::Report now = bar.feed(cleaned);
        report(now.percent, now.text.left(REPORT_MAX_CHARS));
        scan.add(line);
    };
    const ChildExit exit = run_child_process(command, on_line, nullptr, stop);
    DemucsRunFacts facts;
    facts.model = cfg.model;
    facts.models_dir = cfg.options.models_dir;
    facts.input_name = cfg.input_path;
    facts.length_s = cfg.length_s;
    facts.command = command_text(demucs.program, demucs.arguments);
    facts.python = demucs.python;
    switch (exit.status) {
    case ChildExit::Status::FailedToStart:
        fail(QStringLiteral("Could not start Demucs: %1\nCommand: %2").arg(exit.error_text, facts.command));
    case ChildExit::Status::Crashed:
        facts.end = DemucsRunFacts::End::killed;
        facts.signal = exit.signal;
        fail(demucs_failure_text(facts, scan));
    case ChildExit::Status::Stopped:
        throw JobStopped();
    case ChildExit::Status::Exited:
        if (exit.exit_code != 0) {
            facts.exit_code = exit.exit_code;
            fail(demucs_failure_text(facts, scan));
        }
        break;
    }

    const StemMap written = find_stems(staging.path(), cfg);
    if (written.isEmpty()) {
        facts.end = DemucsRunFacts::End::no_stems;
        fail(demucs_failure_text(facts, scan));
    }

    // Complete: the song's folder moves into place whole, beside (never
    // over) a folder of the same name.
    const QString written_dir = QFileInfo(written.first_path()).absolutePath();
    const QString model_dir = QDir(cfg.out_dir).filePath(model_folder_name(cfg.model));
    if (!QDir().mkpath(model_dir))
        fail(QStringLiteral("Cannot create the output folder %1.").arg(model_dir));
    const QString stems_dir = QDir(model_dir).filePath(unused_folder_name(model_dir, track));
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(written_dir.toStdU16String()),
                            std::filesystem::path(stems_dir.toStdU16String()), ec);
    if (ec)
        fail(QStringLiteral("Cannot move the stems into %1: %2").arg(stems_dir, QString::fromStdString(ec.message())));
    made.keep();
    SeparationResult result;
    result.stems_dir = stems_dir;
    result.source_nonce = cfg.source_nonce;
    for (const auto& [key, path] : written)
        result.stems.insert(key, QDir(stems_dir).filePath(QDir(written_dir).relativeFilePath(path)));
    report(100, QStringLiteral("Extraction complete"));
    return result;
}

void DemucsWorker::run()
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
