// Times "Export Mix…" on a folder of stems, as the Mixer's export runs it:
//
//   export_bench FOLDER OUT TEMPO PARTS
//       writes the mix of FOLDER's stems at TEMPO percent (0 semitones) to
//       OUT (its ending chooses the format), cut into PARTS stretchers
//       side by side: 0 as the export chooses (three per usable core), 1
//       for one stretcher over the whole song
//   export_bench premix FOLDER OUT
//       the plain mix (100 %), for the rubberband command to stretch
//
// The rows are those the window shows for a stem map of FOLDER's .wav and
// .flac files keyed by name. Prints the wall time and the cores it counted;
// run it under /usr/bin/time -v for the whole process's figures.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "audio/stem_stream.h"
#include "core/file_names.h"
#include "core/task.h"
#include "mixer/mix_render.h"
#include "mixer/mixer_tracks.h"

using namespace stemdesk;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool premix = args.size() == 4 && args[1] == QLatin1String("premix");
    if (!premix && args.size() != 5) {
        std::fprintf(stderr, "usage: export_bench FOLDER OUT TEMPO PARTS | export_bench premix FOLDER OUT\n");
        return 2;
    }
    const QString folder = premix ? args[2] : args[1];
    const QString out = premix ? args[3] : args[2];
    RenderSettings settings;
    if (!premix) {
        settings.ratios.tempo = args[3].toDouble() / 100.0;
        settings.stretch_parts = args[4].toULongLong();
    }
    const QList<MixerTrack> tracks = mixer_tracks_of(stem_items_of_folder(folder));
    const std::vector<StemControls> controls(static_cast<std::size_t>(tracks.size()));
    std::int64_t frames = 0;
    for (const MixerTrack& t : tracks)
        frames = std::max(frames, StemStream(t.original_path).length());
    QElapsedTimer timer;
    timer.start();
    try {
        export_mix(out, tracks, controls, FrameRange{0, frames}, settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 1;
    }
    std::printf("%lld stems, %.1f s of song, %zu usable cores, %zu parts: %.2f s\n", static_cast<long long>(tracks.size()),
                static_cast<double>(frames) / MIX_RATE, usable_cores(), settings.stretch_parts,
                static_cast<double>(timer.elapsed()) / 1000.0);
    return 0;
}
