#include "jobs/local_intake.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/file_names.h"
#include "core/places.h"
#include "core/time_text.h"
#include "core/tools.h"

namespace stemdesk {

namespace {

const QString PCM_16 = QStringLiteral("pcm_s16le");
const QString RATE_48K = QStringLiteral("48000");

JobNotice warning(const QString& title, const QString& text)
{
    return {JobNotice::Kind::Warning, title, text};
}

JobNotice critical(const QString& title, const QString& text)
{
    return {JobNotice::Kind::Critical, title, text};
}

// ffmpeg's failure as the window reports it; no notice for a stop.
std::optional<JobNotice> ffmpeg_failure(const FfmpegRunResult& run)
{
    switch (run.status) {
    case FfmpegRunResult::Status::Ok:
    case FfmpegRunResult::Status::Stopped:
        return std::nullopt;
    case FfmpegRunResult::Status::NotFound:
        return critical(QStringLiteral("FFmpeg required"),
                        QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app."));
    case FfmpegRunResult::Status::StartFailed:
    case FfmpegRunResult::Status::Failed:
        return critical(QStringLiteral("FFmpeg Error"), run.message);
    }
    return std::nullopt;
}

}  // namespace

LocalIntakeResult run_local_intake(const LocalIntakeConfig& cfg, const JobProgress& progress, std::stop_token stop)
{
    LocalIntakeResult result;
    result.ticket = cfg.ticket;
    const auto report = [&](int pct, const QString& text) {
        if (progress)
            progress(pct, text);
    };
    const QString path = cfg.path;
    if (!QFileInfo(path).isFile()) {
        // A FIFO or a device would make every ffmpeg step wait forever.
        result.notices.append(warning(QStringLiteral("Not a File"), QStringLiteral("%1 is not a regular file.").arg(path)));
        return result;
    }
    // One ffprobe answers for the file as it came: whether it holds audio,
    // and its length, for the range and, when nothing converts it, the result.
    const auto probed = probe_audio(path);
    const std::optional<double> source_seconds = probed ? probed->duration_s : std::nullopt;
    if (probed && !probed->has_audio) {
        result.notices.append(
            warning(QStringLiteral("No Audio"), QStringLiteral("No audio found in %1.").arg(last_path_component(path))));
        return result;
    }
    const QString ext = ext_lower(path);

    // The range as the user left it, cut to the file's length.
    std::optional<qint64> start_ms = cfg.start_ms;
    std::optional<qint64> end_ms = cfg.end_ms;
    if (const auto duration = source_seconds; duration && start_ms && end_ms && *end_ms > *start_ms) {
        const auto duration_ms = static_cast<qint64>(std::floor(*duration * 1000.0));
        if (*start_ms >= duration_ms) {
            result.notices.append(warning(QStringLiteral("Invalid Range"),
                                          QStringLiteral("The range starts at %1, after the end of %2 (%3).")
                                              .arg(fmt_hms_from_seconds(double(*start_ms) / 1000.0),
                                                   last_path_component(path), fmt_hms_from_seconds(*duration))));
            return result;
        }
        end_ms = std::min(*end_ms, duration_ms);
    }
    const bool range_applies = start_ms && end_ms && *end_ms > *start_ms;

    report(5, QStringLiteral("Loading local media\u2026"));
    // An absolute path: a file named "-x.mp3" must not read as an option.
    const QString source = QFileInfo(path).absoluteFilePath();
    QString input = source;
    // Runs one step; answers whether it worked. A failure's notice is kept.
    const auto run = [&](QStringList cmd) {
        const FfmpegRunResult ran = run_ffmpeg_command(cmd, stop);
        if (ran.status == FfmpegRunResult::Status::Stopped)
            result.stopped = true;
        if (const auto failure = ffmpeg_failure(ran))
            result.notices.append(*failure);
        return ran.ok();
    };

    if (VIDEO_EXTS.contains(ext) || (!AUDIO_EXTS.contains(ext) && HAS_FFMPEG)) {
        if (!HAS_FFMPEG) {
            result.notices.append(critical(QStringLiteral("FFmpeg required"), QStringLiteral("ffmpeg.exe not found.")));
            return result;
        }
        report(5, QStringLiteral("Extracting audio (ffmpeg)\u2026"));
        const QString extracted = temp_path(QStringLiteral("local_extracted"), QStringLiteral("wav"));
        if (!run({QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-vn"),
                  QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"), RATE_48K, extracted}))
            return result;
        input = extracted;
    }

    if (range_applies && HAS_FFMPEG) {
        report(5, QStringLiteral("Trimming (ffmpeg)\u2026"));
        const QString slice = temp_path(QStringLiteral("local_slice"), QStringLiteral("wav"));
        if (run({QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-ss"),
                 seconds_text(*ms_to_seconds(start_ms)), QStringLiteral("-to"), seconds_text(*ms_to_seconds(end_ms)),
                 QStringLiteral("-i"), input, QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"), RATE_48K,
                 slice}))
            input = slice;
        else if (result.stopped)
            return result;
        else
            result.notices.append(
                warning(QStringLiteral("Trim Failed"), QStringLiteral("Could not trim audio, using full file.")));
    }

    if (cfg.force_convert && HAS_FFMPEG) {
        const QString fmt = cfg.fmt.toLower();
        report(5, QStringLiteral("Converting to %1 (ffmpeg)\u2026").arg(fmt.toUpper()));
        const QString converted = temp_path(QStringLiteral("local_converted"), fmt);
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input,
                           QStringLiteral("-acodec")};
        if (fmt == QLatin1String("mp3"))
            cmd << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("192k");
        else
            cmd << PCM_16;
        cmd << QStringLiteral("-ar") << RATE_48K << converted;
        if (run(cmd))
            input = converted;
        else if (result.stopped)
            return result;
        else
            result.notices.append(
                warning(QStringLiteral("Convert Failed"), QStringLiteral("Could not convert, using previous.")));
    }

    result.path = input;
    result.song_name = base_name_without_ext(path);
    // A file made here is probed afresh; the file as it came already was.
    const auto seconds = input == source ? source_seconds : probe_duration_exact(input);
    if (seconds && whole_seconds(*seconds) != 0)
        result.duration_s = whole_seconds(*seconds);
    return result;
}

LocalIntakeWorker::LocalIntakeWorker(LocalIntakeConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void LocalIntakeWorker::run()
{
    try {
        const LocalIntakeResult result =
            run_local_intake(cfg_, [this](int pct, const QString& text) { Q_EMIT progress(pct, text); }, stop_);
        Q_EMIT finished(result);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
