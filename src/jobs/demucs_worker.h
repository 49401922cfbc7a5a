#pragma once

// The separation job: Demucs runs as a child process and writes the stems
// below an output root; the job collects them into a StemMap.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "preview/stem_map.h"

namespace stemdesk {

struct DemucsConfig {
    QString input_path;
    QString model = QStringLiteral("htdemucs");
    // Output root; "demucs_out" in the system temporary folder when unset.
    std::optional<QString> out_dir;
    // The dialog's source counter when the job started; handed back with
    // the result so that a result for an earlier source can be dropped.
    int source_nonce = 0;
};

// The separator's command line: the program and its arguments.
struct DemucsCommand {
    QString program;
    QStringList arguments;
};

// Lives on its job's thread (see jobs/job_runner.h); touches no widget.
class DemucsWorker : public QObject {
    Q_OBJECT
public:
    using Config = DemucsConfig;

    explicit DemucsWorker(DemucsConfig config, QObject* parent = nullptr);

    DemucsConfig cfg;
    std::stop_token stop_token;

    // The stem files below `out_root`: only in the model folder when it
    // exists, else anywhere; walked top-down unsorted, the first file of a
    // key (its lower-cased base name) wins.
    StemMap _find_stems(const QString& out_root) const;

    // "demucs" (the bare name, found on PATH when the child starts) when a
    // demucs command is found, otherwise DEMUCS_PYTHON with "-m demucs".
    DemucsCommand command_line(const QString& out_root) const;

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const stemdesk::StemMap& stems, int source_nonce);
    void error(const QString& message, int source_nonce);

private:
    // The stems, or throws std::runtime_error with the failure's text.
    StemMap separate();
};

}  // namespace stemdesk
