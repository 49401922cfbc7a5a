#pragma once

// The URL download job: yt-dlp fetches a web page's audio (a time range of
// it, when one is given), converted through ffmpeg, into a working folder
// of the fetch's own, which the result then keeps.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QMetaType>
#include <QVariantMap>

#include <optional>
#include <stop_token>
#include <utility>

#include "core/job_types.h"
#include "session/song_rules.h"

namespace stemdesk {

struct DownloadConfig {
    QString url;  // as typed; only an http or https link is fetched, after "--"
    QString fmt = QStringLiteral("wav");  // "wav" or "mp3"
    bool prefer_bestaudio = true;
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
    // Handed back, so that a fetch that a newer source overtook is known.
    int source_nonce = 0;
};

// What a finished download hands back: the song's audio (the whole, or the
// part of the range, with its place in the song) and the page's title
// (empty when the page has none).
struct DownloadResult {
    SongSource source;
    QString title;
    int source_nonce = 0;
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
// download when `sections` holds and as ffmpeg arguments otherwise, none
// when `whole`.
QStringList ytdlp_arguments(const DownloadConfig& cfg, const QString& base_path, const QString& ffmpeg_dir,
                            bool sections, bool whole = false);

// What went wrong, in a sentence that names the link, from yt-dlp's ERROR
// lines: nothing found (404, 410), access refused (401, 403), no such
// host, no connection, a page yt-dlp cannot take audio from; its own lines
// follow under "yt-dlp said:". An empty text when the lines say none of
// these.
QString explain_download_failure(const QString& link, const QStringList& error_lines);

// Fetches the page's audio on the calling thread into a working folder of
// its own. A range is fetched as a section where yt-dlp can; when that
// gives a partial, empty or unreadable file, the whole audio is fetched and
// the range cut from it with ffmpeg. Reports progress; `stop` ends yt-dlp
// and its ffmpeg. Throws std::runtime_error with the failure's text.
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
    void error(const QString& message, int source_nonce);

private:
    DownloadConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::DownloadResult)
