#include "jobs/drum_detail_job.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "session/song_record.h"
#include "core/safe_write.h"
#include "core/task.h"
#include "core/tools.h"
#include "jobs/drum_details.h"

namespace stemdesk {

namespace {

// The notice of a run that went wrong; none for a stop. A full disk is
// said first, with the files that did not fit.
JobNotices run_failure(const FfmpegRunResult& ran, const DrumDetailBatch& batch)
{
    if (ran.status == FfmpegRunResult::Status::Failed && says_disk_full(ran.said)) {
        QStringList files;
        for (const DrumDetailConfig& cfg : batch)
            files.append(cfg.output_path);
        return {{JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"),
                 QStringLiteral("Cannot write %1: %2.\n\n%3").arg(files.join(QStringLiteral(", ")), FULL_DISK_TEXT, ran.message)}};
    }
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

// Runs the ffmpeg command lines at once, each on a thread of its own, to
// their ends: Ok when all ended well; otherwise the first failure (the
// others are then ended), or Stopped when `stop` ended them. Each thread
// gets its own copy of its command line (the runner writes the program's
// path into it) and its own result slot: no list is shared between them.
FfmpegRunResult run_side_by_side(const QList<QStringList>& commands, std::stop_token stop)
{
    std::stop_source end_all;
    const std::stop_callback forward_stop(stop, [&] { end_all.request_stop(); });
    const auto run = [&end_all](QStringList command) {
        FfmpegRunResult result = run_ffmpeg_command(command, end_all.get_token());
        if (!result.ok())
            end_all.request_stop();
        return result;
    };
    std::vector<Task<FfmpegRunResult>> others;
    for (qsizetype i = 1; i < commands.size(); ++i)
        others.emplace_back([&run, command = QStringList(commands.at(i))](std::stop_token) { return run(command); });
    std::vector<FfmpegRunResult> ran{run(commands.at(0))};
    for (Task<FfmpegRunResult>& t : others)
        ran.push_back(t.get());
    if (stop.stop_requested())
        return {FfmpegRunResult::Status::Stopped, QString(), QString()};
    // A run that ended because another failed is not the failure.
    for (const FfmpegRunResult& r : ran) {
        if (!r.ok() && r.status != FfmpegRunResult::Status::Stopped)
            return r;
    }
    return {};
}

}  // namespace

QList<DrumDetailResult> run_drum_details(const DrumDetailBatch& batch, std::stop_token stop)
{
    QList<DrumDetailResult> results;
    if (batch.isEmpty())
        return results;
    QList<DrumDetailOutput> outputs;
    QStringList partials;
    QList<double> weights;
    for (const DrumDetailConfig& cfg : batch) {
        if (cfg.drums_path != batch.first().drums_path)
            throw std::invalid_argument("Drum details of different drums cannot be derived in one pass");
        results.append({cfg.suffix, QString(), false, false, {}});
        // Written beside the output and renamed over it only once complete.
        partials.append(drum_detail_partial_path(cfg.output_path));
        outputs.append({cfg.filter_chain, partials.last()});
        weights.append(drum_detail_weight(cfg.filter_chain));
    }
    const auto discard_partials = qScopeGuard([&] {
        for (const QString& partial : partials)
            QFile::remove(partial);
    });
    // Each partial file is made here, new: one that a killed run left goes,
    // and a link put in its place is never written through.
    for (const QString& partial : partials) {
        if (const QString problem = make_fresh_file(partial); !problem.isEmpty()) {
            for (DrumDetailResult& result : results)
                result.failed = true;
            results.first().notices = {{JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"), problem}};
            return results;
        }
    }

    // One detail alone runs as it always has; several run in one ffmpeg
    // process per processor, side by side, each decoding the drums once.
    QList<QStringList> commands;
    if (batch.size() == 1) {
        commands.append(drum_detail_command(batch.first().drums_path, batch.first().filter_chain, partials.first()));
    } else {
        const auto processors = static_cast<qsizetype>(worker_count());
        for (const QList<qsizetype>& group : drum_detail_groups(weights, processors)) {
            QList<DrumDetailOutput> its;
            for (const qsizetype i : group)
                its.append(outputs[i]);
            commands.append(drum_details_command(batch.first().drums_path, its));
        }
    }
    const FfmpegRunResult ran = run_side_by_side(commands, stop);
    if (ran.status == FfmpegRunResult::Status::Ok) {
        for (qsizetype i = 0; i < batch.size(); ++i) {
            // The file made above, now with what ffmpeg wrote (nothing at
            // all counts as no file).
            if (names_existing_file(partials[i]) && QFileInfo(partials[i]).size() > 0)
                put_in_place(partials[i], batch[i], results[i]);
        }
        note_in_song_record(QFileInfo(batch.first().drums_path).path(), QStringLiteral("drum details"));
        return results;
    }
    for (DrumDetailResult& result : results) {
        result.stopped = ran.status == FfmpegRunResult::Status::Stopped;
        result.failed = !result.stopped;
    }
    results.first().notices = run_failure(ran, batch);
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
