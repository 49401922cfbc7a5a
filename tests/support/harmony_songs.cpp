/*
 * Builds songs from a table of chords, one chord a bar, and writes each part as its own WAV stem.
 * The writer of the stems and chords_of_beats() step through the same table with the same bar
 * count, so the expected chords match what is played; a change to one must be made to the other.
 * Notes are reckoned in semitones, folded into each part's octave and summed in the stem's buffer,
 * which is scaled to its peak once complete. Noise, drums alone, silence and a broken WAV file
 * serve as inputs that are no song.
 */
#include "support/harmony_songs.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "support/drum_patterns.h"

namespace stemdesk::test {

namespace {

// Both numbers are relative, so one table serves all twelve tonics. At least three tones are
// needed, because the melody indexes the first three.
struct Chord {
    int root;  // semitones above the tonic
    std::vector<int> tones;  // semitones above the root
};

// quality_of() compares whole lists, so a chord in the table must use one of these, in this order;
// another list would be named none.
const std::vector<int> DIM{0, 3, 6};

const std::vector<int> MAJ{0, 4, 7};
const std::vector<int> MIN{0, 3, 7};
const std::vector<int> MAJ7{0, 4, 7, 11};
const std::vector<int> MIN7{0, 3, 7, 10};
const std::vector<int> DOM7{0, 4, 7, 10};
const std::vector<int> MAJOR_SCALE{0, 2, 4, 5, 7, 9, 11};
const std::vector<int> MINOR_SCALE{0, 2, 3, 5, 7, 8, 10};

// One entry per bar of a cycle. A new progression needs its own case, as bars() divides by the
// length of this list.
std::vector<Chord> chords_of(Progression p)
{
    switch (p) {
    case Progression::pop:
        return {{0, MAJ}, {7, MAJ}, {9, MIN}, {5, MAJ}};
    case Progression::two_five_one:
        return {{2, MIN7}, {7, DOM7}, {0, MAJ7}, {0, MAJ7}};
    case Progression::minor:
        return {{0, MIN}, {5, MIN}, {7, MIN}, {0, MIN}};
    case Progression::blues:
        return {{0, DOM7}, {0, DOM7}, {0, DOM7}, {0, DOM7}, {5, DOM7}, {5, DOM7},
                {0, DOM7}, {0, DOM7}, {7, DOM7}, {5, DOM7}, {0, DOM7}, {7, DOM7}};
    case Progression::minor_two_five:
        return {{2, DIM}, {7, DOM7}, {0, MIN}, {0, MIN}};
    }
    return {};
}

ChordQuality quality_of(const std::vector<int>& tones)
{
    // A major seventh chord is named as its triad (harmony/chords).
    if (tones == MAJ || tones == MAJ7)
        return ChordQuality::major;
    if (tones == MIN)
        return ChordQuality::minor;
    if (tones == DOM7)
        return ChordQuality::dominant7;
    if (tones == MIN7)
        return ChordQuality::minor7;
    return tones == DIM ? ChordQuality::diminished : ChordQuality::none;
}

int wrapped(int c)
{
    // % keeps the sign in C++: -3 stays -3, and adding 12 makes it 9.
    return ((c % 12) + 12) % 12;
}

// The MIDI note of pitch class `pc` in the octave from `lowest` up.
int note_from(int lowest, int pc)
{
    // `pc` may lie outside 0 to 11. From 55 (G3), pitch class 0 gives 55 + 5 = 60 and 7 gives 55
    // itself; the result never passes lowest + 11.
    return lowest + wrapped(pc - lowest);
}

// Adds a note of MIDI number `note` (tuned `cents` off), from `at` for
// `length` seconds, `harmonics` partials at 1/h, a 5 ms attack and an
// exponential decay.
void add_note(std::vector<float>& out, int rate, double at, double length, int note, double cents, double level,
              int harmonics, double decay_s, double rolloff = 1.0)
{
    // Note 69 is 440 Hz and twelve semitones double it, so note 57 is 220 Hz; 100 cents count as
    // one semitone.
    const double hz = 440.0 * std::pow(2.0, (note - 69 + cents / 100.0) / 12.0);
    const auto from = static_cast<std::size_t>(std::lround(at * rate));
    const auto to = std::min(out.size(), from + static_cast<std::size_t>(length * rate));
    for (std::size_t i = from; i < to; ++i) {
        const double x = static_cast<double>(i - from) / rate;
        // The last factor fades the final 10 ms to zero; a note still ringing at its end would
        // otherwise stop with a click.
        const double envelope = std::min(1.0, x / 0.005) * std::exp(-x / decay_s) * std::min(1.0, (length - x) / 0.01);
        double v = 0.0;
        // A rolloff of 0.5 in place of 1 makes the fourth partial 1/2 as strong as the first, not
        // 1/4.
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin(2.0 * std::numbers::pi * hz * h * x) / std::pow(h, rolloff);
        out[i] += static_cast<float>(level * envelope * v);
    }
}

// Scales `samples` to peak at `peak`.
void normalise(std::vector<float>& samples, double peak)
{
    float most = 0.0f;
    for (const float v : samples)
        most = std::max(most, std::abs(v));
    // A silent stem stays as it is: dividing by a peak of 0 would fill it with NaN.
    if (most > 0.0f) {
        for (float& v : samples)
            v = static_cast<float>(v * peak / most);
    }
}

}  // namespace

QString progression_name(Progression progression)
{
    switch (progression) {
    case Progression::pop:
        return QStringLiteral("I-V-vi-IV");
    case Progression::two_five_one:
        return QStringLiteral("ii-V-I");
    case Progression::minor:
        return QStringLiteral("i-iv-v");
    case Progression::blues:
        return QStringLiteral("blues");
    case Progression::minor_two_five:
        return QStringLiteral("iio-V7-i");
    }
    return QString();
}

std::vector<SongChord> chords_of_beats(const HarmonySong& song)
{
    const std::vector<Chord> chords = chords_of(song.progression);
    std::vector<SongChord> beats;
    for (int bar = 0; bar < song.bars(); ++bar) {
        const Chord& chord = chords[static_cast<std::size_t>(bar) % chords.size()];
        // Entry i is the chord from i * 60 / bpm seconds on, for one beat.
        for (int b = 0; b < 4; ++b)
            beats.push_back(SongChord{wrapped(song.tonic + chord.root), quality_of(chord.tones)});
    }
    return beats;
}

int HarmonySong::bars() const
{
    const auto per_cycle = static_cast<int>(chords_of(progression).size());
    // Rounds up to whole cycles, one at least: min_bars = 8 gives 8 bars of a four-chord
    // progression but 12 of the blues, and 13 would give 24 of the blues.
    return per_cycle * std::max(1, (min_bars + per_cycle - 1) / per_cycle);
}

QList<MixerTrack> write_harmony_song(const QString& folder, const HarmonySong& song)
{
    const std::vector<Chord> chords = chords_of(song.progression);
    const std::vector<int>& scale = song.minor() ? MINOR_SCALE : MAJOR_SCALE;
    const int rate = song.rate;
    const auto samples = static_cast<std::size_t>(song.seconds() * rate);
    const double beat = 60.0 / song.bpm;
    std::vector<float> bass(samples, 0.0f);
    std::vector<float> piano(samples, 0.0f);
    std::vector<float> melody(samples, 0.0f);
    std::vector<float> vocals(samples, 0.0f);
    for (int bar = 0; bar < song.bars(); ++bar) {
        const Chord& chord = chords[static_cast<std::size_t>(bar) % chords.size()];
        const int root = song.tonic + chord.root;
        const double start = bar * 4 * beat;
        // The bass: the root on every beat, an octave up on the third,
        // between A1 and G♯2.
        for (int b = 0; b < 4; ++b)
            add_note(bass, rate, start + b * beat, beat, note_from(33, root) + (b == 2 ? 12 : 0), song.cents, 0.6,
                     song.bright ? 8 : 4, 0.4, song.bright ? 0.5 : 1.0);
        // The chords from G3 up, struck on beats 1 and 3.
        for (int b = 0; b < 4; b += 2) {
            // Each tone is folded into the octave by itself, so chords come out inverted: C major
            // sounds as 55, 60, 64 (G3, C4, E4).
            for (const int tone : chord.tones)
                add_note(piano, rate, start + b * beat, 2 * beat, note_from(55, root + tone), song.cents, 0.25,
                         song.bright ? 8 : 3, 0.8, song.bright ? 0.5 : 1.0);
        }
        // The melody from G4 up in eighths: a chord tone on each beat and
        // the scale's next note above it between them; the last bar the
        // tonic, held.
        if (bar == song.bars() - 1) {
            // The bass and the piano have their notes for this bar already, so the chord of the
            // table still sounds under the held tonic.
            add_note(melody, rate, start, 4 * beat, note_from(67, song.tonic), song.cents, 0.4, 3, 2.0);
            add_note(vocals, rate, start, 4 * beat, note_from(60, song.tonic), song.cents, 0.4, 5, 2.0);
            continue;
        }
        // Positions in chord.tones. They stop at the third tone, so triads are not read past their
        // end and the fourth tone of a seventh chord is left to the piano.
        static constexpr int CHORD_TONE_OF_BEAT[4] = {0, 1, 2, 1};
        for (int b = 0; b < 4; ++b) {
            const int tone = root + chord.tones[static_cast<std::size_t>(CHORD_TONE_OF_BEAT[b])];
            // Finds a scale note one or two semitones above, across the octave too: in C major E
            // (4) gives F (5), and B (11) gives C (0). No step of either scale is wider than two
            // semitones, so one is found even for the raised seventh of a minor key's V7.
            const auto next = std::find_if(scale.begin(), scale.end(),
                                           [&](int s) { return wrapped(s - (tone - song.tonic)) > 0 && wrapped(s - (tone - song.tonic)) <= 2; });
            const int passing = next == scale.end() ? tone : song.tonic + *next;
            add_note(melody, rate, start + b * beat, beat / 2, note_from(67, tone), song.cents, 0.4, 3, 0.5);
            // Folding can put the passing note below the chord tone: in C major F is played as 77,
            // and the G after it as 67.
            add_note(melody, rate, start + (b + 0.5) * beat, beat / 2, note_from(67, passing), song.cents, 0.3, 3, 0.5);
            // The voice sings the chord tones a beat each, from C4 up.
            add_note(vocals, rate, start + b * beat, beat, note_from(60, tone), song.cents, 0.4, 5, 1.0);
        }
    }
    const QDir dir(folder);
    QList<MixerTrack> rows;
    const auto add_row = [&](const QString& name, const QString& file, std::vector<float>& stem, double peak) {
        // Each stem gets its own peak, so the levels passed to add_note() only weigh notes of the
        // same stem against each other.
        normalise(stem, peak);
        rows.append({name, write_mono(dir.filePath(file), stem, rate), QString()});
    };
    // The order of these calls is the order of the rows answered.
    add_row(QStringLiteral("Vocals"), QStringLiteral("vocals.wav"), vocals, 0.5);
    if (song.drums) {
        // A first bar at 0 s and the song's own length keep the kit on the beats of the other
        // stems. The tom goes in before the scaling, so the peak covers both.
        std::vector<float> kit = drums(Pattern{song.bpm, ROCK, 0.0, song.seconds()}, rate);
        // A floor tom a tritone above the tonic, loud, on every beat.
        for (int b = 0; b < song.bars() * 4; ++b)
            add_note(kit, rate, b * beat, beat, note_from(41, song.tonic + 6), song.cents, 0.8, 2, 0.25);
        add_row(QStringLiteral("Drums"), QStringLiteral("drums.wav"), kit, 0.9);
    }
    add_row(QStringLiteral("Bass"), QStringLiteral("bass.wav"), bass, 0.6);
    add_row(QStringLiteral("Other"), QStringLiteral("other.wav"), melody, 0.4);
    add_row(QStringLiteral("Piano"), QStringLiteral("piano.wav"), piano, 0.4);
    return rows;
}

QString write_noise(const QString& path, double seconds, int rate)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    std::uint32_t seed = 12345;
    for (float& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        // A fixed seed gives the same noise each time. Its peak of 0.25 is about -12 dBFS.
        v = static_cast<float>(0.25 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    return write_mono(path, samples, rate);
}

bool write_odd_inputs(const QString& folder)
{
    const QDir dir(folder);
    if (write_noise(dir.filePath(QStringLiteral("noise.wav")), 10.0, 44100).isEmpty() ||
        !QDir().mkpath(dir.filePath(QStringLiteral("empty"))))
        return false;
    QFile notes(dir.filePath(QStringLiteral("notes.wav")));
    // The first four bytes are the tag a WAV file opens with; plain text stands where the size and
    // the format should follow.
    return notes.open(QIODevice::WriteOnly) && notes.write("RIFF but nothing else") > 0;
}

QString write_pitchless_stem(const QString& path, const QString& kind, double seconds)
{
    if (kind == QLatin1String("noise"))
        return write_noise(path, seconds, 44100);
    if (kind == QLatin1String("drums"))
        return write_mono(path, drums(Pattern{120.0, ROCK, 0.0, seconds}, 44100), 44100);
    // Any other kind gives silence, whose length is fixed at 5 s whatever `seconds` says.
    return write_mono(path, std::vector<float>(44100 * 5, 0.0f), 44100);
}

}  // namespace stemdesk::test
