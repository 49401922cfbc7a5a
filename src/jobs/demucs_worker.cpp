#include "jobs/demucs_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/child_process.h"
#include "core/file_copy.h"
#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "jobs/job_failure.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// The bar while the separator runs: from 5 until it prints a percentage,
// then that percentage, held below 100 until the stems are collected.
constexpr int FIRST_PCT = 5;
constexpr int LAST_RUNNING_PCT = 99;
constexpr qsizetype REPORT_MAX_CHARS = 120;

}  // namespace

DemucsWorker::DemucsWorker(DemucsConfig config, std::stop_token stop) : cfg_(std::move(config)), stop_(std::move(stop))
{
}

QString track_folder_name(const DemucsConfig& cfg)
{
    return cfg.track_name.isEmpty() ? base_name_without_ext(cfg.input_path) : cfg.track_name;
}

DemucsCommand demucs_command(const QString& model, const QString& out_root, const QString& input)
{
    // Absolute paths, so that neither can be read as an option.
    const QStringList separator_args = {QStringLiteral("-n"), model, QStringLiteral("-o"),
                                        QDir(out_root).absolutePath(), QFileInfo(input).absoluteFilePath()};
    if (has_demucs_cli() || !HAS_DEMUCS_MODULE)
        return {QStringLiteral("demucs"), separator_args};
    return {DEMUCS_PYTHON, QStringList{QStringLiteral("-m"), QStringLiteral("demucs")} + separator_args};
}

