#pragma once

// stemdesk-cli setup-demucs: the separator set up for stemdesk, as the
// window's "Set Up Demucs…" does it (separator/demucs_setup).

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

class QTextStream;

namespace stemdesk {

// The command's options: --into, --if-missing.
QList<QCommandLineOption> setup_options();

// Runs `arguments` (the program name, then "setup-demucs" among the rest):
//   setup-demucs [--into DIR] [--if-missing]
// Makes Demucs's environment at DIR (stemdesk's own place unless given),
// saying first what it downloads and how much, then its progress.
// --if-missing does nothing (and says where) when stemdesk finds a
// separator already. Exit 0 when Demucs is there at the end, 1 when the
// set-up failed (nothing is left half-made), 2 for a usage error, 128 +
// the signal when interrupted.
int run_setup(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
