#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace stemdesk::test {

// True when no process `pid` runs any more (an unreaped zombie counts as gone).
bool process_gone(qint64 pid);

// The process ids written one per line into `path`; empty while it is missing.
QList<qint64> read_pids(const QString& path);

// What a run of the real stemdesk-cli gave.
struct CliResult {
    int exit_code = -1;  // -1: it did not start, crashed or took over two minutes
    QString out;
    QString err;
};

// Runs the built stemdesk-cli with `args` and waits for it.
CliResult run_stemdesk_cli(const QStringList& args);

// Runs `stemdesk-cli COMMAND` on `names`, each a path in `folder`.
CliResult run_stemdesk_cli_on(const QString& command, const QString& folder, const QStringList& names);

}  // namespace stemdesk::test
