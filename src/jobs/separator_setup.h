#pragma once

// The separator's set-up as a job of the window's ("Set Up Demucs…"): the
// steps the separator's backend takes (Separator::set_up), on a thread of
// their own.

#include <QObject>
#include <QString>

#include <stop_token>

#include "separator/separator.h"

namespace stemdesk {

struct SeparatorSetupConfig {
    // Where the separator is set up: Separator::set_up_place() for users.
    QString place;
};

// Lives on its job's thread (jobs/job_tracker.h); touches no widget.
class SeparatorSetupWorker : public QObject {
    Q_OBJECT
public:
    using Config = SeparatorSetupConfig;
    SeparatorSetupWorker(SeparatorSetupConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const stemdesk::SeparatorSetUp& result);
    void error(const QString& message);

private:
    SeparatorSetupConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::SeparatorSetUp)
