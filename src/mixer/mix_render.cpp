/*
 * Turns a set of stem files and their controls into one stereo stream and, for an export, into a
 * file. MixReader opens a file for each nonzero gain and sums them in step. render_mix pulls from
 * it directly at the identity's ratios; otherwise stretch_seams picks the cuts and each part reads
 * through a MixReader of its own. Both paths end in the same deliver step, which adds the click
 * and calls the sink. export_mix supplies a sink that feeds a writer thread through a bounded
 * pipe, and commits the file only after render and writer have both finished.
 */
#include "mixer/mix_render.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

#include "audio/sample_faults.h"
#include "audio/stem_stream.h"
#include "core/block_pipe.h"
#include "core/task.h"
#include "mixer/mix_buffers.h"

namespace stemdesk {

namespace {

constexpr std::size_t RENDER_BLOCK_FRAMES = 8192;
// Blocks the export's writer may lag behind the render.
constexpr std::size_t WRITE_BEHIND_BLOCKS = 8;

// Thrown through the render when the export's writer has failed.
struct WriterStopped {};

// "80", "87.5": a number with at most `decimals` decimals, none trailing.
QString short_number(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // Only text with a decimal point is trimmed; otherwise "100" would shrink to "1".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    // A small negative value rounds to "-0.0", which the trimming leaves as "-0".
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

}  // namespace

MixReader::MixReader(const QList<MixerTrack>& tracks, std::span<const StemControls> controls, std::int64_t start)
    : MixReader(MixerSong{tracks, {}, {}}, controls, start)
{
}

MixReader::MixReader(const MixerSong& song, std::span<const StemControls> controls, std::int64_t start)
    : block_(RENDER_BLOCK_FRAMES * MIX_CHANNELS)
{
    // Checked before any file is opened.
    if (controls.size() != static_cast<std::size_t>(song.row_count()))
        throw std::invalid_argument("MixReader: one set of controls per track is needed");
    const FileGains gains = song.gains(controls);
    const auto open = [&](const QString& path, float gain) {
        // The test is for exactly zero since gains can be negative: a muted row whose stem is
        // contained in the song has minus the song's gain, which subtracts it.
        if (gain == 0.0f)
            return;
        auto stream = std::make_unique<StemStream>(path);
        // Every voice starts at the same song frame, and read() moves them all on by equal counts;
        // that is what keeps them aligned.
        stream->seek(start);
        voices_.push_back({std::move(stream), gain, QFileInfo(path).fileName()});
    };
    if (song.has_song())
        open(song.song_path, gains.song);
    // A row may open both of its files. With the song at 1 and a repaired row at 0.5, the original
    // is taken at -1 and the repaired file at 0.5, so the repaired sound replaces the one inside
    // the song.
    for (qsizetype i = 0; i < song.tracks.size(); ++i) {
        const auto row = static_cast<std::size_t>(i);
        open(song.tracks[i].original_path, gains.original[row]);
        if (song.tracks[i].has_repaired())
            open(song.tracks[i].repaired_path, gains.repaired[row]);
    }
}

MixReader::~MixReader() = default;

void MixReader::read(float* out, std::size_t frames)
{
    // The voices are added onto this silence, so a reader with no voices gives zeros.
    std::fill(out, out + frames * MIX_CHANNELS, 0.0f);
    // Requests of any length are split to fit block_, which holds RENDER_BLOCK_FRAMES frames of
    // one voice at a time.
    for (std::size_t at = 0; at < frames; at += RENDER_BLOCK_FRAMES) {
        const std::size_t n = std::min(RENDER_BLOCK_FRAMES, frames - at);
        for (Voice& v : voices_) {
            v.stream->read(block_.data(), n);
            add_scaled(out + at * MIX_CHANNELS, block_.data(), n * MIX_CHANNELS, v.gain);
        }
    }
}

QStringList MixReader::notices() const
{
    QStringList said;
    for (const Voice& v : voices_)
        said += fault_notices(v.name, v.stream->faults());
    return said;
}

void MixReader::add_faults(std::vector<SampleFaults>& tally) const
{
    // The tally only grows. Its index is the voice's place in voices_, which is the same in
    // readers made from the same song and controls, as these open the same files in the same
    // order.
    tally.resize(std::max(tally.size(), voices_.size()));
    for (std::size_t v = 0; v < voices_.size(); ++v)
        tally[v] += voices_[v].stream->faults();
}

QStringList MixReader::notices_of(const std::vector<SampleFaults>& tally) const
{
    QStringList said;
    for (std::size_t v = 0; v < voices_.size() && v < tally.size(); ++v)
        said += fault_notices(voices_[v].name, tally[v]);
    return said;
}

std::int64_t rendered_frames(FrameRange range, double tempo)
{
    return tempo == 1.0 ? range.frames()
                        : static_cast<std::int64_t>(stretched_frames(static_cast<std::size_t>(range.frames()), tempo));
}

std::vector<std::int64_t> stretch_seams(const QList<MixerTrack>& tracks, std::span<const StemControls> controls,
                                        FrameRange range, const RenderSettings& settings)
{
    return stretch_seams(MixerSong{tracks, {}, {}}, controls, range, settings);
}

std::vector<std::int64_t> stretch_seams(const MixerSong& tracks, std::span<const StemControls> controls,
                                        FrameRange range, const RenderSettings& settings)
{
    const StretchRatios ratios = settings.ratios.clamped();
    std::vector<std::int64_t> seams;
    // Without stretching there is nothing to cut, and no file is read.
    if (ratios.is_identity())
        return seams;
    const std::size_t wanted = settings.stretch_parts > 0 ? settings.stretch_parts : PARTS_PER_CORE * usable_cores();
    // Caps the parts by length: a range of 60 s allows 60 / 8 = 7 parts, even where 12 are wanted.
    // A range under 16 s gives one part and so no seam.
    const auto most = static_cast<std::size_t>(std::max<std::int64_t>(1, range.frames() / seconds_to_frames(MIN_EVEN_PART_S)));
    const std::size_t parts = std::min(wanted, most);
    // A grid without a usable tempo is treated as no grid, and its cuts go to the quiet search.
    const bool on_beats = settings.grid && settings.grid->bpm > 0.0 && std::isfinite(settings.grid->bpm);
    // The crossfade's span of input, which the quiet search keeps quiet.
    const auto fade = static_cast<std::int64_t>(std::ceil(static_cast<double>(SEAM_FADE_FRAMES) * ratios.tempo));
    // A seam moves at most this far from its even cut. As even parts last at least
    // MIN_EVEN_PART_S, neighbouring seams stay about 6 s apart or more, in increasing order and
    // inside the range.
    const std::int64_t reach = seconds_to_frames(QUIET_SEARCH_S);
    std::vector<float> mix;
    std::vector<double> energy;  // running sum of the frames' power, from the search's start
    for (std::size_t k = 1; k < parts; ++k) {
        // Multiplied before dividing, so the rounding stays below one frame and doesn't add up
        // from cut to cut: 100 frames in 3 parts are cut at 33 and 66.
        const std::int64_t even = range.start + range.frames() * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(parts);
        if (on_beats) {
            // A grid too slow for a beat within the search's reach is
            // passed over for the quiet moment.
            const std::int64_t seam =
                seconds_to_frames(settings.grid->nearest_beat(frames_to_seconds(even)) - SEAM_BEFORE_BEAT_S);
            if (std::llabs(seam - even) <= reach) {
                seams.push_back(seam);
                continue;
            }
        }
        // The window starts one fade earlier than the earliest seam, as the crossfade lies before
        // its seam. Window position `fade` is then the seam even - reach, and the window's end is
        // even + reach.
        const std::int64_t from = even - reach - fade;
        const auto frames = static_cast<std::size_t>(2 * reach + fade);
        MixReader reader(tracks, controls, from);
        mix.resize(frames * MIX_CHANNELS);
        reader.read(mix.data(), frames);
        // One entry more than there are frames: energy[e] - energy[s] is the power of frames s to
        // e - 1, so each candidate below costs one subtraction instead of a sum over the fade.
        energy.assign(frames + 1, 0.0);
        for (std::size_t f = 0; f < frames; ++f) {
            const double l = mix[f * MIX_CHANNELS];
            const double r = mix[f * MIX_CHANNELS + 1];
            energy[f + 1] = energy[f] + l * l + r * r;
        }
        // The seam whose crossfade holds the least power; the even cut
        // where all are alike (silence).
        auto best_end = static_cast<std::size_t>(reach + fade);
        double least = energy[best_end] - energy[best_end - static_cast<std::size_t>(fade)];
        // `end` is where the crossfade would stop, tried in steps of 16 frames.
        for (auto end = static_cast<std::size_t>(fade); end <= frames; end += 16) {
            const double here = energy[end] - energy[end - static_cast<std::size_t>(fade)];
            // The small margin keeps rounding in the running sum from moving the seam between
            // equally loud places. In silence `least` is 0, nothing is below it, and the even cut
            // stays.
            if (here < least * (1.0 - 1e-9)) {
                least = here;
                best_end = end;
            }
        }
        seams.push_back(from + static_cast<std::int64_t>(best_end));
    }
    return seams;
}

bool render_mix(const QList<MixerTrack>& tracks, std::span<const StemControls> controls, FrameRange range,
                const RenderSettings& settings, const MixSink& sink, std::stop_token stop, QStringList* notices)
{
    return render_mix(MixerSong{tracks, {}, {}}, controls, range, settings, sink, std::move(stop), notices);
}

bool render_mix(const MixerSong& tracks, std::span<const StemControls> controls, FrameRange range,
                const RenderSettings& settings, const MixSink& sink, std::stop_token stop, QStringList* notices)
{
    const StretchRatios ratios = settings.ratios.clamped();
    const bool click = settings.click && settings.grid;
    ClickTrack clicks;
    std::int64_t written = 0;
    std::vector<float> out;
    // Output frame j plays song frame range.start + j × tempo.
    const auto deliver = [&](const float* data, std::size_t frames) {
        // The sink's data is const, so the clicks are added to a copy. They come after the
        // stretch, which therefore leaves their sound alone.
        if (click) {
            out.assign(data, data + frames * MIX_CHANNELS);
            // The block's first frame is placed in song time: at tempo 0.5, after 10000 frames
            // written, it lies 5000 song frames past the range's start. The step per output frame
            // shrinks or grows with the tempo likewise.
            clicks.add(out.data(), frames,
                       (static_cast<double>(range.start) + static_cast<double>(written) * ratios.tempo) / MIX_RATE,
                       ratios.tempo / MIX_RATE, *settings.grid, settings.click_db);
            data = out.data();
        }
        // Counted only after the clicks are placed, which need the position of this block's start.
        written += static_cast<std::int64_t>(frames);
        sink(data, frames);
    };

    if (ratios.is_identity()) {
        MixReader reader(tracks, controls, range.start);
        std::vector<float> mix(RENDER_BLOCK_FRAMES * MIX_CHANNELS);
        for (std::int64_t at = range.start; at < range.end;) {
            // A stop is noticed between blocks, and this return leaves `notices` untouched.
            if (stop.stop_requested())
                return false;
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(RENDER_BLOCK_FRAMES, range.end - at));
            reader.read(mix.data(), n);
            deliver(mix.data(), n);
            at += static_cast<std::int64_t>(n);
        }
        if (notices)
            *notices = reader.notices();
        return true;
    }

