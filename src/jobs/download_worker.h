#pragma once

// The URL download job: yt-dlp fetches a web page's audio, converted through
// ffmpeg, into a folder of its own, and the result replaces the working copy
// "grabbed_audio.<ext>" in the system temporary folder.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QMetaType>
#include <QVariantMap>

#include <optional>
#include <stop_token>
#include <utility>

#include "jobs/job_types.h"

namespace stemdesk {

struct DownloadConfig {
    QString url;  // trimmed; passed to yt-dlp after "--", never as an option
    QString fmt = QStringLiteral("wav");  // "wav" or "mp3"
    bool prefer_bestaudio = true;
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
};

// What a finished download hands back: the working copy, the page's title
// (empty when the page has none) and the audio's duration in whole seconds
// when ffprobe gives one.
struct DownloadResult {
    QString path;
    QString title;
    std::optional<qint64> duration_s;
};

// A progress report: a percentage and a short text.
struct ProgressReport {
    int percent = 0;
    QString text;
};

// (start, end) in seconds when both ends are set and end > start.
std::optional<std::pair<double, double>> range_seconds(const DownloadConfig& cfg);

// The record of one progress line that yt-dlp prints for our progress
// template ("stemdesk-progress downloading 1024 4096 NA"): "status",
// "downloaded_bytes", "total_bytes" and "total_bytes_estimate" as texts,
// each left out where yt-dlp printed "NA" or nothing.
QVariantMap progress_record(const QString& line);

// The report for one progress record of the downloader: "status"
// ("downloading" or "finished"; others give none), "downloaded_bytes",
// "total_bytes" and "total_bytes_estimate", each absent when unknown. No
// report either for counts that give no finite percentage.
std::optional<ProgressReport> download_progress(const QVariantMap& record);

// yt-dlp's arguments for `cfg`: output to `base_path` + ".<ext>",
// post-processing with the ffmpeg in `ffmpeg_dir`, the range as a section
// download when `sections` holds and as ffmpeg arguments otherwise.
QStringList ytdlp_arguments(const DownloadConfig& cfg, const QString& base_path, const QString& ffmpeg_dir,
                            bool sections);

// Fetches the page's audio on the calling thread: yt-dlp into a folder of
// its own, the result then over the working copy. Reports progress; `stop`
// ends yt-dlp and its ffmpeg. Throws std::runtime_error with the failure's
// text (yt-dlp's own ERROR lines where it gave some).
DownloadResult download_audio(const DownloadConfig& cfg, const JobProgress& progress = {}, std::stop_token stop = {});

// Lives on its job's thread (see jobs/job_tracker.h); touches no widget.
class DownloadWorker : public QObject {
    Q_OBJECT
public:
    using Config = DownloadConfig;

    // `stop` ends yt-dlp and its ffmpeg when requested.
    explicit DownloadWorker(DownloadConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const stemdesk::DownloadResult& result);
    void error(const QString& message);

private:
    DownloadConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::DownloadResult)
