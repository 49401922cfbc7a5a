#include "audio/sound_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef STEMDESK_HAVE_SNDFILE
#include <sndfile.h>
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "audio/riff_header.h"
#include "core/safe_write.h"

namespace stemdesk {

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("%1 '%2': %3").arg(what, QDir::toNativeSeparators(path), reason).toStdString());
}

}  // namespace

#ifdef STEMDESK_HAVE_SNDFILE

namespace {

// libsndfile reports a failed open through one process-wide error slot
// (sf_strerror(nullptr)); opening under this lock keeps concurrent opens
// from reading each other's reason.
std::mutex& open_mutex()
{
    static std::mutex m;
    return m;
}

// A Qt file device (QFile or QSaveFile) seen through a buffer of
// BUFFER_BYTES: libsndfile reads and writes a few kilobytes at a time,
// which would otherwise cost one system call each. It holds read-ahead
// data or pending writes, never both; `pos_` is the position libsndfile
// sees. A failed write surfaces at the flush that meets it, as a short
// write or a failed seek, and in the device's error state.
class BufferedDevice {
public:
    explicit BufferedDevice(QFileDevice& dev) : dev_(dev) {}

    QFileDevice& device() { return dev_; }

    qint64 size()
    {
        return flush() ? dev_.size() : -1;
    }

    qint64 tell() const { return pos_; }

    qint64 seek(qint64 target)
    {
        if (!flush() || !dev_.seek(target))
            return -1;
        read_pos_ = read_len_ = 0;
        pos_ = target;
        return pos_;
    }

    qint64 read(char* out, qint64 count)
    {
        if (!flush())
            return 0;
        qint64 done = 0;
        while (done < count) {
            if (read_pos_ == read_len_) {
                if (count - done >= BUFFER_BYTES) {  // large reads need no copy
                    const qint64 n = dev_.read(out + done, count - done);
                    if (n <= 0)
                        break;
                    done += n;
                    continue;
                }
                buffer_.resize(BUFFER_BYTES);
                const qint64 n = dev_.read(buffer_.data(), BUFFER_BYTES);
                if (n <= 0)
                    break;
                read_pos_ = 0;
                read_len_ = n;
            }
            const qint64 take = std::min(read_len_ - read_pos_, count - done);
            std::memcpy(out + done, buffer_.data() + read_pos_, static_cast<std::size_t>(take));
            read_pos_ += take;
            done += take;
        }
        pos_ += done;
        return done;
    }

    qint64 write(const char* in, qint64 count)
    {
        if (read_pos_ != read_len_ && seek(pos_) < 0)  // drop read-ahead first
            return 0;
        read_pos_ = read_len_ = 0;
        pending_.insert(pending_.end(), in, in + count);
        pos_ += count;
        if (static_cast<qint64>(pending_.size()) >= BUFFER_BYTES && !flush())
            return 0;
        return count;
    }

    // Writes what is pending; false when the device failed, now or before
    // (a failure is final). Retries a partial write, so that a full disk
    // reports its reason.
    bool flush()
    {
        qint64 done = 0;
        const auto total = static_cast<qint64>(pending_.size());
        while (failure_.isEmpty() && done < total) {
            const qint64 n = dev_.write(pending_.data() + done, total - done);
            if (n <= 0) {
                failure_ = dev_.errorString();
                break;
            }
            done += n;
        }
        pending_.clear();
        return failure_.isEmpty();
    }

