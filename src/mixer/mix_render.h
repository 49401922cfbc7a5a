#pragma once

// The mix rendered offline, straight from the files: what "Export Mix…"
// and `stemdesk-cli mix` write, and what playback sounds like once its
// controls have settled. At a tempo or key of its own the mix is stretched
// by Rubber Band's offline mode (its best quality); the click is added
// after, on the beats.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/mix_format.h"
#include "audio/sample_faults.h"
#include "audio/sound_file.h"
#include "audio/time_stretch.h"
#include "mixer/beat_grid.h"
#include "mixer/click_track.h"
#include "mixer/mix_rules.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk {

class StemStream;

// Receives rendered frames: `frames` stereo frames at `data`.
using MixSink = std::function<void(const float* data, std::size_t frames)>;

// The mix of `tracks` at `controls`, read on from song frame `start`: the
// sum of each row's file (the version its controls choose) times its
// effective gain, unclipped. Rows that are silent are not opened; a file
// shorter than the rest gives silence past its end. Throws
// std::runtime_error when a sounding row's file cannot be read,
// std::invalid_argument when there is not one set of controls per track.
//
// With a song (MixerSong), the mix starts from the song: each file is taken
// at its FileGains, and `controls` hold the remainder's row last. Files
// taken at a gain of 0 are not opened.
class MixReader {
public:
    MixReader(const QList<MixerTrack>& tracks, std::span<const StemControls> controls, std::int64_t start);
    MixReader(const MixerSong& song, std::span<const StemControls> controls, std::int64_t start);
    ~MixReader();
    MixReader(const MixReader&) = delete;
    MixReader& operator=(const MixReader&) = delete;

    // Writes the next `frames` frames (frames × 2 floats) into `out`.
    void read(float* out, std::size_t frames);

    // What was read as silence so far, file by file ("vocals.wav: 3
    // non-finite samples treated as silence"); none while all was sound.
    QStringList notices() const;
    // What was read as silence so far, added to `tally` voice by voice
    // (several readers of the same rows, one tally: notices_of() says it).
    void add_faults(std::vector<SampleFaults>& tally) const;
    // notices() of readers of the same rows, from their tally.
    QStringList notices_of(const std::vector<SampleFaults>& tally) const;

private:
    struct Voice {
        std::unique_ptr<StemStream> stream;
        float gain;
        QString name;  // the file's, for the notices
    };
    std::vector<Voice> voices_;
    std::vector<float> block_;
};

// What a render plays besides the rows.
struct RenderSettings {
    StretchRatios ratios;
    std::optional<BeatGrid> grid;  // the click's beats, and where a stretch is cut
    bool click = false;
    double click_db = CLICK_DEFAULT_DB;
    // How many parts a stretched render is cut into, each stretched by a
    // stretcher of its own on up to usable_cores() threads: 0 for
    // PARTS_PER_CORE per usable core (more parts than threads let the
    // encoder keep up with the stretchers), 1 for one stretcher over the
    // whole range. Fewer where parts would be shorter than MIN_EVEN_PART_S.
    std::size_t stretch_parts = 0;
};

inline constexpr std::size_t PARTS_PER_CORE = 3;

// The least length of a part of a stretched render before its seam is
// moved onto a beat or a quiet moment (up to a beat or QUIET_SEARCH_S away).
inline constexpr double MIN_EVEN_PART_S = 8.0;
inline constexpr double QUIET_SEARCH_S = 1.0;
// How far before its beat a seam lies (song time): the crossfade before
// it ends ahead of the beat's attack, which the next part plays alone.
inline constexpr double SEAM_BEFORE_BEAT_S = 0.01;

// The frames a render of `range` gives at `tempo`.
std::int64_t rendered_frames(FrameRange range, double tempo);

// Where a stretched render of `range` is cut (song frames, increasing;
// none for one stretcher, or at the identity's ratios): the range in as
// many even parts as the settings ask, each cut moved to just before the
// grid's beat nearest it, or without a grid to the quietest moment of the
// mix within QUIET_SEARCH_S of it (the crossfade before the cut is where
// the mix is quietest). Reads the mix around each cut for that. Throws
// what MixReader throws.
std::vector<std::int64_t> stretch_seams(const QList<MixerTrack>& tracks, std::span<const StemControls> controls,
                                        FrameRange range, const RenderSettings& settings);
std::vector<std::int64_t> stretch_seams(const MixerSong& song, std::span<const StemControls> controls,
                                        FrameRange range, const RenderSettings& settings);

// Renders frames `range` of the song's timeline, handed to `sink` block by
// block: the mix as MixReader reads it, at the settings' tempo and key
// (stretched in parts side by side, stretch_offline_in_parts(), cut at
// stretch_seams()), with the click where asked. Returns false when a stop was requested
// through `stop` (the sink then got part of it). `notices`, when given,
// receives what was read as silence (MixReader::notices).
bool render_mix(const QList<MixerTrack>& tracks, std::span<const StemControls> controls, FrameRange range,
                const RenderSettings& settings, const MixSink& sink, std::stop_token stop = {},
                QStringList* notices = nullptr);
// The same from the song and its rows' changes, where `song` has one.
bool render_mix(const MixerSong& song, std::span<const StemControls> controls, FrameRange range,
                const RenderSettings& settings, const MixSink& sink, std::stop_token stop = {},
                QStringList* notices = nullptr);

// The format a file of this name is written in: ".wav" 24-bit, ".flac"
// 24-bit, ".mp3" (any case); no value for another ending.
std::optional<SoundFileFormat> export_format(const QString& path);

// Writes the rendered range, clipped to ±1, as stereo at MIX_RATE in the
// format its name asks for, into a temporary file that replaces `path` only
// once complete; never over one of the tracks' files (nor the song). Returns false (and leaves `path` as it was) when stopped;
// throws std::runtime_error naming the file on any failure (an ending that
// is no format among them).
// `progress`, when given, hears the percentage written now and then;
// `notices`, when given, receives what was read as silence.
bool export_mix(const QString& path, const QList<MixerTrack>& tracks, std::span<const StemControls> controls,
                FrameRange range, const RenderSettings& settings = {}, std::stop_token stop = {},
                const std::function<void(int percent)>& progress = {}, QStringList* notices = nullptr);
bool export_mix(const QString& path, const MixerSong& song, std::span<const StemControls> controls,
                FrameRange range, const RenderSettings& settings = {}, std::stop_token stop = {},
                const std::function<void(int percent)>& progress = {}, QStringList* notices = nullptr);

// A file name for the export that says what it holds, in parts joined by
// " - ": the song; what it leaves out ("no drums", "no drums, bass") or,
// when more rows are silent than sound, what it keeps ("only bass,
// vocals"); the tempo when not 100 % ("80%"); the key when moved ("-2 st",
// "+1.5 st"). "Song - no drums - 80% - -2 st.flac". `song` empty: "Mix".
QString suggested_export_name(const QString& song, const QList<MixerTrack>& tracks,
                              std::span<const StemControls> controls, StretchRatios ratios,
                              const QString& extension);

}  // namespace stemdesk
