// Measures the stem mixer on a folder of stems, as the window uses it:
//
//   mixer_bench overviews FOLDER        every file's waveform overview, computed
//                                       in the background as the window does
//   mixer_bench play FOLDER SECONDS     the window's start (overviews and
//                                       engine), then Play into the default
//                                       audio output for SECONDS
//
// The rows are those the window shows for a stem map of FOLDER's .wav and
// .flac files keyed by name (vocals.wav -> "vocals"; repaired/X_repaired.wav
// gives row X an A/B). Prints wall and CPU times; run it under
// /usr/bin/time -v for the peak resident memory of the whole process.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/file_names.h"
#include "mixer/mix_engine.h"
#include "mixer/mixer_tracks.h"
#include "audio/waveform_overview.h"
#include "ui/mixer/mixer_audio_output.h"

using namespace stemdesk;

namespace {

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QList<MixerTrack> tracks_of(const QString& folder)
{
    return mixer_tracks_of(stem_items_of_folder(folder));
}

// Starts every overview of `tracks`; `done` runs once all have arrived.
void load_overviews(OverviewLoader& loader, const QList<MixerTrack>& tracks, int& pending, const std::function<void()>& done)
{
    QObject::connect(&loader, &OverviewLoader::ready, &loader, [&pending, done](int, auto) {
        if (--pending == 0)
            done();
    });
    QObject::connect(&loader, &OverviewLoader::failed, &loader, [](int, const QString& reason) {
        std::fprintf(stderr, "overview failed: %s\n", qPrintable(reason));
        std::exit(1);
    });
    for (int i = 0; i < tracks.size(); ++i) {
        for (const bool repaired : {false, true}) {
            if (repaired && !tracks[i].has_repaired())
                continue;
            ++pending;
            loader.load(i, tracks[i].path(repaired));
        }
    }
}

int overviews(const QList<MixerTrack>& tracks)
{
    OverviewLoader loader;
    int pending = 0;
    QElapsedTimer wall;
    const double cpu0 = cpu_seconds();
    wall.start();
    load_overviews(loader, tracks, pending, [&] {
        std::printf("overviews of %d files: wall %.3f s, cpu %.3f s\n", static_cast<int>(tracks.size()),
                    static_cast<double>(wall.nsecsElapsed()) / 1e9, cpu_seconds() - cpu0);
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

int play(const QList<MixerTrack>& tracks, double seconds)
{
    const QString reason = MixerAudioOutput::unavailable_reason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 1;
    }
    // What opening the window does: the engine (which starts decoding at 0)
    // and the overviews in the background.
    MixEngine engine(tracks);
    MixerAudioOutput output(engine);
    OverviewLoader loader;
    int pending = 0;
    QElapsedTimer since_open;
    since_open.start();
    load_overviews(loader, tracks, pending, [&] {
        std::printf("overviews ready %.0f ms after opening\n", static_cast<double>(since_open.nsecsElapsed()) / 1e6);
    });

    QElapsedTimer since_play;
    double cpu_at_steady = 0.0;
    qint64 steady_ns = 0;
    std::int64_t steady_position = 0;
    QTimer poll;
    poll.setInterval(1);
    bool started = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && engine.position() > 0) {
            started = true;
            std::printf("first audio handed to the sink %.1f ms after Play\n",
                        static_cast<double>(since_play.nsecsElapsed()) / 1e6);
            poll.setInterval(50);
        }
        // Leave the first second and the overviews out of the steady figure.
        if (started && steady_ns == 0 && since_play.elapsed() >= 1000 && pending == 0) {
            steady_ns = since_play.nsecsElapsed();
            cpu_at_steady = cpu_seconds();
            steady_position = engine.position();
        }
        if (steady_ns > 0 && since_play.nsecsElapsed() - steady_ns >= static_cast<qint64>(seconds * 1e9)) {
            const double wall = static_cast<double>(since_play.nsecsElapsed() - steady_ns) / 1e9;
            const double cpu = cpu_seconds() - cpu_at_steady;
            std::printf("playing %d rows (%d with A/B): %.1f s of wall time, %.2f s cpu = %.1f %% of one core; "
                        "played %.1f s of audio\n",
                        static_cast<int>(tracks.size()),
                        static_cast<int>(std::count_if(tracks.begin(), tracks.end(), [](const MixerTrack& t) { return t.has_repaired(); })),
                        wall, cpu, 100.0 * cpu / wall, frames_to_seconds(engine.position() - steady_position));
            output.pause();
            QCoreApplication::quit();
        }
    });
    // Play half a second after the window opened, as a user would.
    QTimer::singleShot(500, [&] {
        since_play.start();
        if (!output.play())
            QCoreApplication::exit(1);
        poll.start();
    });
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args[1] == QLatin1String("play") && args.size() < 4)) {
        std::fprintf(stderr, "usage: mixer_bench overviews FOLDER | mixer_bench play FOLDER SECONDS\n");
        return 2;
    }
    const QList<MixerTrack> tracks = tracks_of(args[2]);
    if (tracks.isEmpty()) {
        std::fprintf(stderr, "no stems in %s\n", qPrintable(args[2]));
        return 2;
    }
    if (args[1] == QLatin1String("overviews"))
        return overviews(tracks);
    return play(tracks, args[3].toDouble());
}