    // The reason of the first failed write; empty while none failed. Kept
    // here because a later successful seek clears the device's own error.
    const QString& failure() const { return failure_; }

private:
    static constexpr qint64 BUFFER_BYTES = 1 << 20;
    QFileDevice& dev_;
    std::vector<char> buffer_;   // read-ahead
    qint64 read_pos_ = 0;
    qint64 read_len_ = 0;
    std::vector<char> pending_;  // writes not yet on the device
    qint64 pos_ = 0;
    QString failure_;
};

sf_count_t vio_filelen(void* user)
{
    return static_cast<BufferedDevice*>(user)->size();
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    auto* dev = static_cast<BufferedDevice*>(user);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += dev->tell();
    else if (whence == SEEK_END)
        target += dev->size();
    return dev->seek(target);
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user)
{
    return static_cast<BufferedDevice*>(user)->read(static_cast<char*>(ptr), count);
}

sf_count_t vio_write(const void* ptr, sf_count_t count, void* user)
{
    return static_cast<BufferedDevice*>(user)->write(static_cast<const char*>(ptr), count);
}

sf_count_t vio_tell(void* user)
{
    return static_cast<BufferedDevice*>(user)->tell();
}

SF_VIRTUAL_IO qt_virtual_io()
{
    return SF_VIRTUAL_IO{vio_filelen, vio_seek, vio_read, vio_write, vio_tell};
}

// Opens `dev` with libsndfile, or throws with libsndfile's reason.
SNDFILE* open_virtual(BufferedDevice& dev, int mode, SF_INFO& info, const QString& what, const QString& path)
{
    SF_VIRTUAL_IO vio = qt_virtual_io();
    const std::lock_guard<std::mutex> lock(open_mutex());
    SNDFILE* sf = sf_open_virtual(&vio, mode, &info, &dev);
    if (!sf) {
        QString reason = QString::fromUtf8(sf_strerror(nullptr));
        // What libsndfile says when a decoder (mpg123's among them) finds
        // too little to read; the file here is always a plain file.
        if (reason.contains(QLatin1String("possibly a pipe")))
            reason = QStringLiteral("it is cut short or damaged (too little of it could be read to find its sound)");
        fail(what, path, reason);
    }
    return sf;
}

int sndfile_format(SoundFileFormat format)
{
    switch (format) {
    case SoundFileFormat::wav_pcm_16:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFileFormat::wav_pcm_24:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case SoundFileFormat::wav_float:
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case SoundFileFormat::flac_pcm_16:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFileFormat::flac_pcm_24:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    case SoundFileFormat::mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

}  // namespace

struct SoundFileReader::Impl {
    QString path;
    QFile file;
    BufferedDevice io{file};
    SF_INFO info{};
    SNDFILE* sf = nullptr;

    // Opens libsndfile on the file again, from its start.
    void reopen()
    {
        const QString what = QStringLiteral("Cannot read sound file");
        if (sf)
            sf_close(sf);
        sf = nullptr;
        if (io.seek(0) != 0)
            fail(what, path, file.errorString());
        info = SF_INFO{};
        sf = open_virtual(io, SFM_READ, info, what, path);
    }
};

SoundFileReader::SoundFileReader(const QString& path) : d_(std::make_unique<Impl>())
{
    const QString what = QStringLiteral("Cannot read sound file");
    d_->path = path;
    if (path.isEmpty())  // QFile would also warn on the console
        fail(what, path, QStringLiteral("No file name specified"));
    // Opening a FIFO for reading waits for a writer, and a device or a
    // folder is no sound file: only regular files are opened.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path.toStdU16String()), ec);
    if (status.type() != std::filesystem::file_type::not_found && !ec &&
        status.type() != std::filesystem::file_type::regular)
        throw std::runtime_error(
            QStringLiteral("'%1' is not a regular file").arg(QDir::toNativeSeparators(path)).toStdString());
    // A header that libsndfile would never finish reading.
    if (const QString problem = riff_file_problem(path); !problem.isEmpty())
        fail(what, path, QStringLiteral("its header is damaged (%1)").arg(problem));
    d_->file.setFileName(path);
    if (!d_->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(what, path, d_->file.errorString());
    d_->sf = open_virtual(d_->io, SFM_READ, d_->info, what, path);
}

SoundFileReader::~SoundFileReader()
{
    if (d_->sf)
        sf_close(d_->sf);
}

int SoundFileReader::channels() const
{
    return d_->info.channels;
}

int SoundFileReader::sample_rate() const
{
    return d_->info.samplerate;
}

std::size_t SoundFileReader::frames() const
{
    return static_cast<std::size_t>(std::max<sf_count_t>(0, d_->info.frames));
}

std::size_t SoundFileReader::read(double* out, std::size_t frames)
{
    const sf_count_t got = sf_readf_double(d_->sf, out, static_cast<sf_count_t>(frames));
    if (got <= 0 && sf_error(d_->sf) != SF_ERR_NO_ERROR)
        fail(QStringLiteral("Cannot read sound file"), d_->path, QString::fromUtf8(sf_strerror(d_->sf)));
    return static_cast<std::size_t>(std::max<sf_count_t>(0, got));
}

std::size_t SoundFileReader::read(float* out, std::size_t frames)
{
    const sf_count_t got = sf_readf_float(d_->sf, out, static_cast<sf_count_t>(frames));
    if (got <= 0 && sf_error(d_->sf) != SF_ERR_NO_ERROR)
        fail(QStringLiteral("Cannot read sound file"), d_->path, QString::fromUtf8(sf_strerror(d_->sf)));
    return static_cast<std::size_t>(std::max<sf_count_t>(0, got));
}

bool SoundFileReader::is_mp3() const
{
    return (d_->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

bool SoundFileReader::has_small_integer_samples() const
{
    switch (d_->info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
        return true;
    default:
        return false;
    }
}

namespace {

// Containers whose samples lie one after the other, every frame the same
// size: libsndfile counts their frames from the size of the data it finds
// in the file, so a seek within that count lands on data that is there.
bool has_fixed_size_frames(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
        break;
    default:
        return false;
    }
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

// Frames read for real at the end of a skip, to see that they are there,
// and per call where the file is decoded (the block the repair reads in,
// so that a damaged file ends at the same frame both ways).
constexpr sf_count_t SKIP_READ_FRAMES = 1 << 14;
// Seek targets are kept below this, far beyond any real file, so that
// sums of frame counts cannot overflow.
constexpr sf_count_t MAX_SEEK_FRAME = SF_COUNT_MAX / 4;

}  // namespace

std::size_t SoundFileReader::skip(std::size_t frames)
{
    std::size_t done = 0;
    const sf_count_t claimed = d_->info.frames;
    if (has_fixed_size_frames(d_->info)) {
        const sf_count_t here = sf_seek(d_->sf, 0, SEEK_CUR);
        const sf_count_t target =
            std::min(here + static_cast<sf_count_t>(std::min<std::size_t>(frames, SF_COUNT_MAX / 2)), claimed) -
            SKIP_READ_FRAMES;
        if (here >= 0 && target > here && sf_seek(d_->sf, target, SEEK_SET) == target)
            done = static_cast<std::size_t>(target - here);
    }
    std::vector<double> scratch(static_cast<std::size_t>(SKIP_READ_FRAMES) * static_cast<std::size_t>(channels()));
    while (done < frames) {
        const std::size_t got =
            read(scratch.data(), std::min<std::size_t>(frames - done, static_cast<std::size_t>(SKIP_READ_FRAMES)));
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void SoundFileReader::seek(std::size_t frame)
{
    const auto target = static_cast<sf_count_t>(std::min<std::size_t>(frame, MAX_SEEK_FRAME));
    if (target <= d_->info.frames && sf_seek(d_->sf, target, SEEK_SET) == target)
        return;
    // libsndfile seeks only within the header's count, and a decoder asked
    // for frames that are not there (a cut file, a header that lies) may
    // fail every later call: start afresh and read up to the frame.
    d_->reopen();
    skip(frame);
}

std::size_t SoundFileReader::count_frames()
{
    d_->reopen();
    const sf_count_t claimed = d_->info.frames;
    std::optional<std::size_t> counted;
    if (!has_fixed_size_frames(d_->info) && claimed > 0 && claimed <= MAX_SEEK_FRAME) {
        // Check the header's count where the file should end: the frames
        // before the last block are taken as counted once the last block
        // is there to read.
        const sf_count_t near_end = std::max<sf_count_t>(0, claimed - SKIP_READ_FRAMES);
        if (sf_seek(d_->sf, near_end, SEEK_SET) == near_end) {
            const std::size_t rest = skip(std::numeric_limits<std::size_t>::max());
            if (rest > 0 || near_end == 0)
                counted = static_cast<std::size_t>(near_end) + rest;
        }
        d_->reopen();
    }
    if (!counted) {
        counted = skip(std::numeric_limits<std::size_t>::max());
        d_->reopen();
    }
    return *counted;
}

bool SoundFileReader::counts_frames_from_data() const
{
    return has_fixed_size_frames(d_->info);
}

struct SoundFileWriter::Impl {
    QString path;
    QSaveFile file;
    BufferedDevice io{file};
    SNDFILE* sf = nullptr;
    int channels = 0;
    bool finished = false;  // all data written and synced

    // Why writing failed: the device's reason when it refused data, else
    // libsndfile's.
    QString reason() const
    {
        if (!io.failure().isEmpty())
            return io.failure();
        return sf ? QString::fromUtf8(sf_strerror(sf)) : QStringLiteral("closing the file failed");
    }

    // Closes libsndfile's side (which writes the final header); true when
    // that succeeded.
    bool close_sound()
    {
        if (!sf)
            return true;
        const int rc = sf_close(sf);
        sf = nullptr;
        return rc == 0;
    }
};

SoundFileWriter::SoundFileWriter(const QString& path, int channels, int sample_rate, SoundFileFormat format)
    : d_(std::make_unique<Impl>())
{
    const QString what = QStringLiteral("Cannot write sound file");
    d_->path = path;
    d_->channels = channels;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = sndfile_format(format);
    if (channels < 1 || sample_rate < 1 || !sf_format_check(&info))
        fail(what, path,
             QStringLiteral("%1 channels at %2 Hz cannot be written in this format").arg(channels).arg(sample_rate));
    // QSaveFile would write to where a link leads; the file written is
    // always the one named.
    if (const QString link = link_in_the_way(path); !link.isEmpty())
        fail(what, path, link);
    d_->file.setFileName(path);
    if (!d_->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(what, path, d_->file.errorString());
    d_->sf = open_virtual(d_->io, SFM_WRITE, info, what, path);
    if (format == SoundFileFormat::mp3) {
        // Constant bit rate at the encoder's best (level 0 is 320 kbit/s).
        // The level goes first: setting the mode re-applies the level, and
        // fails while none is set.
        int mode = SF_BITRATE_MODE_CONSTANT;
        double level = 0.0;
        if (!sf_command(d_->sf, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level)) ||
            !sf_command(d_->sf, SFC_SET_BITRATE_MODE, &mode, sizeof(mode)))
            fail(what, path, QString::fromUtf8(sf_strerror(d_->sf)));
    }
}

SoundFileWriter::~SoundFileWriter()
{
    d_->close_sound();
    // An uncommitted QSaveFile removes its temporary file when destroyed.
}

void SoundFileWriter::write(const float* frames_data, std::size_t frames)
{
    const auto wanted = static_cast<sf_count_t>(frames);
    if (sf_writef_float(d_->sf, frames_data, wanted) != wanted)
        fail(QStringLiteral("Cannot write sound file"), d_->path, d_->reason());
}

void SoundFileWriter::finish()
{
    if (d_->finished)
        return;
    const bool closed = d_->close_sound();
    if (!d_->io.flush() || !closed)
        fail(QStringLiteral("Cannot write sound file"), d_->path, d_->reason());
#ifdef Q_OS_UNIX
    // commit() syncs too, then with nothing left to write.
    if (::fdatasync(d_->file.handle()) != 0)
        fail(QStringLiteral("Cannot write sound file"), d_->path, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    d_->finished = true;
}

void SoundFileWriter::commit()
{
    finish();
    if (!d_->file.commit())
        fail(QStringLiteral("Cannot write sound file"), d_->path, d_->file.errorString());
}

#else  // no libsndfile in this build

namespace {

[[noreturn]] void no_sndfile(const QString& path)
{
    fail(QStringLiteral("Cannot open sound file"), path,
         QStringLiteral("this build has no sound-file support (libsndfile)"));
}

}  // namespace

struct SoundFileReader::Impl {};
struct SoundFileWriter::Impl {};

SoundFileReader::SoundFileReader(const QString& path)
{
    no_sndfile(path);
}
SoundFileReader::~SoundFileReader() = default;
int SoundFileReader::channels() const
{
    return 0;
}
int SoundFileReader::sample_rate() const
{
    return 0;
}
std::size_t SoundFileReader::frames() const
{
    return 0;
}
std::size_t SoundFileReader::read(double*, std::size_t)
{
    return 0;
}
std::size_t SoundFileReader::read(float*, std::size_t)
{
    return 0;
}
bool SoundFileReader::has_small_integer_samples() const
{
    return false;
}
void SoundFileReader::seek(std::size_t) {}
std::size_t SoundFileReader::skip(std::size_t)
{
    return 0;
}
std::size_t SoundFileReader::count_frames()
{
    return 0;
}
bool SoundFileReader::counts_frames_from_data() const
{
    return false;
}

SoundFileWriter::SoundFileWriter(const QString& path, int, int, SoundFileFormat)
{
    no_sndfile(path);
}
SoundFileWriter::~SoundFileWriter() = default;
void SoundFileWriter::write(const float*, std::size_t) {}
void SoundFileWriter::finish() {}
void SoundFileWriter::commit() {}

#endif

}  // namespace stemdesk
