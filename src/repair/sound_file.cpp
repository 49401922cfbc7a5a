/*
 * Reads and writes sound files through libsndfile, with Qt file devices doing the actual input and
 * output by way of callbacks. A reader opens its file at construction and hands out frames as
 * doubles. A writer sends frames to a QSaveFile, and the target path changes only when commit()
 * succeeds; a writer destroyed before that leaves the target as it was. Failures throw
 * std::runtime_error with the path and a reason. In a build without libsndfile, both constructors
 * throw instead.
 */
#include "repair/sound_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#ifdef STEMDESK_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace stemdesk {

namespace {

// The three texts are filled in by one arg() call, so a path that itself contains "%1" is not
// substituted again.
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

// Virtual I/O over a Qt file device (QFile or QSaveFile).
sf_count_t vio_filelen(void* user)
{
    return static_cast<QFileDevice*>(user)->size();
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    // `whence` follows fseek(): an offset of -10 from SEEK_END on a 100-byte file goes to 90.
    // SEEK_SET leaves the offset as it is.
    auto* dev = static_cast<QFileDevice*>(user);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += dev->pos();
    else if (whence == SEEK_END)
        target += dev->size();
    return dev->seek(target) ? dev->pos() : -1;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user)
{
    // Qt answers -1 on an error, while libsndfile expects a byte count, so that becomes 0.
    return std::max<qint64>(0, static_cast<QFileDevice*>(user)->read(static_cast<char*>(ptr), count));
}

// Writes until all is written or the device fails: a partial write (the
// disk filling up, a size limit) is followed by one that reports the reason.
sf_count_t vio_write(const void* ptr, sf_count_t count, void* user)
{
    auto* dev = static_cast<QFileDevice*>(user);
    const auto* bytes = static_cast<const char*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const qint64 n = dev->write(bytes + done, count - done);
        // Stopping at 0 as well as at an error keeps a device that accepts nothing from looping
        // forever. The short count returned tells libsndfile that the write failed.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t vio_tell(void* user)
{
    return static_cast<QFileDevice*>(user)->pos();
}

SF_VIRTUAL_IO qt_virtual_io()
{
    return SF_VIRTUAL_IO{vio_filelen, vio_seek, vio_read, vio_write, vio_tell};
}

// Opens `dev` with libsndfile, or throws with libsndfile's reason.
SNDFILE* open_virtual(QFileDevice& dev, int mode, SF_INFO& info, const QString& what, const QString& path)
{
    // libsndfile keeps the address of `dev` and calls back through it until sf_close(), so the
    // device must outlive the returned handle.
    SF_VIRTUAL_IO vio = qt_virtual_io();
    const std::lock_guard<std::mutex> lock(open_mutex());
    SNDFILE* sf = sf_open_virtual(&vio, mode, &info, &dev);
    // The lock is still held here, so the reason read belongs to this open.
    if (!sf)
        fail(what, path, QString::fromUtf8(sf_strerror(nullptr)));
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
    }
    // Reached only by a value outside the enumeration; 0 is no valid format, so sf_format_check()
    // refuses it.
    return 0;
}

}  // namespace

// Held on the heap, so `file` keeps the address that libsndfile was given.
struct SoundFileReader::Impl {
    QString path;
    QFile file;
    SF_INFO info{};
    SNDFILE* sf = nullptr;
};

