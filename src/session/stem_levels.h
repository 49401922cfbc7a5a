#pragma once

// Whether a stem is silent: a separator writes a file for every instrument
// its model knows, also for one the song does not have (the piano of the
// six-stem model in a song without one), and such a file holds only what
// leaked into it, far below the song. A stem whose loudest sample stays
// below SILENT_PEAK_DB is called silent: the list and the Mixer say so,
// the beat search and the key leave it out, and it gets no pad.
//
// −40 dBFS (1 % of full scale): a part that is played at all, however
// softly or rarely, peaks well above it (a soft piano chord at −20 dBFS);
// what leaks into an empty stem stays below it.

#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "session/stem_map.h"

namespace stemdesk {

inline constexpr double SILENT_PEAK_DB = -40.0;

// The loudest sample of the file in dBFS (−∞ for digital silence); no value
// when it cannot be read. Streamed: memory stays a block.
std::optional<double> stem_peak_db(const QString& path, std::stop_token stop = {});

// The keys of `stems` whose files are silent (as above), in the map's order.
QStringList silent_stems(const StemMap& stems, std::stop_token stop = {});

}  // namespace stemdesk
