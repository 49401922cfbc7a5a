// stemdesk-cli: separation and the kick-ducking repair from a shell, without
// a window.

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "cli/cli.h"
#include "core/work_folder.h"
#include "core/tools.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("stemdesk-cli"));
    stemdesk::initialize_repair_capabilities();
    // What an earlier run that was killed left in the temporary folder.
    stemdesk::remove_stale_work_folders();
    QTextStream out(stdout);
    QTextStream err(stderr);
    return stemdesk::run_cli(QCoreApplication::arguments(), out, err);
}
