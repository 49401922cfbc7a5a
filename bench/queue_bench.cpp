// Runs songs through the window's queue without a window, to time what the
// queue adds to the separator's own time: queue_bench STORE OUT SONG...
// Prints the whole run's seconds; exits 1 when a song did not end done.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

#include "core/tools.h"
#include "jobs/song_queue.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: queue_bench STORE OUT SONG...\n");
        return 2;
    }
    stemdesk::initialize_capabilities(false);
    QElapsedTimer timer;
    timer.start();
    stemdesk::SongQueue queue;
    queue.keep_in(args[0]);
    stemdesk::SeparateRequest options;
    options.out_dir = args[1];
    QObject::connect(&queue, &stemdesk::SongQueue::changed, &app, [&] {
        for (const stemdesk::QueuedSong& song : queue.songs())
            if (!song.finished())
                return;
        app.quit();
    });
    queue.add(args.mid(2), options);
    app.exec();
    int failed = 0;
    for (const stemdesk::QueuedSong& song : queue.songs())
        failed += song.state != stemdesk::QueuedState::Done;
    std::printf("%.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
    return failed == 0 ? 0 : 1;
}
