#pragma once

// One drum detail as a job: ffmpeg runs the kind's filter chain over the
// drums stem into a file beside it. The window's checks (ffmpeg present,
// drums there, a known kind) come before; the job only runs the command.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <stop_token>

#include "jobs/job_types.h"

namespace stemdesk {

struct DrumDetailConfig {
    QString drums_path;
    QString suffix;        // "kick", "snare", "hihat", "percussion"
    QString filter_chain;  // the kind's ffmpeg audio filter chain
    QString output_path;
};

struct DrumDetailResult {
    QString suffix;
    // The file written; empty when the command failed, was stopped or left
    // no file.
    QString output;
    bool failed = false;  // ffmpeg failed (the notices say how)
    bool stopped = false;
    JobNotices notices;
};

// Runs the command on the calling thread. ffmpeg writes into a partial
// file beside the output (drum_detail_partial_path()) that this run makes
// anew, removing one that an earlier run left, and that is renamed over the
// output when complete. A full disk is named in the notice with the file.
DrumDetailResult run_drum_detail(const DrumDetailConfig& cfg, std::stop_token stop = {});

// Lives on its job's thread (see jobs/job_tracker.h); touches no widget.
class DrumDetailWorker : public QObject {
    Q_OBJECT
public:
    using Config = DrumDetailConfig;
    explicit DrumDetailWorker(DrumDetailConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const stemdesk::DrumDetailResult& result);
    void error(const QString& message);

private:
    DrumDetailConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::DrumDetailResult)
