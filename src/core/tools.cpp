/*
 * Finds the outside programs, asks them short questions, runs ffmpeg and records what is
 * available. Programs are looked up through which(), which prefers a file beside the executable to
 * the search path. initialize_capabilities() fills the shared HAS_ flags and DEMUCS_PYTHON once.
 * The ffprobe functions give no value while HAS_FFMPEG is false, so it has to run before them.
 * Failures come back as empty optionals or as a status with a message.
 */
#include "core/tools.h"

#include "core/child_process.h"
#include "core/demucs_lookup.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/task.h"
#include "core/time_text.h"

namespace stemdesk {

QString get_executable_dir()
{
#if defined(Q_OS_WIN)
    std::wstring buf(32768, L'\0');
    // On a path too long for the buffer the call returns the buffer's full size, so only a smaller
    // length means a whole path.
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n > 0 && n < buf.size())
        return QFileInfo(QString::fromWCharArray(buf.data(), static_cast<qsizetype>(n))).absolutePath();
#elif defined(Q_OS_LINUX)
    std::error_code ec;
    // The kernel's link names the running file whatever the working directory or the name it was
    // started by.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty())
        return QFileInfo(QString::fromStdString(exe.string())).absolutePath();
#endif
    // Reached on other systems and when the lookup above fails: the working directory stands in
    // for the program's folder.
    return QDir::current().absolutePath();
}

std::optional<QString> which_in(const QString& name, const QString& beside_dir)
{
    // The ".exe" name serves only the look into `beside_dir`; the search path is asked for the
    // name as given. For "ffmpeg" that means "ffmpeg.exe" beside, then "ffmpeg" on the path.
    const QString exe_name = name.endsWith(QStringLiteral(".exe")) ? name : name + QStringLiteral(".exe");
    if (!beside_dir.isEmpty()) {
        const QString beside = QDir(beside_dir).filePath(exe_name);
        if (QFileInfo(beside).isFile())
            return beside;
    }
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return std::nullopt;
}

std::optional<QString> which(const QString& name)
{
    return which_in(name, get_executable_dir());
}

bool has_demucs_cli()
{
    return which(QStringLiteral("demucs")).has_value();
}

// Must be called before process.start(): the modifier is applied while the process is being
// created. Does nothing outside Windows.
void hide_console_window(QProcess& process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#else
    Q_UNUSED(process);
#endif
}

// Joined without quotes, so an argument with a space in it cannot be told from two.
QString command_text(const QString& program, const QStringList& args)
{
    return (QStringList{program} + args).join(QLatin1Char(' '));
}

namespace {

// Runs ffprobe on `path` with `query` before it, to its end, and gives its
// standard output; no value when ffprobe is unavailable, cannot start or
// fails. Only ever given regular files: ffprobe would wait on a FIFO.
std::optional<QString> run_ffprobe(const QStringList& query, const QString& path)
{
    if (!HAS_FFMPEG || !names_existing_file(path))
        return std::nullopt;
    const auto ffprobe = which(QStringLiteral("ffprobe"));
    if (!ffprobe)
        return std::nullopt;

    QProcess proc;
    // Errors are dropped, so that the output holds answers only, and with the null device as its
    // input ffprobe cannot wait for someone to type.
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.setStandardInputFile(QProcess::nullDevice());
    // An absolute path can never be read as an option or a protocol.
    proc.start(*ffprobe, QStringList{QStringLiteral("-v"), QStringLiteral("error")} + query +
                             QStringList{QFileInfo(path).absoluteFilePath()});
    if (!proc.waitForStarted(-1))
        return std::nullopt;
    // No time limit: the call blocks until ffprobe ends. QProcess collects the output while it
    // waits, so a long answer cannot fill the pipe and stall ffprobe.
    proc.waitForFinished(-1);
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = utf8(proc.readAllStandardOutput());
    // Bytes that are not valid UTF-8 were decoded to this character and are dropped here.
    out.remove(QChar::ReplacementCharacter);
    return out;
}

}  // namespace

