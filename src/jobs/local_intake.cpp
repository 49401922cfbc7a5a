#include "jobs/local_intake.h"

#include <QFileInfo>

#include <exception>
#include <vector>

#include "audio/ffmpeg_pcm.h"
#include "audio/mp3_header.h"
#include "audio/sound_file.h"
#include "core/file_names.h"
#include "core/outside_text.h"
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

// The length of an MP3 without a frame count, found by decoding it with
// ffmpeg (half a second for four minutes). libsndfile only estimates it
// from the file's size, and ffprobe from the first frames' bit rate, which
// at a variable bit rate can be off by seconds. No value without ffmpeg,
// when decoding fails, or on a stop.
std::optional<double> decoded_seconds(const QString& path, const SoundFileReader& file, std::stop_token stop)
{
    const auto decoder = FfmpegPcmReader::start(path, file.channels(), file.sample_rate());
    if (!decoder)
        return std::nullopt;
    constexpr std::size_t BLOCK_FRAMES = 1 << 15;
    std::vector<float> block(BLOCK_FRAMES * static_cast<std::size_t>(file.channels()));
    std::size_t frames = 0;
    while (const std::size_t got = decoder->read(block.data(), BLOCK_FRAMES)) {
        if (stop.stop_requested())
            return std::nullopt;
        frames += got;
    }
    if (frames == 0)
        return std::nullopt;
    return static_cast<double>(frames) / file.sample_rate();
}

// A file whose length libsndfile knows for certain answers for itself, in
// a moment, where starting ffprobe takes a tenth of a second: an
// uncompressed file (its frames counted from the data it holds) or an MP3
// whose first frame counts its frames (as LAME writes them). An MP3
// without that frame is decoded to be counted. No value for any other
// file, which ffprobe is asked about.
std::optional<AudioProbe> probe_plain_audio(const QString& path, std::stop_token stop)
{
    if (!AUDIO_EXTS.contains(ext_lower(path)))
        return std::nullopt;
    try {
        const SoundFileReader file(path);
        if (file.sample_rate() <= 0)
            return std::nullopt;
        std::optional<double> seconds;
        if (file.counts_frames_from_data() || (file.is_mp3() && mp3_counts_its_frames(path))) {
            if (file.frames() > 0)
                seconds = static_cast<double>(file.frames()) / file.sample_rate();
        } else if (file.is_mp3()) {
            seconds = decoded_seconds(path, file, stop);
        }
        if (!seconds || !(*seconds <= MAX_MEDIA_SECONDS))
            return std::nullopt;
        return AudioProbe{true, *seconds};
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
    // One look answers for the file as it came: whether it holds audio,
    // and, when nothing converts it, its length.
    auto probed = probe_plain_audio(path, stop);
    if (!probed)
        probed = probe_audio(path);
    if (probed && !probed->has_audio) {
        result.notices.append(
            warning(QStringLiteral("No Audio"), QStringLiteral("No audio found in %1.").arg(last_path_component(path))));
        return result;
    }
    const QString ext = ext_lower(path);
    const bool extract = VIDEO_EXTS.contains(ext) || (!AUDIO_EXTS.contains(ext) && HAS_FFMPEG);
    const bool convert = cfg.force_convert && HAS_FFMPEG;

    report(5, QStringLiteral("Loading local media\u2026"));
    // An absolute path: a file named "-x.mp3" must not read as an option.
    const QString source = QFileInfo(path).absoluteFilePath();
    QString input = source;
    WorkFolderPtr work;
    if (extract || convert) {
        try {
            work = WorkFolder::make(QStringLiteral("load"));
        } catch (const std::exception& e) {
            result.notices.append(critical(QStringLiteral("Load Error"), QString::fromUtf8(e.what())));
            return result;
        }
    }
    // The working copies are named after the song, so that the separator's
    // folder and a saved copy are too.
    const QString song = subfolder_name_from(song_name_from_file(path));
    // Runs one step; answers whether it worked. A failure's notice is kept.
    const auto run = [&](QStringList cmd) {
        const FfmpegRunResult ran = run_ffmpeg_command(cmd, stop);
        if (ran.status == FfmpegRunResult::Status::Stopped)
            result.stopped = true;
        if (const auto failure = ffmpeg_failure(ran))
            result.notices.append(*failure);
        return ran.ok();
    };

    if (extract) {
        if (!HAS_FFMPEG) {
            result.notices.append(critical(QStringLiteral("FFmpeg required"), QStringLiteral("ffmpeg.exe not found.")));
            return result;
        }
        report(5, QStringLiteral("Extracting audio (ffmpeg)\u2026"));
        const QString extracted = work->file(song + QStringLiteral(".wav"));
        if (!run({QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-vn"),
                  QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"), RATE_48K, extracted}))
            return result;
        input = extracted;
    }

    if (convert) {
        const QString fmt = cfg.fmt.toLower() == QLatin1String("mp3") ? QStringLiteral("mp3") : QStringLiteral("wav");
        report(5, QStringLiteral("Converting to %1 (ffmpeg)\u2026").arg(fmt.toUpper()));
        const QString converted = work->file(song + QStringLiteral("_converted.") + fmt);
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input,
                           QStringLiteral("-vn"), QStringLiteral("-acodec")};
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

    result.source.path = input;
    result.source.name = song_name_from_file(path);
    result.source.origin_path = QFileInfo(path).absoluteFilePath();
    result.source.shown_name = title_text(last_path_component(path));
    // A file made here is probed afresh; the file as it came already was.
    result.source.duration_s = input == source ? (probed ? probed->duration_s : std::nullopt)
                                               : probe_duration_exact(input);
    result.source.work = work;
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
