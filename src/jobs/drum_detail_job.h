#pragma once

// Drum details as a job: ffmpeg runs the kinds' filter chains over the drums
// stem into files beside it, several of them in one pass. The window's
// checks (ffmpeg present, drums there, a known kind) come before; the job
// only runs the command.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <stop_token>

#include "core/job_types.h"

namespace stemdesk {

struct DrumDetailConfig {
    QString drums_path;
    QString suffix;        // "kick", "snare", "hihat", "percussion"
    QString filter_chain;  // the kind's ffmpeg audio filter chain
    QString output_path;
};

// Details of one drums stem that are derived together.
using DrumDetailBatch = QList<DrumDetailConfig>;

struct DrumDetailResult {
    QString suffix;
    // The file written; empty when the command failed, was stopped or left
    // no file.
    QString output;
    bool failed = false;  // ffmpeg failed (the notices say how)
    bool stopped = false;
    JobNotices notices;
};

// Derives every detail of `batch` (all of the same drums) in one ffmpeg run
// on the calling thread, the drums decoded once. Each file is written
// beside its place and renamed into it only once ffmpeg has ended well: a
// failure or a stop leaves no file half-written, and files of the same
// names from earlier runs as they were. One result per detail, in order;
// a failure of the run itself is told once, in the first result's notices,
// and marks every result failed. Throws std::invalid_argument for details
// of different drums.
QList<DrumDetailResult> run_drum_details(const DrumDetailBatch& batch, std::stop_token stop = {});

// One detail alone: run_drum_details() of that one.
DrumDetailResult run_drum_detail(const DrumDetailConfig& cfg, std::stop_token stop = {});

// Lives on its job's thread (see jobs/job_tracker.h); touches no widget.
class DrumDetailWorker : public QObject {
    Q_OBJECT
public:
    using Config = DrumDetailBatch;
    explicit DrumDetailWorker(DrumDetailBatch batch, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const QList<stemdesk::DrumDetailResult>& results);
    void error(const QString& message);

private:
    DrumDetailBatch batch_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::DrumDetailResult)
