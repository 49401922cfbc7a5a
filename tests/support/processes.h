#pragma once

#include <QList>
#include <QString>

namespace stemdesk::test {

// True when no process `pid` runs any more (an unreaped zombie counts as gone).
bool process_gone(qint64 pid);

// The process ids written one per line into `path`; empty while it is missing.
QList<qint64> read_pids(const QString& path);

}  // namespace stemdesk::test
