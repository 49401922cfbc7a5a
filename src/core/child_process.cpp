#include "core/child_process.h"

#include <QProcess>
#include <QProcessEnvironment>

#include "core/line_splitter.h"
#include "core/tools.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#endif

namespace stemdesk {

namespace {

// How long one wait for output may block before the stop request is checked.
constexpr int POLL_MS = 100;
// How long a stopped child may take to end after SIGTERM before SIGKILL.
constexpr int TERM_GRACE_MS = 2000;

#ifdef Q_OS_LINUX
// A pipe whose write end only this process holds (close-on-exec: no
// program it starts keeps it): when this process ends, however it ends,
// its read end reads the end of the file.
int lifeline_read_end()
{
    static const int read_end = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        return fds[0];  // the write end stays open, unused, until the end
    }();
    return read_end;
}

// In a child between fork and exec, in its own process group `group`:
// forks a keeper that ends the group when this process ends without
// ending it (killed, or crashed), so that the child's own children (the
// separator's ffmpeg) do not go on writing. The keeper leaves when the
// group has ended by itself. Only async-signal-safe calls.
void keep_group_with_us(int lifeline, pid_t group)
{
    if (lifeline < 0 || ::fork() != 0)
        return;  // the child itself goes on to exec
    ::setpgid(0, 0);  // out of the group it ends
    // Nothing of the child's: its output pipes would never read their end.
    if (::dup2(lifeline, 3) != 3)
        ::_exit(0);
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < 4096; ++fd)
            ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 2)
        ::close(null);
    for (;;) {
        struct pollfd watch = {3, POLLIN, 0};
        if (::poll(&watch, 1, 1000) > 0) {  // we are gone: the lifeline ended
            ::kill(-group, SIGTERM);
            const struct timespec grace = {TERM_GRACE_MS / 1000, 0};
            ::nanosleep(&grace, nullptr);
            ::kill(-group, SIGKILL);
            ::_exit(0);
        }
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            ::_exit(0);  // the group ended by itself
    }
}
#endif

void prepare_process_group(QProcess& proc)
{
#ifdef Q_OS_UNIX
#ifdef Q_OS_LINUX
    const int lifeline = lifeline_read_end();
#endif
    // Runs in the child between fork and exec: only async-signal-safe calls.
    proc.setChildProcessModifier([=] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        // Ends the child when the thread that started it (the job's thread)
        // goes away without ending it, e.g. when the program is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        keep_group_with_us(lifeline, ::getpid());
#endif
    });
#else
    Q_UNUSED(proc);
#endif
}

// Ends the child and, on Unix, every process left in its group.
void end_process_tree(QProcess& proc, qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid > 0) {
        ::kill(static_cast<pid_t>(-pid), SIGTERM);
        proc.waitForFinished(TERM_GRACE_MS);
        // Members of the group that outlived the leader or ignored SIGTERM.
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }
#else
    Q_UNUSED(pid);
#endif
    if (proc.state() != QProcess::NotRunning)
        proc.kill();
    proc.waitForFinished(-1);
}

class LineReader {
public:
    LineReader(QProcess& proc, const LineHandler& on_output, const LineHandler& on_error)
        : proc_(proc), on_output_(on_output), on_error_(on_error)
    {
    }

    // Hands over every line completed by the data buffered so far.
    void drain()
    {
        deliver(out_.feed(proc_.readAllStandardOutput()), on_output_);
        if (proc_.processChannelMode() != QProcess::MergedChannels)
            deliver(err_.feed(proc_.readAllStandardError()), on_error_);
    }

    // Hands over the unterminated rests once the output has ended.
    void finish()
    {
        drain();
        deliver(out_.finish(), on_output_);
        deliver(err_.finish(), on_error_);
    }

private:
    static void deliver(const QStringList& lines, const LineHandler& handler)
    {
        if (!handler)
            return;
        for (const QString& line : lines)
            handler(line);
    }

    QProcess& proc_;
    const LineHandler& on_output_;
    const LineHandler& on_error_;
    LineSplitter out_;
    LineSplitter err_;
};

}  // namespace

ChildExit run_child_process(const ChildCommand& command, const LineHandler& on_output, const LineHandler& on_error,
                            std::stop_token stop)
{
    QProcess proc;
    proc.setProgram(command.program);
    proc.setArguments(command.arguments);
    proc.setProcessChannelMode(command.merge_output ? QProcess::MergedChannels : QProcess::SeparateChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    if (!command.working_dir.isEmpty())
        proc.setWorkingDirectory(command.working_dir);
    if (!command.extra_environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = command.extra_environment.cbegin(); it != command.extra_environment.cend(); ++it)
            env.insert(it.key(), it.value());
        proc.setProcessEnvironment(env);
    }
    hide_console_window(proc);
    prepare_process_group(proc);

    if (stop.stop_requested())
        return {ChildExit::Status::Stopped, 0, 0, QString()};
    proc.start();
    if (!proc.waitForStarted(-1))
        return {ChildExit::Status::FailedToStart, 0, 0, proc.errorString()};
    const qint64 pid = proc.processId();

    LineReader reader(proc, on_output, on_error);
    while (proc.state() != QProcess::NotRunning) {
        if (stop.stop_requested()) {
            end_process_tree(proc, pid);
            reader.finish();
            return {ChildExit::Status::Stopped, 0, 0, QString()};
        }
        // waitForReadyRead answers at once when the read channel is closed
        // while the child still runs; the second wait keeps that from spinning.
        if (!proc.waitForReadyRead(POLL_MS) && proc.state() != QProcess::NotRunning)
            proc.waitForFinished(POLL_MS);
        reader.drain();
    }
    reader.finish();

    // On Unix, Qt gives a crashed child's signal as its exit code.
    if (proc.exitStatus() == QProcess::CrashExit)
        return {ChildExit::Status::Crashed, 0, proc.exitCode(), proc.errorString()};
    return {ChildExit::Status::Exited, proc.exitCode(), 0, QString()};
}

}  // namespace stemdesk
