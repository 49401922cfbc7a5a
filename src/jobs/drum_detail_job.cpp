#include "jobs/drum_detail_job.h"

#include <QFile>
#include <QScopeGuard>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/file_names.h"
#include "core/tools.h"
#include "jobs/drum_details.h"

namespace stemdesk {

namespace {

// The notice of a run that went wrong; none for a stop.
JobNotices run_failure(const FfmpegRunResult& ran)
{
    switch (ran.status) {
    case FfmpegRunResult::Status::Ok:
    case FfmpegRunResult::Status::Stopped:
        break;
    case FfmpegRunResult::Status::NotFound:
        return {{JobNotice::Kind::Critical, QStringLiteral("FFmpeg required"),
                 QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app.")}};
    case FfmpegRunResult::Status::StartFailed:
    case FfmpegRunResult::Status::Failed:
        return {{JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"), ran.message}};
    }
    return {};
}

// Renames the complete `partial` over the detail's file.
void put_in_place(const QString& partial, const DrumDetailConfig& cfg, DrumDetailResult& result)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(partial.toStdU16String()),
                            std::filesystem::path(cfg.output_path.toStdU16String()), ec);
    if (ec) {
        result.failed = true;
        result.notices.append({JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"),
                               QStringLiteral("Cannot write %1: %2")
                                   .arg(cfg.output_path, QString::fromStdString(ec.message()))});
    } else {
        result.output = cfg.output_path;
    }
}

}  // namespace

QList<DrumDetailResult> run_drum_details(const DrumDetailBatch& batch, std::stop_token stop)
{
    QList<DrumDetailResult> results;
    if (batch.isEmpty())
        return results;
    QList<DrumDetailOutput> outputs;
    QStringList partials;
    for (const DrumDetailConfig& cfg : batch) {
        if (cfg.drums_path != batch.first().drums_path)
            throw std::invalid_argument("Drum details of different drums cannot be derived in one pass");
        results.append({cfg.suffix, QString(), false, false, {}});
        // Written beside the output and renamed over it only once complete.
        partials.append(drum_detail_partial_path(cfg.output_path));
        outputs.append({cfg.filter_chain, partials.last()});
    }
    const auto discard_partials = qScopeGuard([&] {
        for (const QString& partial : partials)
            QFile::remove(partial);
    });

    QStringList command = drum_details_command(batch.first().drums_path, outputs);
    const FfmpegRunResult ran = run_ffmpeg_command(command, stop);
    if (ran.status == FfmpegRunResult::Status::Ok) {
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (names_existing_file(partials[i]))
                put_in_place(partials[i], batch[i], results[i]);
        }
        return results;
    }
    for (DrumDetailResult& result : results) {
        result.stopped = ran.status == FfmpegRunResult::Status::Stopped;
        result.failed = !result.stopped;
    }
    results.first().notices = run_failure(ran);
    return results;
}

DrumDetailResult run_drum_detail(const DrumDetailConfig& cfg, std::stop_token stop)
{
    return run_drum_details({cfg}, std::move(stop)).first();
}

DrumDetailWorker::DrumDetailWorker(DrumDetailBatch batch, std::stop_token stop)
    : batch_(std::move(batch)), stop_(std::move(stop))
{
}

void DrumDetailWorker::run()
{
    try {
        Q_EMIT finished(run_drum_details(batch_, stop_));
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
