/*
 * Scans the recordings folder in one call and sends the songs with the request's ticket, or a
 * caught exception's text as error.
 */
#include "jobs/library_scan.h"

#include <exception>

namespace stemdesk {

LibraryScanWorker::LibraryScanWorker(LibraryScanConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void LibraryScanWorker::run()
{
    try {
        Q_EMIT finished(scan_library(cfg_.recordings_dir, stop_), cfg_.ticket);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
