#pragma once

// The one wrapper around libsndfile. Files are opened through Qt (QFile to
// read, QSaveFile to write) and handed to libsndfile as virtual I/O, so
// paths work the same on every platform and a written file only replaces
// its target once it is complete. Every failure throws std::runtime_error
// with a text that names the file and carries libsndfile's or the system's
// reason.
//
// An object is used by one thread at a time; different objects may be used
// on different threads at once. In a build without libsndfile
// (STEMDESK_HAVE_SNDFILE undefined) every constructor throws.

#include <QString>

#include <cstddef>
#include <memory>

namespace stemdesk {

// Reads a sound file of any format libsndfile knows, frames × channels.
// Only a regular file (or a link to one) is opened: a FIFO, a device or a
// folder fails with "'<path>' is not a regular file" before anything
// waits on it.
class SoundFileReader {
public:
    explicit SoundFileReader(const QString& path);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int channels() const;
    int sample_rate() const;
    // The frame count the file's header announces. Unverified: a damaged
    // or forged file may hold fewer frames or more; nothing is sized from it.
    std::size_t frames() const;

    // Reads up to `frames` frames into `out` (frames × channels doubles,
    // full scale ±1) and returns how many were read; 0 at the end.
    std::size_t read(double* out, std::size_t frames);
    // The same as 32-bit floats. For files of integer samples of at most
    // 24 bits (has_small_integer_samples()) these are exactly the doubles'
    // values, converted.
    std::size_t read(float* out, std::size_t frames);
    // Whether the file holds integer samples of at most 24 bits (8-, 16- or
    // 24-bit PCM in any container): each is finite, within ±1 and exact
    // in 32-bit.
    bool has_small_integer_samples() const;
    // Moves the read position to `frame`; the next read() starts there, or
    // gives 0 when the file holds fewer frames. Where libsndfile cannot
    // seek there (beyond the header's count, or in a compressed file whose
    // header is wrong), the file is read from its start up to the frame.
    void seek(std::size_t frame);

    // Passes over up to `frames` frames and returns how many there were
    // (fewer only at the end). Frames that libsndfile counts from the data
    // it found (uncompressed WAV, AIFF and the like) are skipped by seeking,
    // all but the last few, which are read to see that they are there;
    // other files are decoded all the way.
    std::size_t skip(std::size_t frames);

    // The frames the file really holds, found by reading, whatever its
    // header says; the read position is back at the start afterwards. As
    // skip() counts them, except that a compressed file whose header gives
    // a count is checked where that count says it ends (a seek and the
    // last block read) rather than decoded throughout; where the check
    // fails (a file cut short, a header that lies or says nothing, as
    // streams written through a pipe do), it is decoded all the way.
    std::size_t count_frames();

    // Whether frames() was counted from the data the file holds rather
    // than taken on the header's word: uncompressed samples in WAV, AIFF
    // and the like, where libsndfile sizes the data from the file.
    bool counts_frames_from_data() const;

    // Whether the file is MPEG audio (MP3).
    bool is_mp3() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The formats the program writes. MP3 is constant 320 kbit/s.
enum class SoundFileFormat { wav_pcm_16, wav_pcm_24, wav_float, flac_pcm_16, flac_pcm_24, mp3 };

// Writes a sound file into a temporary file beside `path`, which commit()
// renames over `path`. Destroyed without commit(), or when any step fails,
// it removes the temporary file and leaves whatever was at `path` untouched.
// A `path` that is a symbolic link is refused, wherever it leads.
class SoundFileWriter {
public:
    SoundFileWriter(const QString& path, int channels, int sample_rate, SoundFileFormat format);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Appends `frames` frames (frames × channels floats). libsndfile
    // converts them to the file's sample format.
    void write(const float* frames_data, std::size_t frames);
    // Completes the file and waits until its data is on the disk, so that
    // commit() has only the rename left; for the thread that wrote it, while
    // others still work. commit() calls it when nothing did.
    void finish();
    // Completes the file and puts it in place of `path`.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace stemdesk
