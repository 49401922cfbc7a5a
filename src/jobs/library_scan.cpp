/*
 * Runs scan_library on the calling thread and sends its songs and left-out folders with the
 * config's ticket; a std::exception becomes error, which carries no ticket.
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
        QStringList left_out;
        const QList<LibrarySong> songs = scan_library(cfg_.recordings_dir, stop_, &left_out);
        Q_EMIT unlisted(left_out, cfg_.ticket);
        Q_EMIT finished(songs, cfg_.ticket);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
