#include "jobs/drum_detail_job.h"

#include <QFile>
#include <QScopeGuard>

#include <exception>
#include <filesystem>
#include <system_error>

#include "core/file_names.h"
#include "core/tools.h"
#include "jobs/drum_details.h"

namespace stemdesk {

DrumDetailResult run_drum_detail(const DrumDetailConfig& cfg, std::stop_token stop)
{
    DrumDetailResult result;
    result.suffix = cfg.suffix;
    // Written beside the output and renamed over it only once complete: a
    // failed or cancelled run never leaves half a file where an earlier
    // extraction's file was.
    const QString partial = drum_detail_partial_path(cfg.output_path);
    QStringList command = drum_detail_command(cfg.drums_path, cfg.filter_chain, partial);
    const FfmpegRunResult ran = run_ffmpeg_command(command, stop);
    const auto discard_partial = qScopeGuard([&] { QFile::remove(partial); });
    switch (ran.status) {
    case FfmpegRunResult::Status::Ok:
        if (names_existing_file(partial)) {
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
        break;
    case FfmpegRunResult::Status::Stopped:
        result.stopped = true;
        break;
    case FfmpegRunResult::Status::NotFound:
        result.failed = true;
        result.notices.append({JobNotice::Kind::Critical, QStringLiteral("FFmpeg required"),
                               QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app.")});
        break;
    case FfmpegRunResult::Status::StartFailed:
    case FfmpegRunResult::Status::Failed:
        result.failed = true;
        result.notices.append({JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"), ran.message});
        break;
    }
    return result;
}

DrumDetailWorker::DrumDetailWorker(DrumDetailConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void DrumDetailWorker::run()
{
    try {
        Q_EMIT finished(run_drum_detail(cfg_, stop_));
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
