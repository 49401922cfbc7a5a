#pragma once

// External programs and optional facilities: where they are, whether they
// are there (the capability flags), the ffprobe duration query and the
// ffmpeg runner used by local intake and the drum details.

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <stop_token>

class QProcess;

namespace stemdesk {

// Capability flags. Written once by initialize_capabilities() before the
// first window exists and only read afterwards (tests may set them).
inline bool HAS_FFMPEG = false;
inline bool HAS_DOWNLOADER = false;
inline bool HAS_DOWNLOAD_RANGE = false;
inline bool HAS_DEMUCS_MODULE = false;
// Also set when "Set Up Demucs…" has made the separator, from the window's
// thread while jobs may read it: atomic.
inline std::atomic<bool> HAS_DEMUCS = false;
inline bool HAS_DUCK_DEPS = false;
inline bool HAS_HQ_RESAMPLER = false;
// The Python interpreter that reported a loadable demucs module; the module
// form of the separator's command line is this program with "-m demucs".
inline QString DEMUCS_PYTHON;

// The oldest yt-dlp that downloads time sections (--download-sections).
inline constexpr int DOWNLOAD_RANGE_MIN_VERSION[3] = {2022, 6, 22};

// Folder of the running executable; the current directory when unknown.
QString get_executable_dir();

// NAME.exe beside the executable (on every platform), then NAME on PATH.
std::optional<QString> which(const QString& name);
// The same lookup with an explicit "beside" folder.
std::optional<QString> which_in(const QString& name, const QString& beside_dir);

bool has_demucs_cli();

// What one ffprobe query tells of a media file.
struct AudioProbe {
    // Whether it holds an audio stream with a sample rate (a file ffprobe
    // cannot read has none, nor one of bytes that only look like a stream).
    bool has_audio = false;
    // Its duration in seconds, when ffprobe gives a positive finite number.
    std::optional<double> duration_s;
};

// Asks ffprobe once for both; no value when ffmpeg is not available or
// the file is missing.
std::optional<AudioProbe> probe_audio(const QString& path);

// Reads ffprobe's answer to probe_audio()'s query ("key=value" lines).
AudioProbe parse_audio_probe(const QString& answer);

// A duration in whole seconds, halves rounding up.
qint64 whole_seconds(double seconds);
// The longest duration taken from ffprobe, in seconds (some 30 years): a
// damaged file may claim anything, and a duration in milliseconds must
// still fit every integer it is put in.
inline constexpr double MAX_MEDIA_SECONDS = 1e9;

// Duration in whole seconds (halves round up); no value when ffmpeg is not
// available, the file is missing or ffprobe gives no positive number up to
// MAX_MEDIA_SECONDS.
std::optional<qint64> probe_duration_seconds(const QString& path);
// The same duration unrounded, in seconds.
std::optional<double> probe_duration_exact(const QString& path);

// Whether ffprobe finds an audio stream in `path` (a file it cannot read
// has none); no value when ffprobe is not available.
std::optional<bool> probe_has_audio(const QString& path);

// Whether "2023.03.04" (yt-dlp's --version answer) is new enough for sections.
bool downloader_version_has_sections(const QString& version);

// What the downloader probe found: yt-dlp answers --version, and whether that
// version downloads time sections.
struct DownloaderProbe {
    bool present = false;
    bool sections = false;
};
DownloaderProbe detect_downloader();

// yt-dlp, a Python program, takes a second to start on a quiet machine and
// several on a busy one; a probe that gives up early calls a tool missing.
inline constexpr int PROBE_TIME_LIMIT_MS = 15000;

// Runs a probe command to its end within PROBE_TIME_LIMIT_MS, in
// `working_dir` when given and with `extra_environment` on top of this
// process's; its standard output when it exited with 0.
std::optional<QByteArray> run_probe(const QString& program, const QStringList& args,
                                    const QString& working_dir = QString(),
                                    const QHash<QString, QString>& extra_environment = {});

// Computes the flags once, probing yt-dlp and Python concurrently, each with
// a time limit. Later calls return at once. Without `probe_downloader`
// (the command line when no source is a link) yt-dlp is not started, which
// saves the half second its start takes, and the downloader's flags stay
// false.
void initialize_capabilities(bool probe_downloader = true);

// Sets only HAS_DUCK_DEPS and HAS_HQ_RESAMPLER, which depend on the build
// alone (libsndfile, libsoxr); for the command-line repair, which needs no
// external program probes. initialize_capabilities() does this too.
void initialize_repair_capabilities();

// Outcome of one ffmpeg command line run to its end.
struct FfmpegRunResult {
    enum class Status { Ok, NotFound, StartFailed, Failed, Stopped };
    Status status = Status::Ok;
    // For StartFailed and Failed; for Failed it ends with ffmpeg's own last
    // lines ("ffmpeg said: ...").
    QString message;
    // ffmpeg's last lines of output but its progress, printable (at most
    // FFMPEG_TAIL_LINES): on a failure, usually its reason.
    QString said;
    bool ok() const { return status == Status::Ok; }
};

inline constexpr qsizetype FFMPEG_TAIL_LINES = 6;

// Replaces args[0] by the ffmpeg found by which() (the caller's list
// changes), runs it, keeping only the last lines of its output, and waits
// for its end or for `stop`, which ends it together with the processes it
// started. A run that says its output could not be written whole ("Error
// writing trailer", "Error closing file", a full disk) has Failed, also
// when ffmpeg exits with 0, as it then does.
FfmpegRunResult run_ffmpeg_command(QStringList& args, std::stop_token stop = {});

// On Windows: start the child with its console window hidden. Elsewhere a no-op.
void hide_console_window(QProcess& process);

// Text for a command line in messages: arguments joined by single blanks.
QString command_text(const QString& program, const QStringList& args);

}  // namespace stemdesk