    std::vector<std::size_t> cuts;  // input frames from the range's start
    // The seams are song frames, the stretcher's cuts count from the range's start. The difference
    // can't be negative, since a seam lies well after that start.
    for (const std::int64_t seam : stretch_seams(tracks, controls, range, settings))
        cuts.push_back(static_cast<std::size_t>(seam - range.start));
    // One reader per part, made on the part's thread, and gone with its
    // source when the part has read it all (its faults are kept); a second
    // pass of a part (the faster engine studies first) replaces the first's.
    struct Tally {
        // Parts may end on different threads at once; this guards both members below.
        std::mutex mutex;
        // Keyed by the part's first frame, so a second pass overwrites its entry instead of
        // counting the same faults twice.
        std::map<std::size_t, std::vector<SampleFaults>> by_part;
        QStringList said;  // notices of all the parts read so far
    } tally;
    struct Reading {
        std::unique_ptr<MixReader> reader;
        std::size_t from;
        Tally& tally;
        // Runs when the last copy of the part's source is gone. It stores this part's faults and
        // then sums all parts anew, so whichever part ends last leaves the complete notices.
        ~Reading()
        {
            std::vector<SampleFaults> faults;
            reader->add_faults(faults);
            const std::lock_guard<std::mutex> lock(tally.mutex);
            tally.by_part[from] = std::move(faults);
            std::vector<SampleFaults> all;
            for (const auto& [part, counted] : tally.by_part)
                for (std::size_t v = 0; v < counted.size(); ++v) {
                    all.resize(std::max(all.size(), counted.size()));
                    all[v] += counted[v];
                }
            // Any part's reader can name the files, as all of them have the same voices.
            tally.said = reader->notices_of(all);
        }
    };
    const bool complete = stretch_offline_in_parts(
        MIX_RATE, ratios, static_cast<std::size_t>(range.frames()), cuts,
        [&](std::size_t from) -> FrameSource {
            auto reader = std::make_unique<MixReader>(tracks, controls, range.start + static_cast<std::int64_t>(from));
            // Shared, because the returned lambda must be copyable and its copies have to go on
            // reading from one position.
            const std::shared_ptr<Reading> reading(new Reading{std::move(reader), from, tally});
            // The stretcher takes no more than its part's frames.
            return [reading](float* data, std::size_t frames) {
                reading->reader->read(data, frames);
                // The full count is always right: read() fills every frame asked for, with silence
                // past a file's end.
                return frames;
            };
        },
        deliver, stop);
    // Unlike the unstretched path, this one gives its notices after a stop too.
    if (notices)
        *notices = tally.said;
    return complete;
}

std::optional<SoundFileFormat> export_format(const QString& path)
{
    // Only what follows the last dot counts: "take.2.WAV" is "wav".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("wav"))
        return SoundFileFormat::wav_pcm_24;
    if (suffix == QLatin1String("flac"))
        return SoundFileFormat::flac_pcm_24;
    if (suffix == QLatin1String("mp3"))
        return SoundFileFormat::mp3;
    return std::nullopt;
}

bool export_mix(const QString& path, const QList<MixerTrack>& tracks, std::span<const StemControls> controls,
                FrameRange range, const RenderSettings& settings, std::stop_token stop,
                const std::function<void(int percent)>& progress, QStringList* notices)
{
    return export_mix(path, MixerSong{tracks, {}, {}}, controls, range, settings, std::move(stop), progress, notices);
}

bool export_mix(const QString& path, const MixerSong& tracks, std::span<const StemControls> controls,
                FrameRange range, const RenderSettings& settings, std::stop_token stop,
                const std::function<void(int percent)>& progress, QStringList* notices)
{
    // The mix never takes the place of one of the song's files (a save
    // dialog answered with vocals.wav would otherwise replace the stem).
    const QString target = QFileInfo(path).canonicalFilePath();
    QStringList files = {tracks.song_path};
    for (const MixerTrack& t : tracks.tracks)
        files << t.original_path << t.repaired_path;
    for (const QString& file : files) {
        // canonicalFilePath() resolves links and is empty for a file that doesn't exist. Without
        // the empty checks, a new target would equal a stem that is missing.
        if (!target.isEmpty() && !file.isEmpty() && QFileInfo(file).canonicalFilePath() == target)
            throw std::runtime_error(QStringLiteral("Cannot write sound file '%1': it is one of the song's stems, "
                                                    "which the mix never replaces")
                                         .arg(QDir::toNativeSeparators(path))
                                         .toStdString());
    }
    // Settled before the writer is made, so a refused name starts no file.
    const std::optional<SoundFileFormat> format = export_format(path);
    if (!format)
        throw std::runtime_error(QStringLiteral("Cannot write sound file '%1': the mix is written as WAV, FLAC or "
                                                "MP3 (a name ending in .wav, .flac or .mp3)")
                                     .arg(QDir::toNativeSeparators(path))
                                     .toStdString());
    SoundFileWriter writer(path, MIX_CHANNELS, MIX_RATE, *format);
    // Uses the clamped tempo, as render_mix does, so the percentage fits the real length; at least
    // 1 keeps an empty range from dividing by zero.
    const double total = static_cast<double>(std::max<std::int64_t>(1, rendered_frames(range, settings.ratios.clamped().tempo)));
    std::int64_t written = 0;
    // Lower than any percentage, so that 0 is reported too.
    int reported = -1;
    // The file is encoded and written on a thread of its own, a few blocks
    // behind the render, which keeps a core busy by itself when stretching.
    BlockPipe<float> blocks(WRITE_BEHIND_BLOCKS);
    Task<void> writing([&](std::stop_token) {
        try {
            std::vector<float> block;
            while (blocks.get(block)) {
                // libsndfile would wrap samples beyond full scale around.
                clip_to_unit(block.data(), block.size());
                writer.write(block.data(), block.size() / MIX_CHANNELS);
            }
        } catch (...) {
            // Wakes a render waiting for room in the pipe: its next put() fails instead of
            // blocking on a writer that has gone. The exception itself reaches the caller through
            // writing.get().
            blocks.abort();
            throw;
        }
    });
    bool complete = false;
    {
        // Covers a render that throws, for instance on an unreadable stem: the pipe is aborted on
        // the way out, so the writer doesn't wait for blocks that never come.
        const AbortOnExit<float> abort_on_exit(blocks);
        std::vector<float> block;
        try {
            complete = render_mix(
                tracks, controls, range, settings,
                [&](const float* data, std::size_t frames) {
                    block.assign(data, data + frames * MIX_CHANNELS);
                    // A sink returns nothing, so an exception is the way to end render_mix from
                    // here.
                    if (!blocks.put(block))
                        throw WriterStopped();
                    // Counts frames handed to the pipe; the file itself may be up to
                    // WRITE_BEHIND_BLOCKS blocks behind.
                    written += static_cast<std::int64_t>(frames);
                    const auto percent = static_cast<int>(100.0 * static_cast<double>(written) / total);
                    // Called only when the whole number changes, not for each block.
                    if (progress && percent != reported)
                        progress(reported = percent);
                },
                stop, notices);
        } catch (const WriterStopped&) {
            // The writer's own failure is told below.
        }
        // Closing lets the writer finish the blocks still queued; aborting gives them up, as a
        // stopped export is not kept.
        if (complete)
            blocks.close();
        else
            blocks.abort();
        writing.get();  // the writer's failure, if it had one
    }
    // Reached only once the writer has ended without failing, so a partial file is never
    // committed.
    if (complete)
        writer.commit();
    return complete;
}

QString suggested_export_name(const QString& song, const QList<MixerTrack>& tracks,
                              std::span<const StemControls> controls, StretchRatios ratios,
                              const QString& extension)
{
    // Judged by mute, solo and level alone; whether a row's sound comes from the song or its stem
    // makes no difference to the name.
    const std::vector<float> gains = effective_gains(controls);
    QStringList sounding;
    QStringList silent;
    // Controls may run one past the tracks, for the remainder. Its solo still silences other rows,
    // but it has no name to list.
    for (qsizetype i = 0; i < tracks.size() && static_cast<std::size_t>(i) < gains.size(); ++i)
        (gains[static_cast<std::size_t>(i)] > 0.0f ? sounding : silent).append(tracks[i].name.toLower());
    QStringList parts = {song.trimmed().isEmpty() ? QStringLiteral("Mix") : song.trimmed()};
    // Nothing is said when all rows sound or all are silent. Of four rows, three silent give "only
    // bass", while two silent, a tie, give "no drums, bass".
    if (!silent.isEmpty() && !sounding.isEmpty()) {
        parts.append(silent.size() > sounding.size() ? QStringLiteral("only ") + sounding.join(QStringLiteral(", "))
                                                     : QStringLiteral("no ") + silent.join(QStringLiteral(", ")));
    }
    ratios = ratios.clamped();
    if (ratios.tempo != 1.0)
        parts.append(short_number(ratios.tempo * 100.0, 1) + QStringLiteral("%"));
    // The minus sign comes with the number; the plus has to be added.
    if (ratios.semitones != 0.0)
        parts.append((ratios.semitones > 0 ? QStringLiteral("+") : QString()) + short_number(ratios.semitones, 2) +
                     QStringLiteral(" st"));
    return parts.join(QStringLiteral(" - ")) + QStringLiteral(".") + extension;
}

}  // namespace stemdesk
