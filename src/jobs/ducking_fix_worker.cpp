/*
 * Runs the ducking repair on the calling thread and passes its callbacks on as signals. The stop
 * token goes into the repair's config and is also checked at each progress call.
 */
#include "jobs/ducking_fix_worker.h"

#include "audio/stem_source.h"

#include <exception>
#include <utility>

namespace stemdesk {

DuckingFixWorker::DuckingFixWorker(DuckingFixConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
    cfg_.stop = stop_;
}

void DuckingFixWorker::run()
{
    try {
        const StemMap repaired = run_ducking_repair(
            cfg_,
            [this](int pct, const QString& text) {
                // Throwing is how the callback leaves the repair; run() then ends with error, not
                // finished.
                if (stop_.stop_requested())
                    throw RepairStopped();
                Q_EMIT progress(pct, text);
            },
            [this](const QString& text) { Q_EMIT notice(text); });
        Q_EMIT finished(repaired);
    } catch (const std::exception& e) {
        Q_EMIT error(ducking_fix_error_text(e));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Ducking fix failed: unknown error"));
    }
}

}  // namespace stemdesk
