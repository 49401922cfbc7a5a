#pragma once

// The ducking repair as a background job (see jobs/job_tracker.h): the same
// routine as the command-line repair, run on the job's thread.

#include <QObject>
#include <QString>

#include <stop_token>

#include "session/stem_map.h"
#include "repair/ducking_repair.h"

namespace stemdesk {

// Lives on its job's thread; touches no widget.
class DuckingFixWorker : public QObject {
    Q_OBJECT
public:
    using Config = DuckingFixConfig;

    // A stop is honoured at the next progress step; the repair has no child
    // process to end.
    explicit DuckingFixWorker(DuckingFixConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    // A remark on a repair that goes on, e.g. "vocals: 25 non-finite
    // samples treated as silence"; sent before the 100 percent progress.
    void notice(const QString& text);
    void finished(const stemdesk::StemMap& repaired_paths);
    void error(const QString& message);

private:
    DuckingFixConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk
