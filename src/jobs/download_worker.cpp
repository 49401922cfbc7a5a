#include "jobs/download_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <iterator>

#include "core/child_process.h"
#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/time_text.h"
#include "core/tools.h"
#include "core/job_failure.h"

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
const QString RESULT_TEMPLATE = QStringLiteral("after_move:") + RESULT_MARK +
                                 QStringLiteral("\t%(ext)s\t%(extractor_key)s\t%(title)j\t%(filepath)s");

// yt-dlp's advice to report a problem upstream, at the end of its ERROR lines.
const QRegularExpression& upstream_advice()
{
    static const QRegularExpression re(QStringLiteral(";?\\s*please report this issue on .*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// yt-dlp's "ERROR:" lines, without its advice to report them upstream.
QStringList error_lines(const QStringList& stderr_lines)
{
    QStringList errors;
    for (const QString& line : stderr_lines) {
        if (line.startsWith(QLatin1String("ERROR:")))
            errors.append(QString(line).remove(upstream_advice()).trimmed().left(2000));
    }
    return errors;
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
    QStringList errors = error_lines(stderr_lines);
    if (errors.isEmpty()) {
        std::copy_if(stderr_lines.cbegin(), stderr_lines.cend(), std::back_inserter(errors),
                     [](const QString& line) { return !line.trimmed().isEmpty(); });
        errors = errors.mid(std::max<qsizetype>(0, errors.size() - 5));
        for (QString& line : errors)
            line = line.left(2000);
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
    // Shown and printed on one line: without line breaks, control or
    // layout characters, or invalid UTF-16.
    return value.isString() ? title_text(value.toString()) : QString();
}

// The target format: "mp3" or, for anything else, "wav".
QString target_format(const DownloadConfig& cfg)
{
    return cfg.fmt.toLower() == QLatin1String("mp3") ? QStringLiteral("mp3") : QStringLiteral("wav");
}

// What one run of yt-dlp wrote and said.
struct YtdlpRun {
    ChildExit exit;
    QString file;  // the audio it wrote into the working folder; empty when none
    QString title;
    QString extractor;  // which of yt-dlp's extractors took the link ("Generic": a plain file or page)
    QStringList stderr_lines;
    QStringList leftovers;  // any files it left, for a failed conversion
    QString folder;         // the working folder it wrote into
};

YtdlpRun run_ytdlp(const DownloadConfig& cfg, const QString& ytdlp, const QString& ffmpeg, const QString& base,
                   bool sections, bool whole, const std::function<void(int, const QString&)>& report,
                   std::stop_token stop)
{
    ChildCommand command;
    command.program = ytdlp;
    command.arguments = ytdlp_arguments(cfg, base, QFileInfo(ffmpeg).absolutePath(), sections, whole);
    command.extra_environment = PYTHON_CHILD_ENVIRONMENT;

    YtdlpRun run;
    QStringList written;
    QString result_ext;
    const auto on_output = [&](const QString& line) {
        if (line.startsWith(PROGRESS_MARK + QLatin1Char(' '))) {
            if (const auto r = download_progress(progress_record(line)))
                report(r->percent, r->text);
        } else if (line.startsWith(RESULT_MARK + QLatin1Char('\t'))) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.size() >= 5) {
                if (parts[1] != QLatin1String("NA"))
                    result_ext = parts[1];
                run.extractor = parts[2].left(100);
                run.title = title_from_json(parts[3]);
                written.append(parts.mid(4).join(QLatin1Char('\t')));
            }
        }
    };
    // Its last lines, each cut short: enough to explain a failure (a full
    // disk is said at the end), never a flood of warnings or an endless line
    // kept whole.
    const auto on_error = [&](const QString& line) {
        run.stderr_lines.append(line.left(STDERR_LINE_CHARS));
        if (run.stderr_lines.size() > STDERR_LINES)
            run.stderr_lines.removeFirst();
    };
    run.exit = run_child_process(command, on_output, on_error, stop);

    // Only what this run wrote into its own folder counts.
    const QString folder = QFileInfo(base).absolutePath();
    run.folder = folder;
    const QString canonical_folder = QDir(folder).canonicalPath();
    const auto inside = [&](const QString& path) {
        return names_existing_file(path) && QFileInfo(path).canonicalPath() == canonical_folder;
    };
    QStringList candidates;
    for (const QString& path : written) {
        if (inside(path))
            candidates.append(path);
    }
    if (!result_ext.isEmpty())
        candidates.append(base + QLatin1Char('.') + result_ext);
    for (const QString& ext : {target_format(cfg), QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a"),
                               QStringLiteral("webm"), QStringLiteral("opus")})
        candidates.append(base + QLatin1Char('.') + ext);
    for (const QString& path : candidates) {
        if (inside(path)) {
            run.file = path;
            break;
        }
    }
    const QString base_name = QFileInfo(base).fileName();
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (name.startsWith(base_name))
            run.leftovers.append(QDir(folder).filePath(name));
    }
    return run;
}

// Why a run of yt-dlp failed, as the window and the command line say it.
[[noreturn]] void fail_run(const QString& link, const YtdlpRun& run)
{
    const QString said = failure_text(run.stderr_lines, run.exit);
    // A full disk leaves a file that holds no audio: it is said as such.
    if (says_disk_full(said))
        fail(QStringLiteral("Cannot download %1 into %2: %3.\n%4")
                 .arg(link, QDir::toNativeSeparators(run.folder), FULL_DISK_TEXT, said));
    if (run.exit.status == ChildExit::Status::Exited) {
        if (const QString explained = explain_download_failure(link, run.stderr_lines); !explained.isEmpty())
            fail(explained);
        // A link to a file that holds no audio downloads fine and fails in
        // the conversion; say so rather than quote the converter.
        if (!run.leftovers.isEmpty() && probe_has_audio(run.leftovers.first()) == false)
            fail(QStringLiteral("No audio found at %1.").arg(link));
        static const QRegularExpression converting(QStringLiteral("ffmpeg|ffprobe|postprocessing"),
                                                   QRegularExpression::CaseInsensitiveOption);
        if (converting.match(said).hasMatch())
            fail(QStringLiteral("Could not get audio from %1:\n%2").arg(link, said));
    }
    fail(said);
}

// The file's audio: its exact length, or none when it holds no audio that
// ffprobe can read.
std::optional<double> audio_length(const QString& path)
{
    // One ffprobe answers both.
    const auto probed = path.isEmpty() ? std::nullopt : probe_audio(path);
    if (!probed || !probed->has_audio)
        return std::nullopt;
    return probed->duration_s;
}

// A sectioned download shorter than this much of the range is taken for a
// partial file (a server that cannot send parts of a file gives a few bytes).
constexpr double PARTIAL_SECTION_SLACK_S = 1.0;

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
                            bool sections, bool whole)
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
    if (const auto range = range_seconds(cfg); range && !whole) {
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

QString explain_download_failure(const QString& link, const QStringList& stderr_lines)
{
    const QStringList errors = error_lines(stderr_lines);
    if (errors.isEmpty())
        return QString();
    const QString said = errors.join(QLatin1Char('\n'));
    const QString host = QUrl(link).host();
    static const QRegularExpression http_status(QStringLiteral("HTTP Error (\\d{3})"));
    QString sentence;
    if (const QRegularExpressionMatch m = http_status.match(said); m.hasMatch()) {
        const int status = m.captured(1).toInt();
        if (status == 404 || status == 410)
            sentence = QStringLiteral("Nothing was found at %1: the server answered %2 (not found).").arg(link).arg(status);
        else if (status == 401 || status == 403)
            sentence = QStringLiteral("The server refused to give %1: it answered %2 (forbidden).").arg(link).arg(status);
        else
            sentence = QStringLiteral("The server of %1 answered %2 instead of the page.").arg(link).arg(status);
    } else if (said.contains(QLatin1String("Name or service not known")) ||
               said.contains(QLatin1String("No address associated with hostname")) ||
               said.contains(QLatin1String("nodename nor servname"))) {
        sentence = QStringLiteral("There is no such host as %1 (in %2).").arg(host, link);
    } else if (said.contains(QLatin1String("Temporary failure in name resolution"))) {
        sentence = QStringLiteral("Could not look up %1 (in %2): is this computer online?").arg(host, link);
    } else if (said.contains(QLatin1String("Connection refused"))) {
        sentence = QStringLiteral("Could not connect to %1 (in %2): the connection was refused.").arg(host, link);
    } else if (said.contains(QLatin1String("Unsupported URL"))) {
        sentence = QStringLiteral("%1 is not a page that yt-dlp can take audio from: a page without a song on it, "
                                  "or a site it does not support.")
                       .arg(link);
    } else {
        return QString();
    }
    return sentence + QStringLiteral("\n\nyt-dlp said:\n") + printable_text(said);
}

DownloadResult download_audio(const DownloadConfig& cfg_in, const JobProgress& progress, std::stop_token stop)
{
    const auto report = [&](int pct, const QString& text) {
        if (progress)
            progress(pct, text);
    };
    const auto link = web_link(cfg_in.url);
    if (!link)
        fail(not_a_web_link_text(cfg_in.url));
    DownloadConfig cfg = cfg_in;
    cfg.url = *link;
    if (!HAS_DOWNLOADER)
        fail(NOT_INSTALLED);
    const auto ffmpeg = which(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        fail(QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app."));
    const auto ytdlp = which(QStringLiteral("yt-dlp"));
    if (!ytdlp)
        fail(NOT_INSTALLED);

    // Every fetch downloads into a folder of its own: yt-dlp skips a download
    // whose file it already finds, and would hand back an earlier song; and
    // two windows fetching at once must not meet in one file.
    const WorkFolderPtr work = WorkFolder::make(QStringLiteral("fetch"));
    const auto range = range_seconds(cfg);
    // A section is fetched through the server's range requests. A plain
    // file's server may answer none, and the section then holds the wrong
    // part or a few bytes: such a link is fetched whole and cut here.
    const bool direct_file = AUDIO_EXTS.contains(ext_lower(QUrl(*link).path())) ||
                             VIDEO_EXTS.contains(ext_lower(QUrl(*link).path()));
    const bool sections = range && HAS_DOWNLOAD_RANGE && !direct_file;
    const bool cut_here_only = range && HAS_DOWNLOAD_RANGE && direct_file;
    report(1, QStringLiteral("Starting download\u2026"));
    YtdlpRun run = run_ytdlp(cfg, *ytdlp, *ffmpeg, work->file(QStringLiteral("grabbed_audio")), sections,
                             cut_here_only, report, stop);
    if (run.exit.status == ChildExit::Status::Stopped)
        throw JobStopped();
    const bool ran_ok = run.exit.status == ChildExit::Status::Exited && run.exit.exit_code == 0;
    // A failure that a whole download would meet again ends the fetch now.
    if (!ran_ok && (!sections || !explain_download_failure(*link, run.stderr_lines).isEmpty()))
        fail_run(*link, run);

    const auto nothing_between = [&] {
        fail(QStringLiteral("Nothing of %1 lies between %2 and %3: the audio ends before.")
                 .arg(*link, fmt_hms_from_seconds(range->first), fmt_hms_from_seconds(range->second)));
    };

    SongSource source;
    source.work = work;
    std::optional<double> length = ran_ok ? audio_length(run.file) : std::nullopt;
    const bool section_doubtful =
        sections && (!ran_ok || !length || *length < range->second - range->first - PARTIAL_SECTION_SLACK_S ||
                     run.extractor == QLatin1String("Generic"));
    if (cut_here_only || section_doubtful) {
        // The whole audio is here (or fetched now, when a section came back
        // partial, empty, unreadable or from a plain file's server): the
        // range is cut from it. The song itself may also end inside the
        // range; the whole file tells which.
        YtdlpRun whole = run;
        if (!cut_here_only) {
            report(1, QStringLiteral("Fetching the whole audio to cut the range\u2026"));
            whole = run_ytdlp(cfg, *ytdlp, *ffmpeg, work->file(QStringLiteral("whole_audio")), false, true, report,
                              stop);
            if (whole.exit.status == ChildExit::Status::Stopped)
                throw JobStopped();
            if (whole.exit.status != ChildExit::Status::Exited || whole.exit.exit_code != 0)
                fail_run(*link, whole);
        }
        if (whole.file.isEmpty())
            fail(QStringLiteral("Could not locate the downloaded audio file (is ffmpeg on PATH?)."));
        const auto whole_length = audio_length(whole.file);
        if (!whole_length)
            fail(QStringLiteral("No audio found at %1.").arg(*link));
        if (*whole_length <= range->first)
            nothing_between();
        report(99, QStringLiteral("Cutting the range (ffmpeg)\u2026"));
        const QString fmt = target_format(cfg);
        const QString cut = work->file(QStringLiteral("range_audio.") + fmt);
        QStringList command = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-ss"),
                               seconds_text(range->first), QStringLiteral("-to"),
                               seconds_text(std::min(range->second, *whole_length)), QStringLiteral("-i"),
                               whole.file, QStringLiteral("-vn"), QStringLiteral("-acodec")};
        if (fmt == QLatin1String("mp3"))
            command << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("192k");
        else
            command << QStringLiteral("pcm_s16le");
        command << cut;
        const FfmpegRunResult ran = run_ffmpeg_command(command, stop);
        if (ran.status == FfmpegRunResult::Status::Stopped)
            throw JobStopped();
        if (ran.status == FfmpegRunResult::Status::Failed && says_disk_full(ran.said))
            fail(QStringLiteral("Cannot write %1: %2.\n\n%3")
                     .arg(QDir::toNativeSeparators(cut), FULL_DISK_TEXT, ran.message));
        if (!ran.ok())
            fail(QStringLiteral("Could not cut %1\u2013%2 out of the audio of %3: %4")
                     .arg(fmt_hms_from_seconds(range->first), fmt_hms_from_seconds(range->second), *link,
                          ran.message));
        QFile::remove(whole.file);
        if (run.file != whole.file && !run.file.isEmpty())
            QFile::remove(run.file);
        run.file = cut;
        if (run.title.isEmpty())
            run.title = whole.title;
        length = audio_length(cut);
    } else if (run.file.isEmpty()) {
        fail(QStringLiteral("Could not locate the downloaded audio file (is ffmpeg on PATH?)."));
    }
    if (!length) {
        // A file without audio: a link to something else, or (yt-dlp
        // answers a range beyond the end with an empty file) a range past
        // the end.
        if (range)
            nothing_between();
        fail(QStringLiteral("No audio found at %1.").arg(*link));
    }

    source.path = QDir::cleanPath(run.file);
    source.name = song_name_from_link(run.title, *link);
    source.shown_name = run.title.isEmpty() ? *link : run.title;
    source.link = *link;
    source.duration_s = length;
    if (range) {
        source.offset_s = range->first;
        source.partial = true;
    }
    report(100, QStringLiteral("Done"));
    return {source, run.title, cfg.source_nonce};
}

void DownloadWorker::run()
{
    DownloadResult result;
    try {
        result = download_audio(cfg_, [this](int pct, const QString& text) { Q_EMIT progress(pct, text); }, stop_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()), cfg_.source_nonce);
        return;
    } catch (...) {
        Q_EMIT error(QStringLiteral("The download failed for an unknown reason."), cfg_.source_nonce);
        return;
    }
    Q_EMIT finished(result);
}

}  // namespace stemdesk
