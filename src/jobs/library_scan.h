#pragma once

// The scan of the recordings folder for the window's "Songs" list, as a job
// (see jobs/job_tracker.h): a thousand songs take a moment, and the window
// keeps redrawing meanwhile.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <stop_token>

#include "session/song_library.h"

namespace stemdesk {

struct LibraryScanConfig {
    QString recordings_dir;
    int ticket = 0;  // handed back: only the newest scan's result is shown
};

// Lives on its job's thread; touches no widget.
class LibraryScanWorker : public QObject {
    Q_OBJECT
public:
    using Config = LibraryScanConfig;
    explicit LibraryScanWorker(LibraryScanConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const QList<stemdesk::LibrarySong>& songs, int ticket);
    // Just before finished(): the folders left out because their names are
    // not UTF-8 text (scan_library's `unlisted`).
    void unlisted(const QStringList& folders, int ticket);
    void error(const QString& message);

private:
    LibraryScanConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::LibrarySong)
