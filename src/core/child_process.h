#pragma once

// Running one long child process from a job's thread: its output is handed
// over line by line as it arrives, and a stop request ends the child together
// with the processes it started itself (yt-dlp's ffmpeg, Demucs' workers).

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

namespace stemdesk {

struct ChildCommand {
    QString program;
    QStringList arguments;
    // Standard error goes into the same pipe as standard output.
    bool merge_output = false;
    // Variables set for the child on top of this process's environment.
    QHash<QString, QString> extra_environment;
    // Where the child runs; empty: this process's current folder.
    QString working_dir;
};

// For Python programs (yt-dlp, Demucs) on a pipe: lines as they come instead
// of block-buffered, and text (file paths included) in UTF-8 whatever the locale.
inline const QHash<QString, QString> PYTHON_CHILD_ENVIRONMENT = {
    {QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1")},
    {QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8")}};

// How a run ended.
struct ChildExit {
    enum class Status {
        Exited,         // ended by itself; see exit_code
        FailedToStart,  // see error_text
        Crashed,        // killed by a signal it did not ask for; see error_text
        Stopped,        // ended on a stop request
    };
    Status status = Status::Exited;
    int exit_code = 0;
    int signal = 0;      // the signal that ended it (Crashed), where the system tells
    QString error_text;  // the system's text for FailedToStart and Crashed
};

using LineHandler = std::function<void(const QString& line)>;

// Runs `command` to its end on the calling thread. Each line of the child's
// standard output goes to `on_output` and each line of its standard error to
// `on_error` (unless merged), in order, as soon as it is complete; lines end
// at "\r", "\n" or "\r\n" and are decoded as UTF-8 with replacement. A null
// handler drops its lines.
//
// `stop` may be requested from any thread. The child then gets SIGTERM, and
// SIGKILL if it has not ended after a short grace period; on Unix it runs in
// a process group of its own, and the signals go to the whole group. On
// Linux the child is also ended if this process dies.
//
// Not thread-affine beyond the call: the QProcess lives and dies inside it.
ChildExit run_child_process(const ChildCommand& command, const LineHandler& on_output,
                            const LineHandler& on_error, std::stop_token stop);

}  // namespace stemdesk