// Walks "key=value" lines and settles each stream when the next one begins. "codec_type=audio",
// "sample_rate=44100", "duration=12.5" give has_audio true and duration_s 12.5; with
// "sample_rate=0" has_audio stays false.
AudioProbe parse_audio_probe(const QString& answer)
{
    AudioProbe probe;
    // Each stream's entries follow its codec_type. An audio stream without
    // a sample rate is one nothing can decode: ffprobe finds an "mp3"
    // stream of 0 Hz in any bytes named .mp3.
    bool in_audio = false;
    // Starts true, so only a rate line that is there and is not a positive whole number rules a
    // stream out.
    bool rate_known = true;
    const auto end_stream = [&] {
        // One usable audio stream is enough; a later bad one does not take the answer back.
        probe.has_audio = probe.has_audio || (in_audio && rate_known);
        in_audio = false;
        rate_known = true;
    };
    for (const QString& line : answer.split(QLatin1Char('\n'))) {
        const QString entry = line.trimmed();
        if (entry.startsWith(QLatin1String("codec_type="))) {
            end_stream();
            in_audio = entry == QLatin1String("codec_type=audio");
        } else if (entry.startsWith(QLatin1String("sample_rate="))) {
            bool ok = false;
            // 12 is the length of "sample_rate=". A rate such as "N/A" fails the conversion and
            // counts as unknown.
            rate_known = entry.mid(12).toInt(&ok) > 0 && ok;
        } else if (entry.startsWith(QLatin1String("duration="))) {
            const auto seconds = parse_decimal(entry.mid(9));
            // A duration that is unreadable, infinite, not positive or above the limit is passed
            // over, so duration_s keeps what it had. Of several good ones the last stays.
            if (seconds && std::isfinite(*seconds) && *seconds > 0.0 && *seconds <= MAX_MEDIA_SECONDS)
                probe.duration_s = *seconds;
        }
    }
    // No further codec_type line closes the last stream, so it is settled here; without this a
    // file with a single stream would never have audio.
    end_stream();
    return probe;
}

std::optional<AudioProbe> probe_audio(const QString& path)
{
    // These conditions are tested again in run_ffprobe(). Tested here, they separate "could not
    // ask", which is no value, from "ffprobe failed on the file", which is a probe without audio
    // or duration.
    if (!HAS_FFMPEG || !which(QStringLiteral("ffprobe")) || !names_existing_file(path))
        return std::nullopt;
    // Audio streams only, so that a video's streams cannot say "audio".
    const auto out = run_ffprobe({QStringLiteral("-select_streams"), QStringLiteral("a"),
                                  QStringLiteral("-show_entries"),
                                  QStringLiteral("stream=codec_type,sample_rate:format=duration"),
                                  QStringLiteral("-of"), QStringLiteral("default=nw=1")},
                                 path);
    // A file ffprobe cannot read at all holds no audio either.
    return out ? parse_audio_probe(*out) : AudioProbe{};
}

// Rounds halves up for durations, which are positive: 12.5 gives 13 and 12.4 gives 12.
qint64 whole_seconds(double seconds)
{
    return static_cast<qint64>(std::trunc(seconds + 0.5));
}

// No value has two causes here: the file could not be probed, or it was probed and named no usable
// duration.
std::optional<double> probe_duration_exact(const QString& path)
{
    const auto probe = probe_audio(path);
    return probe ? probe->duration_s : std::nullopt;
}

std::optional<qint64> probe_duration_seconds(const QString& path)
{
    const auto seconds = probe_duration_exact(path);
    if (!seconds)
        return std::nullopt;
    return whole_seconds(*seconds);
}

// No value means that the question could not be asked; a caller must not take it for false.
std::optional<bool> probe_has_audio(const QString& path)
{
    const auto probe = probe_audio(path);
    if (!probe)
        return std::nullopt;
    return probe->has_audio;
}