SoundFileReader::SoundFileReader(const QString& path) : d_(std::make_unique<Impl>())
{
    const QString what = QStringLiteral("Cannot read sound file");
    d_->path = path;
    d_->file.setFileName(path);
    if (!d_->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(what, path, d_->file.errorString());
    // Should this throw, the destructor does not run, but d_ is still destroyed and closes the
    // file.
    d_->sf = open_virtual(d_->file, SFM_READ, d_->info, what, path);
}

SoundFileReader::~SoundFileReader()
{
    // Runs before d_ is destroyed, while the device behind the handle still exists.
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

// `out` must have room for frames × channels values. Fewer frames than asked for may come back,
// and 0 at the end of the file. An error throws only when no frame was read; frames that did
// arrive are returned.
std::size_t SoundFileReader::read(double* out, std::size_t frames)
{
    const sf_count_t got = sf_readf_double(d_->sf, out, static_cast<sf_count_t>(frames));
    if (got <= 0 && sf_error(d_->sf) != SF_ERR_NO_ERROR)
        fail(QStringLiteral("Cannot read sound file"), d_->path, QString::fromUtf8(sf_strerror(d_->sf)));
    return static_cast<std::size_t>(std::max<sf_count_t>(0, got));
}

struct SoundFileWriter::Impl {
    QString path;
    QSaveFile file;
    SNDFILE* sf = nullptr;
    int channels = 0;

    // Closes libsndfile's side (which writes the final header); true when
    // that succeeded.
    bool close_sound()
    {
        if (!sf)
            return true;
        // sf_close() frees the handle whatever it returns, so the pointer is cleared in both
        // cases. This lets the destructor call close_sound() again after commit() without harm.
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
    // Checked before the file is opened, so that an impossible combination creates no temporary
    // file.
    if (channels < 1 || sample_rate < 1 || !sf_format_check(&info))
        fail(what, path,
             QStringLiteral("%1 channels at %2 Hz cannot be written in this format").arg(channels).arg(sample_rate));
    d_->file.setFileName(path);
    // Without Qt's buffer a full disk shows in the write() that meets it, where vio_write() can
    // pass it on.
    if (!d_->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(what, path, d_->file.errorString());
    d_->sf = open_virtual(d_->file, SFM_WRITE, info, what, path);
}

SoundFileWriter::~SoundFileWriter()
{
    // Closing writes the header through the device, so it must come before the QSaveFile is
    // destroyed. The result is dropped, as commit() is where a failure is reported.
    d_->close_sound();
    // An uncommitted QSaveFile removes its temporary file when destroyed.
}

void SoundFileWriter::write(const float* frames_data, std::size_t frames)
{
    const auto wanted = static_cast<sf_count_t>(frames);
    // The device's error is preferred as the reason, since libsndfile sees only a short count from
    // vio_write().
    if (sf_writef_float(d_->sf, frames_data, wanted) != wanted) {
        QString reason = d_->file.error() != QFileDevice::NoError ? d_->file.errorString()
                                                                   : QString::fromUtf8(sf_strerror(d_->sf));
        fail(QStringLiteral("Cannot write sound file"), d_->path, reason);
    }
}

// Must be the last call on a writer, as it closes the libsndfile handle that write() needs.
void SoundFileWriter::commit()
{
    const QString what = QStringLiteral("Cannot write sound file");
    // The order matters: the final header is written on closing, so the temporary file is complete
    // only after that. A failure here throws before the target is replaced.
    if (!d_->close_sound() || d_->file.error() != QFileDevice::NoError)
        fail(what, d_->path, d_->file.errorString());
    if (!d_->file.commit())
        fail(what, d_->path, d_->file.errorString());
}

#else  // no libsndfile in this build

namespace {

[[noreturn]] void no_sndfile(const QString& path)
{
    fail(QStringLiteral("Cannot open sound file"), path,
         QStringLiteral("this build has no sound-file support (libsndfile)"));
}

}  // namespace

// The empty definitions complete the types, which the unique_ptr members need for their
// destruction.
struct SoundFileReader::Impl {};
struct SoundFileWriter::Impl {};

SoundFileReader::SoundFileReader(const QString& path)
{
    no_sndfile(path);
}
SoundFileReader::~SoundFileReader() = default;
// The constructors always throw in this build, so no object exists to call these members on; they
// are defined so that callers still link.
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

SoundFileWriter::SoundFileWriter(const QString& path, int, int, SoundFileFormat)
{
    no_sndfile(path);
}
SoundFileWriter::~SoundFileWriter() = default;
void SoundFileWriter::write(const float*, std::size_t) {}
void SoundFileWriter::commit() {}

#endif

}  // namespace stemdesk
