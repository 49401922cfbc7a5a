/*
 * Runs the separator's set-up to its end in one blocking call, then emits either finished with the
 * result or, when a std::exception is thrown, error with its text.
 */
#include "jobs/separator_setup.h"

#include <exception>

namespace stemdesk {

SeparatorSetupWorker::SeparatorSetupWorker(SeparatorSetupConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void SeparatorSetupWorker::run()
{
    SeparatorSetUp result;
    try {
        result = separator().set_up(cfg_.place, [this](int pct, const QString& text) { Q_EMIT progress(pct, text); },
                                    stop_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
        return;
    }
    Q_EMIT finished(result);
}

}  // namespace stemdesk