bool downloader_version_has_sections(const QString& version)
{
    // Not anchored, so the first three numbers joined by dots are found anywhere in the text.
    static const QRegularExpression re(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const auto m = re.match(version);
    if (!m.hasMatch())
        return false;
    const std::array<int, 3> have = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    const std::array<int, 3> need = {DOWNLOAD_RANGE_MIN_VERSION[0], DOWNLOAD_RANGE_MIN_VERSION[1],
                                     DOWNLOAD_RANGE_MIN_VERSION[2]};
    // Arrays compare from the first element on, so the year decides before the month. As numbers,
    // "2023.03.04" and "2023.3.4" are equal.
    return have >= need;
}

std::optional<QByteArray> run_probe(const QString& program, const QStringList& args, const QString& working_dir,
                                    const QHash<QString, QString>& extra_environment)
{
    QProcess proc;
    if (!extra_environment.isEmpty()) {
        // An environment set on the process replaces the inherited one whole, so the additions go
        // on top of a copy of the current one; without it the child would lose PATH and the rest.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extra_environment.cbegin(); it != extra_environment.cend(); ++it)
            env.insert(it.key(), it.value());
        proc.setProcessEnvironment(env);
    }
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.setStandardInputFile(QProcess::nullDevice());
    if (!working_dir.isEmpty())
        proc.setWorkingDirectory(working_dir);
    hide_console_window(proc);
    proc.start(program, args);
    // The limit holds for the start and again for the run, so a call may take about twice as long.
    if (!proc.waitForStarted(PROBE_TIME_LIMIT_MS))
        return std::nullopt;
    if (!proc.waitForFinished(PROBE_TIME_LIMIT_MS)) {
        proc.kill();
        // Gives the killed process up to a second to end, so that it is not still running when
        // `proc` is destroyed.
        proc.waitForFinished(1000);
        return std::nullopt;
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return std::nullopt;
    return proc.readAllStandardOutput();
}

DownloaderProbe detect_downloader()
{
    DownloaderProbe result;
    const auto ytdlp = which(QStringLiteral("yt-dlp"));
    if (!ytdlp)
        return result;
    const auto out = run_probe(*ytdlp, {QStringLiteral("--version")});
    if (!out)
        return result;
    const QString version = QString::fromUtf8(*out).trimmed();
    // Being found is not enough: the downloader counts as present only when it ran, exited with 0
    // and printed something.
    result.present = !version.isEmpty();
    result.sections = result.present && downloader_version_has_sections(version);
    return result;
}

// The work is done once per process, so the first call's `probe_downloader` decides; a later call
// with another value changes nothing. Calls made meanwhile on other threads wait until the first
// has finished.
void initialize_capabilities(bool probe_downloader)
{
    static std::once_flag once;
    std::call_once(once, [probe_downloader] {
        // The two detections run on Tasks side by side, while the calling thread looks for ffmpeg.
        // They hand back results and the calling thread alone writes the flags from them, so those
        // writes need no lock.
        std::optional<Task<DownloaderProbe>> downloader;
        if (probe_downloader)
            downloader.emplace([](std::stop_token) { return detect_downloader(); });
        Task<QString> module([](std::stop_token) { return detect_demucs_python(); });

        // Both programs are needed: ffmpeg to convert and ffprobe to answer the probes.
        HAS_FFMPEG = which(QStringLiteral("ffmpeg")) && which(QStringLiteral("ffprobe"));
        const DownloaderProbe dl = downloader ? downloader->get() : DownloaderProbe{};
        HAS_DOWNLOADER = dl.present;
        HAS_DOWNLOAD_RANGE = dl.present && dl.sections;
        DEMUCS_PYTHON = module.get();
        HAS_DEMUCS_MODULE = !DEMUCS_PYTHON.isEmpty();
        // Must follow the assignment of DEMUCS_PYTHON, which find_separator() is given.
        HAS_DEMUCS = !find_separator(DEMUCS_PYTHON).empty();
        initialize_repair_capabilities();
    });
}

// Only ever raises the flags, by what the program was built with; a flag whose library is not
// built in is left as it was.
void initialize_repair_capabilities()
{
#ifdef STEMDESK_HAVE_SNDFILE
    HAS_DUCK_DEPS = true;
#endif
#ifdef STEMDESK_HAVE_SOXR
    HAS_HQ_RESAMPLER = true;
#endif
}

namespace {

// The most characters kept of one line of ffmpeg's output.
constexpr qsizetype TAIL_LINE_CHARS = 300;

}  // namespace

// `args` is changed for the caller too: its first element is the program's place and is
// overwritten with the path found. An argument that is to reach ffmpeg must therefore not stand
// first. When ffmpeg is not found the list stays as it was.
FfmpegRunResult run_ffmpeg_command(QStringList& args, std::stop_token stop)
{
    const auto ffmpeg = which(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        return {FfmpegRunResult::Status::NotFound, QString(), QString()};
    if (args.isEmpty())
        args.append(*ffmpeg);
    else
        args[0] = *ffmpeg;

    // Only its last lines are kept: on a failure they say why (a full disk,
    // an unreadable input). Its progress lines ("size=...") say nothing.
    // An output that could not be written whole is a failure even where
    // ffmpeg exits with 0, as it does when only its last write or the
    // closing of the file fails (a disk that fills up at the end).
    static const QRegularExpression write_error(
        QStringLiteral("\\AError (?:writing trailer|closing file)|No space left on device|Disk quota exceeded"));
    QStringList tail;
    QString write_failure;
    // Called for the lines of ffmpeg's output. Each is cleaned and cut to length before it is
    // matched, so the error pattern sees the same text that is kept.
    const auto keep = [&](const QString& line) {
        const QString text = clean_progress_text(line).left(TAIL_LINE_CHARS);
        if (text.isEmpty() || text.startsWith(QLatin1String("size=")) || text.startsWith(QLatin1String("frame=")))
            return;
        // Only the first such line is kept, as later ones tend to follow from it.
        if (write_failure.isEmpty() && write_error.match(text).hasMatch())
            write_failure = text;
        tail.append(text);
        // Keeps a sliding window: once the list is over the limit, each new line pushes out the
        // oldest.
        if (tail.size() > FFMPEG_TAIL_LINES)
            tail.removeFirst();
    };
    const ChildExit exit = run_child_process({args.first(), args.mid(1), true, {}, {}}, keep, nullptr, stop);
    FfmpegRunResult result;
    result.said = tail.join(QLatin1Char('\n'));
    // Empty when ffmpeg said nothing, so that a message does not end in a bare heading.
    const QString said = result.said.isEmpty() ? QString() : QStringLiteral("\nffmpeg said:\n") + result.said;
    const QString cmd = printable_text(args.join(QLatin1Char(' ')));
    switch (exit.status) {
    case ChildExit::Status::FailedToStart:
        result.status = FfmpegRunResult::Status::StartFailed;
        result.message = exit.error_text;
        return result;
    case ChildExit::Status::Crashed:
        result.status = FfmpegRunResult::Status::Failed;
        result.message = QStringLiteral("Command '%1' crashed (%2).").arg(cmd, exit.error_text) + said;
        return result;
    // A stop is no failure: it gets its own status and no message.
    case ChildExit::Status::Stopped:
        result.status = FfmpegRunResult::Status::Stopped;
        return result;
    case ChildExit::Status::Exited:
        break;
    }
    // A non-zero exit is reported first; the noted write error matters only when ffmpeg claims
    // success.
    if (exit.exit_code != 0) {
        result.status = FfmpegRunResult::Status::Failed;
        result.message =
            QStringLiteral("Command '%1' returned non-zero exit status %2.").arg(cmd).arg(exit.exit_code) + said;
    } else if (!write_failure.isEmpty()) {
        result.status = FfmpegRunResult::Status::Failed;
        // The line that said so may be older than the last ones.
        if (!result.said.contains(write_failure))
            result.said.prepend(write_failure + QLatin1Char('\n'));
        // Built from result.said and not from `said`, which was put together before the write
        // error was set in front.
        result.message = QStringLiteral("Command '%1' could not write its output whole.").arg(cmd) +
                         QStringLiteral("\nffmpeg said:\n") + result.said;
    }
    return result;
}

}  // namespace stemdesk
