#pragma once

// How much of each pitch class a sound holds over its whole length, for
// the song's key. The sound is read block by block at its own rate, its
// channels averaged, brought to about 8 kHz (a fourth-order low-pass at
// 2 kHz before every step-th sample is kept), and cut into windows of 4096
// samples (about half a second) half overlapping. A window's spectrum
// (a radix-2 FFT of our own) gives its peaks between 52 Hz and 2 kHz; each
// peak's frequency, refined between bins, lands on a circle of 120 steps
// of 10 cents, weighted by its amplitude. The circle keeps where a song's
// notes lie against A = 440 Hz, so a song tuned off (a quarter-tone
// sharp, say) still folds onto the right twelve classes: the tuning is
// read from the circle itself (PitchCircle::tuning_semitones). Memory is
// the circle and a few blocks, whatever the sound's length.
//
// Why peaks of an FFT rather than a bank of filters per semitone: a peak's
// place is measured to a few cents wherever it falls, which the tuning
// needs; a bank of one filter per semitone would have to be set at a
// tuning that is not yet known.
//
// One thread per PitchCircleReader at a time; readers on different threads
// are independent.

#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace stemdesk {

inline constexpr std::size_t PITCH_CLASSES = 12;
using PitchClasses = std::array<double, PITCH_CLASSES>;  // index 0 is C, 9 is A

struct PitchCircle {
    // Steps per semitone and around the octave; step 0 is centred on C
    // in A = 440 Hz tuning.
    static constexpr std::size_t STEPS_PER_SEMITONE = 10;
    static constexpr std::size_t STEPS = STEPS_PER_SEMITONE * PITCH_CLASSES;
    std::array<double, STEPS> weight{};  // peak amplitude (full scale 1) × windows, >= 0
    double seconds = 0.0;                // of sound read

    double total() const;
    // Adds `other`'s weights times `scale`.
    void add(const PitchCircle& other, double scale);
    // Where the notes lie against equal temperament at A = 440 Hz, in
    // semitones, in [-0.5, 0.5): the circular mean of the weights'
    // offsets from their nearest semitone. 0 for an empty circle.
    double tuning_semitones() const;
    // The twelve classes, each the weights within half a semitone of its
    // note at the circle's own tuning.
    PitchClasses classes() const;
    // The same at a tuning given (tuning_semitones() of another circle:
    // a beat's notes are too few to tell the song's tuning).
    PitchClasses classes_at(double tuning_semitones) const;
    // The same with each weight counted in full within `full_semitones`
    // of its note, not at all from `none_semitones` on, and linearly less
    // between: for the chords, which an overtone lying between two notes
    // (a 7th harmonic) must not add to.
    PitchClasses centred_classes_at(double tuning_semitones, double full_semitones, double none_semitones) const;
};

// What a sound's peaks are taken for: notes of any number (chords, a
// melody over them), or a single line (a bass), each of whose notes sounds
// with overtones that fold onto other classes (its 3rd, 5th, 6th, 7th, 9th
// and 10th harmonics: its fifth, major third and minor seventh). A line's
// peaks at such an overtone of a lower peak of the same window are left
// out: a bass's 5th harmonics otherwise put a major third over every
// minor chord it roots, and its 7th a seventh over every triad.
enum class PitchParts { notes, line };

// Gathers a PitchCircle from mono samples pushed to it in blocks of any
// size.
class PitchCircleReader {
public:
    // `rate`: the samples' rate in Hz, 8 kHz to 768 kHz; another throws
    // std::invalid_argument.
    explicit PitchCircleReader(int rate, PitchParts parts = PitchParts::notes);
    ~PitchCircleReader();
    PitchCircleReader(const PitchCircleReader&) = delete;
    PitchCircleReader& operator=(const PitchCircleReader&) = delete;

    // Samples not finite or beyond ±1e4 (a damaged file's) are taken as
    // silence.
    void push(std::span<const float> mono);
    // What was pushed, the last part window included.
    PitchCircle finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The circle of a sound file, its channels averaged. Throws
// std::runtime_error naming the file when it cannot be read, and
// std::runtime_error("Cancelled") when a stop is requested.
PitchCircle file_pitch_circle(const QString& path, std::stop_token stop = {}, PitchParts parts = PitchParts::notes);

// The circles of consecutive spans of equal length (a song's beats), for
// its chords: span i runs from origin_s + i·span_s, and holds the windows
// whose centre lies in it. The windows are shorter than the whole song's
// (2048 samples at about 8 kHz, every 64 ms) so that each beat has several
// of its own; peaks are found and placed as above. A span's `seconds` is
// how much of it the sound covers. Memory is the spans' circles (about
// 1 KB each) and a few blocks.
class PitchSpanReader {
public:
    // `rate` as PitchCircleReader's; `span_s` 0.05 to 60 seconds,
    // `origin_s` before the sound's start (0) or less than a span after it
    // (what comes before it is dropped); others throw
    // std::invalid_argument.
    PitchSpanReader(int rate, double origin_s, double span_s, PitchParts parts = PitchParts::notes);
    ~PitchSpanReader();
    PitchSpanReader(PitchSpanReader&&) noexcept;
    PitchSpanReader& operator=(PitchSpanReader&&) = delete;

    void push(std::span<const float> mono);
    // One circle per span from the origin to the sound's end (the last one
    // partly covered), silent spans empty. Once.
    std::vector<PitchCircle> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// PitchSpanReader over a sound file, its channels averaged; throws as
// file_pitch_circle().
std::vector<PitchCircle> file_pitch_spans(const QString& path, double origin_s, double span_s,
                                          std::stop_token stop = {}, PitchParts parts = PitchParts::notes);

}  // namespace stemdesk
