#include "jobs/demucs_worker.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

#include "core/child_process.h"
#include "core/helpers.h"
#include "core/tools.h"
#include "jobs/job_failure.h"
#include "preview/stem_rules.h"

namespace stemdesk {

namespace {

// Progress while the separator runs: one step per output line, from 6 on,
// never past 98; its own percentages are not parsed.
constexpr int FIRST_LINE_COUNTER = 5;
constexpr int LAST_LINE_PCT = 98;
constexpr qsizetype REPORT_MAX_CHARS = 120;

}  // namespace

DemucsWorker::DemucsWorker(DemucsConfig config, QObject* parent) : QObject(parent), cfg(std::move(config)) {}

DemucsCommand DemucsWorker::command_line(const QString& out_root) const
{
    // Absolute paths, so that neither can be read as an option.
    const QStringList separator_args = {QStringLiteral("-n"), cfg.model, QStringLiteral("-o"),
                                        QDir(out_root).absolutePath(),
                                        QFileInfo(cfg.input_path).absoluteFilePath()};
    if (_has_demucs_cli() || !HAS_DEMUCS_MODULE)
        return {QStringLiteral("demucs"), separator_args};
    return {DEMUCS_PYTHON, QStringList{QStringLiteral("-m"), QStringLiteral("demucs")} + separator_args};
}

StemMap DemucsWorker::_find_stems(const QString& out_root) const
{
    const QString model_dir = QDir(out_root).filePath(cfg.model);
    const QString search_dir = QFileInfo(model_dir).isDir() ? model_dir : out_root;
    StemMap stems;
    for (const QString& path : scan_stem_files(search_dir)) {
        const QString key = base_name_without_ext(path).toLower();
        if (!stems.contains(key))
            stems.insert(key, path);
    }
    return stems;
}

StemMap DemucsWorker::separate()
{
    const QString out_root = cfg.out_dir ? *cfg.out_dir : _temp_path(QStringLiteral("demucs_out"));
    if (!QDir().mkpath(out_root))
        fail(QStringLiteral("Cannot create the output folder %1.").arg(out_root));
    // A typed model name is the value of "-n"; one that looks like an option
    // could be taken as one.
    if (cfg.model.startsWith(QLatin1Char('-')))
        fail(QStringLiteral("'%1' is not a model name.").arg(cfg.model));

    Q_EMIT progress(3, QStringLiteral("Preparing Demucs\u2026"));
    const DemucsCommand demucs = command_line(out_root);
    ChildCommand command;
    command.program = demucs.program;
    command.arguments = demucs.arguments;
    command.merge_output = true;
    // The bar should move as the separator works.
    command.extra_environment = PYTHON_CHILD_ENVIRONMENT;

    int counter = FIRST_LINE_COUNTER;
    const auto on_line = [&](const QString& line) {
        counter = std::min(counter + 1, LAST_LINE_PCT);
        const QString text = QStringLiteral("Processing... ") + _clean_progress_text(line);
        Q_EMIT progress(counter, text.left(REPORT_MAX_CHARS));
    };
    const ChildExit exit = run_child_process(command, on_line, nullptr, stop_token);
    const QString cmd = command_text(demucs.program, demucs.arguments);
    switch (exit.status) {
    case ChildExit::Status::FailedToStart:
        fail(QStringLiteral("Could not start Demucs: %1\nCommand: %2").arg(exit.error_text, cmd));
    case ChildExit::Status::Crashed:
        fail(QStringLiteral("Demucs crashed: %1\nCommand: %2").arg(exit.error_text, cmd));
    case ChildExit::Status::Stopped:
        fail(QStringLiteral("The separation was stopped."));
    case ChildExit::Status::Exited:
        if (exit.exit_code != 0)
            fail(QStringLiteral("Demucs exited with code %1.\nCheck PyTorch/CUDA setup & memory.\nCommand: %2")
                     .arg(QString::number(exit.exit_code), cmd));
        break;
    }

    const StemMap stems = _find_stems(out_root);
    if (stems.isEmpty())
        fail(QStringLiteral("Demucs ran but couldn't find output files."));
    return stems;
}

void DemucsWorker::run()
{
    if (!HAS_DEMUCS) {
        Q_EMIT error(QStringLiteral("Demucs missing..."), cfg.source_nonce);
        return;
    }
    StemMap stems;
    try {
        stems = separate();
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()), cfg.source_nonce);
        return;
    } catch (...) {
        Q_EMIT error(QStringLiteral("The separation failed for an unknown reason."), cfg.source_nonce);
        return;
    }
    Q_EMIT progress(100, QStringLiteral("Extraction complete"));
    Q_EMIT finished(stems, cfg.source_nonce);
}

}  // namespace stemdesk