StemMap find_stems(const QString& out_root, const DemucsConfig& cfg)
{
    const QString model_dir = QDir(out_root).filePath(cfg.model);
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

namespace {

// The separator reads the song under its own name, so that its folder is
// named after the song: a link to the working copy (or, where links cannot
// be made, a copy) in a private folder that goes away with this object.
class NamedInput {
public:
    NamedInput(const QString& input, const QString& name) : path_(QFileInfo(input).absoluteFilePath())
    {
        if (name.isEmpty() || name == base_name_without_ext(input))
            return;
        if (!folder_.isValid())
            fail(QStringLiteral("Cannot prepare the separation: %1").arg(folder_.errorString()));
        const QString named = QDir(folder_.path()).filePath(name + ext_lower(input));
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
    QTemporaryDir folder_{working_folder_template(QStringLiteral("track"))};
    QString path_;
};

// The last things the separator said, without its progress bar's redraws:
// usually its own error.
class OutputTail {
public:
    void add(const QString& line)
    {
        static const QRegularExpression bar(QStringLiteral("^\\d+%\\|"));
        const QString text = clean_progress_text(line);
        if (text.isEmpty() || bar.match(text).hasMatch())
            return;
        lines_.append(text.left(MAX_CHARS));
        if (lines_.size() > MAX_LINES)
            lines_.removeFirst();
    }
    QString text() const { return lines_.join(QLatin1Char('\n')); }

private:
    static constexpr qsizetype MAX_LINES = 8;
    static constexpr qsizetype MAX_CHARS = 300;
    QStringList lines_;
};

}  // namespace

std::optional<SeparatorProgress> parse_separator_progress(const QString& line)
{
    // tqdm's bar: " 45%|████▌     | 4.5/10.0 [00:02<00:03,  1.50seconds/s]".
    static const QRegularExpression bar(QStringLiteral("^\\s*(\\d{1,3})%\\|"));
    static const QRegularExpression left(QStringLiteral("<(?:(\\d+):)?(\\d+):(\\d{2})[,\\]]"));
    const QRegularExpressionMatch m = bar.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    SeparatorProgress progress;
    progress.percent = std::min(100, m.captured(1).toInt());
    // Hours and minutes of any length are read (in 64 bits, with at most
    // nine digits each); longer ones give no time left.
    const QRegularExpressionMatch t = left.match(line);
    if (t.hasMatch() && t.capturedLength(1) <= 9 && t.capturedLength(2) <= 9)
        progress.remaining_s =
            t.captured(1).toLongLong() * 3600 + t.captured(2).toLongLong() * 60 + t.captured(3).toLongLong();
    return progress;
}

StemMap separate_stems(const DemucsConfig& cfg, const JobProgress& progress, std::stop_token stop)
{
    const auto report = [&](int pct, const QString& text) {
        if (progress)
            progress(pct, text);
    };
    if (!HAS_DEMUCS)
        fail(QStringLiteral("Demucs missing..."));
    // A typed model name is the value of "-n" and a folder name; one that
    // looks like an option or a path could be taken as one.
    if (!is_plain_model_name(cfg.model))
        fail(QStringLiteral("'%1' is not a model name.").arg(cfg.model));
    const QString out_root = cfg.out_dir ? *cfg.out_dir : temp_path(QStringLiteral("demucs_out"));
    if (!QDir().mkpath(out_root))
        fail(QStringLiteral("Cannot create the output folder %1.").arg(out_root));

    report(3, QStringLiteral("Preparing Demucs\u2026"));
    const NamedInput input(cfg.input_path, track_folder_name(cfg));
    const DemucsCommand demucs = demucs_command(cfg.model, out_root, input.path());
    ChildCommand command;
    command.program = demucs.program;
    command.arguments = demucs.arguments;
    command.merge_output = true;
    // The bar should move as the separator works.
    command.extra_environment = PYTHON_CHILD_ENVIRONMENT;

    int pct = FIRST_PCT;
    OutputTail tail;
    const auto on_line = [&](const QString& line) {
        const QString cleaned = clean_progress_text(line);
        QString text = QStringLiteral("Processing... ") + cleaned;
        if (const auto own = parse_separator_progress(cleaned)) {
            pct = std::clamp(own->percent, FIRST_PCT, LAST_RUNNING_PCT);
            text = QStringLiteral("Processing... %1%").arg(own->percent);
            if (own->remaining_s)
                text += QStringLiteral(" \u2014 about %1 left").arg(fmt_hms_from_seconds(*own->remaining_s));
        }
        report(pct, text.left(REPORT_MAX_CHARS));
        tail.add(line);
    };
    const ChildExit exit = run_child_process(command, on_line, nullptr, stop);
    const QString cmd = command_text(demucs.program, demucs.arguments);
    const QString said = tail.text().isEmpty() ? QString() : QStringLiteral("\n\nDemucs said:\n") + tail.text();
    switch (exit.status) {
    case ChildExit::Status::FailedToStart:
        fail(QStringLiteral("Could not start Demucs: %1\nCommand: %2").arg(exit.error_text, cmd));
    case ChildExit::Status::Crashed:
        fail(QStringLiteral("Demucs crashed: %1\nCommand: %2").arg(exit.error_text, cmd) + said);
    case ChildExit::Status::Stopped:
        throw JobStopped();
    case ChildExit::Status::Exited:
        if (exit.exit_code != 0)
            fail(QStringLiteral("Demucs exited with code %1.\nCheck PyTorch/CUDA setup & memory.\nCommand: %2")
                     .arg(QString::number(exit.exit_code), cmd) +
                 said);
        break;
    }

    const StemMap stems = find_stems(out_root, cfg);
    if (stems.isEmpty())
        fail(QStringLiteral("Demucs ran but couldn't find output files.") + said);
    report(100, QStringLiteral("Extraction complete"));
    return stems;
}

void DemucsWorker::run()
{
    StemMap stems;
    try {
        stems = separate_stems(cfg_, [this](int pct, const QString& text) { Q_EMIT progress(pct, text); }, stop_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()), cfg_.source_nonce);
        return;
    } catch (...) {
        Q_EMIT error(QStringLiteral("The separation failed for an unknown reason."), cfg_.source_nonce);
        return;
    }
    Q_EMIT finished(stems, cfg_.source_nonce);
}

}  // namespace stemdesk
