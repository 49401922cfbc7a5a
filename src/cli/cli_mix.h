#pragma once

// stemdesk-cli mix and tempo: practice tracks for a whole set list, through
// the same engine, renderer and rules as the Mixer's "Export Mix…", and a
// song's tempo and first downbeat. Run on the calling thread and block.

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include "mixer/mixer_tracks.h"

class QTextStream;

namespace stemdesk {

// The roles a STEM names, in row order: vocals, drums, bass, melody,
// guitar, piano, kick, snare, hihat, percussion.
QStringList mix_roles();

// The rows of a folder of stems, as `repair FOLDER` classifies them (the
// stems by name, "other" as melody, never stemdesk's own repaired files),
// with the drum details found beside the drums stem; each named as the
// Mixer names its rows ("Vocals", "Hi-Hats"). Originals only: no A/B.
QList<MixerTrack> mix_tracks_in_folder(const QString& folder);

// The mix command's options: --tempo, --transpose, --mute, --solo, --gain,
// --range, --click, --out.
QList<QCommandLineOption> mix_options();

// Runs `arguments` (the program name, then "mix" among the rest):
//   mix [--tempo PERCENT] [--transpose SEMITONES] [--mute STEM]... [--solo STEM]...
//       [--gain STEM=DB]... [--range START-END] [--click] --out FILE FOLDER
// Writes the mix into FILE (its ending chooses WAV 24-bit, FLAC or MP3)
// through a temporary file. Returns one of the exit codes of cli/cli.h.
int run_mix(const QStringList& arguments, QTextStream& out, QTextStream& err);

// Runs `arguments` (the program name, then "tempo" among the rest):
//   tempo FILE|FOLDER
// Prints the tempo ("120.0 BPM") on the first line, then the time of the
// first downbeat; of the drums stem for a folder (the song's saved
// downbeat where the Mixer's user moved it).
int run_tempo(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
