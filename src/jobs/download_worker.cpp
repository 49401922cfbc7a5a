#include "jobs/download_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "core/child_process.h"
#include "core/file_copy.h"
#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/time_text.h"
#include "core/tools.h"
#include "jobs/job_failure.h"

namespace stemdesk {

namespace {

const QString NOT_INSTALLED = QStringLiteral("yt-dlp is not installed.");

// The last lines of yt-dlp's standard error kept for a failure's text, and
// the most characters kept of each.
constexpr qsizetype STDERR_LINES = 100;
constexpr qsizetype STDERR_LINE_CHARS = 2000;

// yt-dlp writes one progress record per line (--newline) in this form, and
// after moving the final file one result line; both on standard output.
const QString PROGRESS_MARK = QStringLiteral("stemdesk-progress");
const QString RESULT_MARK = QStringLiteral("stemdesk-result");
const QString PROGRESS_TEMPLATE =
    QStringLiteral("download:") + PROGRESS_MARK +
    QStringLiteral(" %(progress.status)s %(progress.downloaded_bytes)s %(progress.total_bytes)s"
                   " %(progress.total_bytes_estimate)s");
// The title as JSON ("j"): one line whatever the page's title holds.
const QString RESULT_TEMPLATE =
    QStringLiteral("after_move:") + RESULT_MARK + QStringLiteral("\t%(ext)s\t%(title)j\t%(filepath)s");

// yt-dlp's advice to report a problem upstream, at the end of its ERROR lines.
const QRegularExpression& upstream_advice()
{
    static const QRegularExpression re(QStringLiteral(";?\\s*please report this issue on .*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// yt-dlp's own failure text: its "ERROR:" lines, else whatever it said last.
QString failure_text(const QStringList& stderr_lines, const ChildExit& exit)
{
    switch (exit.status) {
    case ChildExit::Status::FailedToStart:
        return QStringLiteral("Could not start yt-dlp: %1").arg(exit.error_text);
    case ChildExit::Status::Crashed:
        return QStringLiteral("yt-dlp crashed: %1").arg(exit.error_text);
    case ChildExit::Status::Stopped:
        return QStringLiteral("The download was stopped.");
    case ChildExit::Status::Exited:
        break;
    }
    QStringList errors;
    for (const QString& line : stderr_lines) {
        if (line.startsWith(QLatin1String("ERROR:")))
            errors.append(QString(line).remove(upstream_advice()).trimmed());
    }
    if (errors.isEmpty()) {
        std::copy_if(stderr_lines.cbegin(), stderr_lines.cend(), std::back_inserter(errors),
                     [](const QString& line) { return !line.trimmed().isEmpty(); });
        errors = errors.mid(std::max<qsizetype>(0, errors.size() - 5));
    }
    if (errors.isEmpty())
        return QStringLiteral("yt-dlp exited with code %1.").arg(exit.exit_code);
    return printable_text(errors.join(QLatin1Char('\n')));
}

// The page title from the result line's JSON text; empty when it has none.
QString title_from_json(const QString& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + json.toUtf8() + QByteArray("]"));
    const QJsonValue value = doc.array().at(0);
    // Shown and printed: without control characters or invalid UTF-16.
    return value.isString() ? printable_text(value.toString().trimmed()) : QString();
}

// Moves a finished download over the working copy `target`, replacing it.
void move_into_place(const QString& from, const QString& target)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (!ec)
        return;
    // Another file system: copy beside the target, then rename over it.
    const QString failure = copy_file_preserving(from, target);
    if (!failure.isEmpty())
        fail(QStringLiteral("Cannot keep the downloaded audio as %1: %2").arg(target, failure));
}

// The target format: "mp3" or, for anything else, "wav".
QString target_format(const DownloadConfig& cfg)
{
    return cfg.fmt.toLower() == QLatin1String("mp3") ? QStringLiteral("mp3") : QStringLiteral("wav");
}

}  // namespace

QVariantMap progress_record(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(' '));
    static const char* const names[] = {"status", "downloaded_bytes", "total_bytes", "total_bytes_estimate"};
    QVariantMap record;
    for (qsizetype i = 1; i < fields.size() && i <= 4; ++i) {
        if (fields[i] != QLatin1String("NA"))
            record.insert(QString::fromLatin1(names[i - 1]), fields[i]);
    }
    return record;
}

DownloadWorker::DownloadWorker(DownloadConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

std::optional<std::pair<double, double>> range_seconds(const DownloadConfig& cfg)
{
    if (!cfg.start_ms || !cfg.end_ms)
        return std::nullopt;
    const double start = *ms_to_seconds(cfg.start_ms);
    const double end = *ms_to_seconds(cfg.end_ms);
    if (!(end > start))
        return std::nullopt;
    return std::pair{start, end};
}

std::optional<ProgressReport> download_progress(const QVariantMap& record)
{
    const QString status = record.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("downloading")) {
        const double downloaded = to_number(record.value(QStringLiteral("downloaded_bytes")), 0.0);
        const QVariant total_bytes = record.value(QStringLiteral("total_bytes"));
        const QVariant total_value = to_number(total_bytes, 0.0) != 0.0
                                         ? total_bytes
                                         : record.value(QStringLiteral("total_bytes_estimate"), 1);
        const double total = std::max(1.0, to_number(total_value, 1.0));
        const double pct = 100.0 * downloaded / total;
        if (!std::isfinite(pct))
            return std::nullopt;  // a count of "1e999" bytes says nothing about the progress
        return ProgressReport{static_cast<int>(std::clamp(pct, 1.0, 99.0)), QStringLiteral("Downloading\u2026")};
    }
    if (status == QLatin1String("finished"))
        return ProgressReport{99, QStringLiteral("Converting (ffmpeg)\u2026")};
    return std::nullopt;
}

QStringList ytdlp_arguments(const DownloadConfig& cfg, const QString& base_path, const QString& ffmpeg_dir,
                            bool sections)
{
    const QString fmt = target_format(cfg);
    QStringList args = {
        // The settings are fixed here; a user's yt-dlp configuration must not
        // change where the file goes or turn off certificate checks.
        QStringLiteral("--ignore-config"),
        QStringLiteral("-f"), cfg.prefer_bestaudio ? QStringLiteral("bestaudio/best") : QStringLiteral("best"),
        // "%" starts a field in yt-dlp's output template; the folder may hold one.
        QStringLiteral("-o"), QString(base_path).replace(QLatin1Char('%'), QStringLiteral("%%")) + QStringLiteral(".%(ext)s"),
        QStringLiteral("--no-playlist"),
        QStringLiteral("--abort-on-error"),
        QStringLiteral("--retries"), QStringLiteral("3"),
        QStringLiteral("--quiet"), QStringLiteral("--no-warnings"),
        QStringLiteral("--progress"), QStringLiteral("--newline"),
        QStringLiteral("--progress-template"), PROGRESS_TEMPLATE,
        // --print alone would only simulate the download.
        QStringLiteral("--print"), RESULT_TEMPLATE, QStringLiteral("--no-simulate"),
        QStringLiteral("-x"), QStringLiteral("--audio-format"), fmt,
    };
    if (fmt == QLatin1String("mp3"))
        args << QStringLiteral("--audio-quality") << QStringLiteral("192");
    args << QStringLiteral("--ffmpeg-location") << ffmpeg_dir;
    if (const auto range = range_seconds(cfg)) {
        const QString start = seconds_text(range->first);
        const QString end = seconds_text(range->second);
        if (sections)
            args << QStringLiteral("--download-sections") << QStringLiteral("*%1-%2").arg(start, end)
                 << QStringLiteral("--force-keyframes-at-cuts");
        else
            args << QStringLiteral("--postprocessor-args")
                 << QStringLiteral("ExtractAudio:-ss %1 -to %2").arg(start, end);
    }
    // Whatever the URL field holds is a URL, never an option.
    args << QStringLiteral("--") << cfg.url;
    return args;
}

DownloadResult download_audio(const DownloadConfig& cfg, const JobProgress& progress, std::stop_token stop)
{
    const auto report = [&](int pct, const QString& text) {
        if (progress)
            progress(pct, text);
    };
    if (!HAS_DOWNLOADER)
        fail(NOT_INSTALLED);
    const auto ffmpeg = which(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        fail(QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app."));
    const auto ytdlp = which(QStringLiteral("yt-dlp"));
    if (!ytdlp)
        fail(NOT_INSTALLED);

    // Every fetch downloads into a folder of its own: yt-dlp skips a download
    // whose file it already finds, and would hand back an earlier song.
    QTemporaryDir fresh(working_folder_template(QStringLiteral("fetch")));
    if (!fresh.isValid())
        fail(QStringLiteral("Cannot make a folder for the download: %1").arg(fresh.errorString()));
    const QString base = QDir(fresh.path()).filePath(QStringLiteral("grabbed_audio"));
    ChildCommand command;
    command.program = *ytdlp;
    command.arguments = ytdlp_arguments(cfg, base, QFileInfo(*ffmpeg).absolutePath(), HAS_DOWNLOAD_RANGE);
    command.extra_environment = PYTHON_CHILD_ENVIRONMENT;

    report(1, QStringLiteral("Starting download\u2026"));
    QStringList written;
    QString result_ext;
    QString title;
    QStringList stderr_lines;
    const auto on_output = [&](const QString& line) {
        if (line.startsWith(PROGRESS_MARK + QLatin1Char(' '))) {
            if (const auto r = download_progress(progress_record(line)))
                report(r->percent, r->text);
        } else if (line.startsWith(RESULT_MARK + QLatin1Char('\t'))) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.size() >= 4) {
                if (parts[1] != QLatin1String("NA"))
                    result_ext = parts[1];
                title = title_from_json(parts[2]);
                written.append(parts.mid(3).join(QLatin1Char('\t')));
            }
        }
    };
    // Its last lines, each cut short: its messages can be endless.
    const auto on_error = [&](const QString& line) {
        stderr_lines.append(line.left(STDERR_LINE_CHARS));
        if (stderr_lines.size() > STDERR_LINES)
            stderr_lines.removeFirst();
    };
    const ChildExit exit = run_child_process(command, on_output, on_error, stop);

    // Only what this download wrote into its own folder counts.
    const QString fresh_dir = QDir(fresh.path()).canonicalPath();
    const auto inside_fresh = [&](const QString& path) {
        return names_existing_file(path) && QFileInfo(path).canonicalPath() == fresh_dir;
    };
    QStringList candidates;
    for (const QString& path : written) {
        if (inside_fresh(path))
            candidates.append(path);
    }
    if (!result_ext.isEmpty())
        candidates.append(base + QLatin1Char('.') + result_ext);
    for (const QString& ext : {target_format(cfg), QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a"),
                               QStringLiteral("webm"), QStringLiteral("opus")})
        candidates.append(base + QLatin1Char('.') + ext);
    QString found;
    for (const QString& path : candidates) {
        if (inside_fresh(path)) {
            found = path;
            break;
        }
    }

    // A file without audio: a link to something else, or (yt-dlp answers a
    // range beyond the end with an empty file) a range past the end.
    const auto no_audio = [&] {
        if (const auto range = range_seconds(cfg))
            fail(QStringLiteral("Nothing of %1 lies between %2 and %3: the audio ends before.")
                     .arg(cfg.url, fmt_hms_from_seconds(range->first), fmt_hms_from_seconds(range->second)));
        fail(QStringLiteral("No audio found at %1.").arg(cfg.url));
    };
    if (exit.status == ChildExit::Status::Stopped)
        throw JobStopped();
    if (exit.status != ChildExit::Status::Exited || exit.exit_code != 0) {
        const QString said = failure_text(stderr_lines, exit);
        // A full disk leaves a file that holds no audio: it is said as such.
        if (says_disk_full(said))
            fail(QStringLiteral("Cannot download %1 into %2: %3.\n%4")
                     .arg(cfg.url, QDir::toNativeSeparators(fresh.path()), FULL_DISK_TEXT, said));
        // A link to a page or file that holds no audio downloads fine and
        // fails in the conversion; say so rather than quote the converter.
        const QStringList leftovers = QDir(fresh.path()).entryList(QDir::Files);
        if (exit.status == ChildExit::Status::Exited && !leftovers.isEmpty() &&
            probe_has_audio(QDir(fresh.path()).filePath(leftovers.first())) == false)
            no_audio();
        static const QRegularExpression converting(QStringLiteral("ffmpeg|ffprobe|postprocessing"),
                                                   QRegularExpression::CaseInsensitiveOption);
        if (exit.status == ChildExit::Status::Exited && converting.match(said).hasMatch())
            fail(QStringLiteral("Could not get audio from %1:\n%2").arg(cfg.url, said));
        fail(said);
    }
    if (found.isEmpty())
        fail(QStringLiteral("Could not locate the downloaded audio file (is ffmpeg on PATH?)."));
    if (const auto has_audio = probe_has_audio(found); has_audio && (!*has_audio || !probe_duration_exact(found)))
        no_audio();

    // The working copy keeps its fixed name, replacing the previous fetch's.
    const QString target = temp_path(QStringLiteral("grabbed_audio"), ext_lower(found).mid(1));
    move_into_place(found, target);
    DownloadResult result{QDir::cleanPath(target), title, std::nullopt};
    if (const auto duration = probe_duration_seconds(result.path); duration && *duration != 0)
        result.duration_s = duration;
    report(100, QStringLiteral("Done"));
    return result;
}

void DownloadWorker::run()
{
    DownloadResult result;
    try {
        result = download_audio(cfg_, [this](int pct, const QString& text) { Q_EMIT progress(pct, text); }, stop_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        Q_EMIT error(QStringLiteral("The download failed for an unknown reason."));
        return;
    }
    Q_EMIT finished(result);
}

}  // namespace stemdesk
