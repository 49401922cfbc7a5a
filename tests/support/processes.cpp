/*
 * Runs the stemdesk-cli binary to its end for a test and tells whether processes are still there.
 * Ids that a program noted in a file come from read_pids() and can be handed one by one to
 * process_gone().
 */
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>

namespace stemdesk::test {

bool process_gone(qint64 pid)
{
    if (pid <= 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // "pid (name) S ...": the state follows the last ")".
        const QByteArray line = stat.readAll();
        const qsizetype paren = line.lastIndexOf(')');
        // A name may itself hold ")", as in "42 (a) b) Z 1", hence the last one; the state stands
        // two characters after it.
        return paren >= 0 && line.size() > paren + 2 && line.at(paren + 2) == 'Z';
    }
    // Signal 0 delivers nothing and only checks the id. A failure other than ESRCH, such as EPERM,
    // means that the process exists.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

QList<qint64> read_pids(const QString& path)
{
    QFile f(path);
    QList<qint64> pids;
    if (!f.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray& line : f.readAll().split('\n')) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        // Drops what is not a number, such as the empty piece after the last newline.
        if (ok)
            pids.append(pid);
    }
    return pids;
}

CliResult run_stemdesk_cli_on(const QString& command, const QString& folder, const QStringList& names)
{
    QStringList args{command};
    for (const QString& name : names)
        args.append(QDir(folder).filePath(name));
    return run_stemdesk_cli(args);
}

CliResult run_stemdesk_cli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(STEMDESK_CLI_PATH), args);
    CliResult r;
    // Here `r` still has exit code -1 and empty texts, so output of a crashed run is not passed
    // on.
    if (!p.waitForStarted() || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exit_code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace stemdesk::test
