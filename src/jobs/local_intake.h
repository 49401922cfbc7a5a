#pragma once

// Local media intake as a job: a local audio or video file checked, its
// audio extracted from a video and converted with ffmpeg when asked, each
// step a child process that a stop request ends, writing into a working
// folder of the load's own. The whole song is taken in: the range is what
// a separation keeps of it. The window runs it on a job thread; the command
// line calls run_local_intake() directly.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>
#include <stop_token>

#include "core/job_types.h"
#include "session/song_rules.h"

namespace stemdesk {

struct LocalIntakeConfig {
    QString path;
    // Convert the result to `fmt` ("wav" or "mp3") in any case.
    bool force_convert = false;
    QString fmt = QStringLiteral("wav");
    // Handed back in the result, so that a load that was superseded can be
    // told from the current one.
    int ticket = 0;
};

struct LocalIntakeResult {
    // The new source; empty when the load ended early (the notices say why)
    // or was stopped. Its name is the chosen file's name without extension.
    SongSource source;
    bool stopped = false;
    int ticket = 0;
    // The load's messages in the order they arose: refusals that end it,
    // ffmpeg's failures and the fallbacks that follow them.
    JobNotices notices;
};

// Runs the whole intake on the calling thread. Progress texts: "Loading
// local media…" (5), then "Extracting audio (ffmpeg)…", "Converting to WAV
// (ffmpeg)…" as the steps start. Never throws for a failure of the file or
// of ffmpeg: those become notices.
LocalIntakeResult run_local_intake(const LocalIntakeConfig& cfg, const JobProgress& progress = {},
                                   std::stop_token stop = {});

// Lives on its job's thread (see jobs/job_tracker.h); touches no widget.
class LocalIntakeWorker : public QObject {
    Q_OBJECT
public:
    using Config = LocalIntakeConfig;
    explicit LocalIntakeWorker(LocalIntakeConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const stemdesk::LocalIntakeResult& result);
    void error(const QString& message);

private:
    LocalIntakeConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::LocalIntakeResult)
