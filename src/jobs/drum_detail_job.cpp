#include "jobs/drum_detail_job.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <exception>
#include <filesystem>
#include <system_error>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/safe_write.h"
#include "core/tools.h"
#include "jobs/drum_details.h"

namespace stemdesk {

DrumDetailResult run_drum_detail(const DrumDetailConfig& cfg, std::stop_token stop)
{
    DrumDetailResult result;
    result.suffix = cfg.suffix;
    const auto failed = [&](const QString& text) {
        result.failed = true;
        result.notices.append({JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"), text});
    };
    // Written beside the output and renamed over it only once complete: a
    // failed or cancelled run never leaves half a file where an earlier
    // extraction's file was. The partial file is made here, new: one that a
    // killed run left goes, and a link put in its place is never written
    // through.
    const QString partial = drum_detail_partial_path(cfg.output_path);
    if (const QString problem = make_fresh_file(partial); !problem.isEmpty()) {
        failed(problem);
        return result;
    }
    const auto discard_partial = qScopeGuard([&] { QFile::remove(partial); });
    QStringList command = drum_detail_command(cfg.drums_path, cfg.filter_chain, partial);
    const FfmpegRunResult ran = run_ffmpeg_command(command, stop);
    switch (ran.status) {
    case FfmpegRunResult::Status::Ok:
        // The file made above, now with what ffmpeg wrote (nothing at all
        // counts as no file).
        if (names_existing_file(partial) && QFileInfo(partial).size() > 0) {
            std::error_code ec;
            std::filesystem::rename(std::filesystem::path(partial.toStdU16String()),
                                    std::filesystem::path(cfg.output_path.toStdU16String()), ec);
            if (ec)
                failed(QStringLiteral("Cannot write %1: %2")
                           .arg(cfg.output_path, QString::fromStdString(ec.message())));
            else
                result.output = cfg.output_path;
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
        failed(ran.message);
        break;
    case FfmpegRunResult::Status::Failed:
        // A full disk is said first, with the file that did not fit.
        if (says_disk_full(ran.said))
            failed(QStringLiteral("Cannot write %1: %2.\n\n%3").arg(cfg.output_path, FULL_DISK_TEXT, ran.message));
        else
            failed(ran.message);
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
