#pragma once

// The ducking repair as one plain routine, shared by the window's repair job
// and the command-line repair: read the stems at the working rate, cut them
// to one length, run the inverse-ducking processor with the repair's fixed
// parameters (streamed, see repair_passes.h) and write the repaired stems
// into "repaired" below the stems folder.

#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>

#include "session/stem_map.h"

namespace stemdesk {

// The repair's request record: a copy of the stem map taken when the repair
// starts, the stems folder, the working rate. Plain value; the job owns it.
struct DuckingFixConfig {
    StemMap stem_paths;
    QString out_dir;
    int sr = 48000;
    // A stop requested here ends the repair within a block of audio, with
    // RepairStopped (audio/stem_source.h) and nothing written.
    std::stop_token stop{};
};

// Thrown before anything else when the build lacks what the repair needs
// (HAS_DUCK_DEPS false). Its text is shown as it is, without the
// "Ducking fix failed: " prefix of every other failure.
class RepairUnavailable : public std::runtime_error {
public:
    RepairUnavailable();
};

// Progress: a percentage and a short text; called on the routine's thread.
using RepairProgress = std::function<void(int percent, const QString& text)>;
// Something the user should know about a repair that succeeded, e.g.
// "vocals: 25 non-finite samples treated as silence"; called on the
// routine's thread, before the 100 percent report.
using RepairNotice = std::function<void(const QString& text)>;

// Runs the whole repair and returns the result map: "vocals", "bass" and
// "melody" for each stem repaired (the path of its new file), or instead
// "no_drums" (REPAIRED_ACCOMPANIMENT: the rest of the song beside the
// drums, lifted across the three stems' bands together), then "drums" (the
// record's drums path, unchanged). Reports progress at 5 (opening the
// files), 25 (counting their frames and analysing the drums), 75 (the
// repair itself, written as it goes) and 100 percent. Throws
// RepairUnavailable when HAS_DUCK_DEPS is false (before any progress);
// otherwise any failure propagates with its own text, e.g. "Drums stem
// required" when the map has no "drums", "Nothing to repair: ..." when it
// has no vocals, bass or melody path, and texts that name the file
// concerned for files that cannot be read or are too short. The stems are
// read as streams, never whole: memory does not grow with their length.
// A repaired file replaces an earlier one only once all are complete
// (each is renamed over its target in turn). Blocks for the whole job:
// call it off the window's thread.
StemMap run_ducking_repair(const DuckingFixConfig& cfg, const RepairProgress& progress = {},
                           const RepairNotice& notice = {});

// The text a failure of run_ducking_repair() is shown with: "Ducking fix
// failed: {e}", or the missing-facilities text as it is.
QString ducking_fix_error_text(const std::exception& e);

}  // namespace stemdesk
