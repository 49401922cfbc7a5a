/*
 * Supplies inputs and checks for the ducking tests: it loads reference arrays named in a JSON
 * manifest, generates interleaved signals, writes and reads sound files, and patches header fields
 * of finished files so that they claim a false rate or length. Missing reference data throws,
 * while the forging helpers answer false. Two helpers reach beyond their own call:
 * select_resampler() leaves a global flag set, and FileSizeLimit lowers a limit of the whole
 * process for as long as it lives.
 */
#include "support/duck_fixtures.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QJsonDocument>

#include <cmath>
#include <csignal>
#include <cstring>
#include <numbers>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/resource.h>
#endif

#include "core/tools.h"

namespace stemdesk::test {

bool sound_files_supported()
{
#ifdef STEMDESK_HAVE_SNDFILE
    return true;
#else
    return false;
#endif
}

bool select_resampler(bool hq)
{
#ifndef STEMDESK_HAVE_SOXR
    if (hq)
        return false;
#endif
    // The flag outlives the call, so later tests in the same process see it until it is set again.
    HAS_HQ_RESAMPLER = hq;
    return true;
}

QString golden_dir()
{
    return QStringLiteral(STEMDESK_TEST_DATA_DIR "/golden/duck");
}

QJsonArray golden_cases()
{
    QFile file(QDir(golden_dir()).filePath(QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("golden manifest missing");
    // Only a file that cannot be opened throws; broken JSON or a missing "cases" key gives an
    // empty array, and a loop over it runs zero times.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("cases")).toArray();
}

GoldenArray load_golden_array(const QJsonObject& array)
{
    QFile file(QDir(golden_dir()).filePath(array.value(QStringLiteral("file")).toString()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("golden file missing: " + file.fileName().toStdString());
    const QByteArray bytes = file.readAll();
    GoldenArray out;
    // Product of the dimensions; an empty shape leaves 1, a single value.
    qsizetype count = 1;
    for (const QJsonValue& v : array.value(QStringLiteral("shape")).toArray()) {
        out.shape.push_back(v.toInteger());
        count *= v.toInteger();
    }
    // Raw little-endian, the byte order of every machine this runs on.
    const bool f64 = array.value(QStringLiteral("dtype")).toString() == QStringLiteral("f64");
    // Any dtype other than "f64" is read as 4-byte floats.
    const qsizetype width = f64 ? 8 : 4;
    // Shape [1000, 2] in 4-byte floats must be exactly 2000 * 4 = 8000 bytes. The copies below
    // rely on this to stay inside the buffer.
    if (bytes.size() != count * width)
        throw std::runtime_error("golden file of the wrong size: " + file.fileName().toStdString());
    out.values.resize(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        if (f64) {
            std::memcpy(&out.values[static_cast<std::size_t>(i)], bytes.constData() + i * 8, 8);
        } else {
            // Copied into a float first and then widened, because the stored 4 bytes are not a
            // double; memcpy also avoids any demand on the alignment of the byte buffer.
            float v = 0.0f;
            std::memcpy(&v, bytes.constData() + i * 4, 4);
            out.values[static_cast<std::size_t>(i)] = v;
        }
    }
    return out;
}

std::vector<float> to_float(const std::vector<double>& values)
{
    return std::vector<float>(values.begin(), values.end());
}

Signal to_signal(const GoldenArray& array)
{
    // A one-dimensional shape is mono. With two dimensions the values already lie frame by frame,
    // so they need no reordering.
    const int channels = array.shape.size() > 1 ? static_cast<int>(array.shape[1]) : 1;
    return Signal{to_float(array.values), channels};
}

namespace {

template <class T>
QString compare_close_of(std::span<const T> actual, std::span<const double> expected, double tol)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1, expected %2").arg(actual.size()).arg(expected.size());
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double diff = std::fabs(static_cast<double>(actual[i]) - expected[i]);
        if (!(diff <= worst)) {  // also catches NaN
            worst = diff;
            at = i;
        }
    }
    if (worst <= tol)
        return QString();
    // 17 significant digits tell any two different doubles apart, so even a tiny difference shows
    // in the printed values.
    return QStringLiteral("largest difference %1 at index %2 (actual %3, expected %4), tolerance %5")
        .arg(worst)
        .arg(at)
        .arg(static_cast<double>(actual[at]), 0, 'g', 17)
        .arg(expected[at], 0, 'g', 17)
        .arg(tol);
}

}  // namespace

QString compare_close(std::span<const double> actual, std::span<const double> expected, double tol)
{
    return compare_close_of(actual, expected, tol);
}

QString compare_close(std::span<const float> actual, std::span<const double> expected, double tol)
{
    return compare_close_of(actual, expected, tol);
}

Signal sine_signal(std::size_t frames, int channels, int sr, double hz, double amplitude)
{
    Signal s{std::vector<float>(frames * static_cast<std::size_t>(channels)), channels};
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index, not from a running sum, so rounding errors do not
        // build up over a long signal.
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / sr));
        for (int c = 0; c < channels; ++c)
            s.data[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
    }
    return s;
}

Signal kick_signal(std::size_t frames, int channels, int sr, double beat_s)
{
    Signal s{std::vector<float>(frames * static_cast<std::size_t>(channels)), channels};
    // Rounded down to whole frames. It must be at least 1, since it is the divisor of the
    // remainder below.
    const auto beat = static_cast<std::size_t>(beat_s * sr);
    // Summed frame by frame because the pitch changes all the time. It runs on from one hit to the
    // next, so a hit need not start at phase zero.
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i % beat) / sr;  // seconds since the last hit
        const double hz = 50.0 + 100.0 * std::exp(-t / 0.03);
        phase += 2.0 * std::numbers::pi * hz / sr;
        const auto v = static_cast<float>(0.8 * std::exp(-t / 0.08) * std::sin(phase));
        for (int c = 0; c < channels; ++c)
            s.data[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
    }
    return s;
}

Signal constant_signal(std::size_t frames, int channels, float value)
{
    return Signal{std::vector<float>(frames * static_cast<std::size_t>(channels), value), channels};
}

void write_sound(const QString& path, const Signal& s, int sr, SoundFileFormat format)
{
    SoundFileWriter writer(path, s.channels, sr, format);
    writer.write(s.data.data(), s.frames());
    writer.commit();
}

StoredSound read_sound(const QString& path)
{
    SoundFileReader reader(path);
    StoredSound out;
    out.sr = reader.sample_rate();
    out.signal.channels = reader.channels();
    // Room for 4096 frames of all channels. read() counts frames, so its result is multiplied by
    // the channels to find the end of the filled part; 0 ends the loop.
    std::vector<double> block(4096 * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(block.data(), 4096))
        out.signal.data.insert(out.signal.data.end(), block.begin(),
                               block.begin() + static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(reader.channels())));
    return out;
}

int wav_bits_per_sample(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Only this much is searched: a "fmt " chunk that starts later counts as missing.
    const QByteArray bytes = file.read(4096);
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    auto u32 = [&](qsizetype at) { return qsizetype(qFromLittleEndian<quint32>(raw + at)); };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return 0;
    // A chunk is an 8-byte header, its data and a pad byte when the size is odd. A 27-byte chunk
    // at 12 puts the next one at 12 + 8 + 27 + 1 = 48.
    for (qsizetype at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
        if (bytes.mid(at, 4) == "fmt " && at + 24 <= bytes.size()) {
            // The field lies 14 bytes into the chunk's data, after the 8-byte header; the check
            // for 24 bytes keeps this 2-byte read inside the buffer.
            return qFromLittleEndian<quint16>(raw + at + 22);
        }
    }
    return 0;
}

bool forge_flac_header(const QString& path, int sample_rate, quint64 total_frames)
{
    // "fLaC", then the STREAMINFO block: a 4-byte header and 34 bytes, of
    // which bytes 10 to 17 hold the rate (20 bits), channels − 1 (3),
    // bits − 1 (5) and the total frame count (36).
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray head = file.read(42);
    // The low seven bits of the header byte are the block type, 0 for STREAMINFO; the top bit only
    // marks the last metadata block and may be either.
    if (head.size() != 42 || !head.startsWith("fLaC") || (head[4] & 0x7f) != 0)
        return false;
    // Past the marker and the block header, so that the indices below are the byte numbers given
    // above.
    auto* info = reinterpret_cast<uchar*>(head.data() + 8);
    const auto rate = static_cast<quint64>(sample_rate) & 0xfffff;
    // These two fields straddle bytes 12 and 13 and are kept as they were. Stereo at 16 bits is
    // 001 and 01111, together 0x2f: 2 in the low half of byte 12, f in the high half of byte 13.
    const quint64 channels_bits = (quint64(info[12] & 0x0f) << 4 | info[13] >> 4) & 0xff;  // 3 + 5 bits
    const quint64 packed = rate << 44 | channels_bits << 36 | (total_frames & 0xfffffffffULL);
    // FLAC stores its numbers with the highest byte first.
    for (int i = 0; i < 8; ++i)
        info[10 + i] = static_cast<uchar>(packed >> (56 - 8 * i));
    // Overwrites the same 42 bytes in place; the audio frames after them stay as they were.
    return file.seek(0) && file.write(head) == head.size();
}

bool forge_wav_data_size(const QString& path, quint32 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray head = file.read(4096);
    const qsizetype at = head.indexOf("data");
    // Chunks begin after the 12-byte RIFF header; the -1 of a failed search is refused here too.
    if (at < 12)
        return false;
    uchar size[4];
    qToLittleEndian(bytes, size);
    // The size follows the 4-byte tag. The RIFF size at the start of the file is not touched, so
    // the two no longer agree.
    return file.seek(at + 4) && file.write(reinterpret_cast<const char*>(size), 4) == 4;
}

bool make_fifo(const QString& path)
{
#ifdef Q_OS_UNIX
    // Also false when something already exists at the path.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QStringList folder_entries(const QString& folder)
{
    // Without QDir::System, FIFOs and broken links would be left out of the list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

#ifdef Q_OS_UNIX
FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    old_limit_ = limit.rlim_cur;
    // By default this signal ends the process, so it is ignored before the lower limit takes
    // effect.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard limit stays, which is what allows an ordinary process
    // to raise the soft one again later. A value above the hard limit makes setrlimit() fail.
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    // Reads the limits afresh so that the current hard limit is passed back unchanged.
    if (active_ && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = old_limit_;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (old_handler_)
        std::signal(SIGXFSZ, old_handler_);
}
#else
FileSizeLimit::FileSizeLimit(unsigned long long) {}
FileSizeLimit::~FileSizeLimit() = default;
#endif

}  // namespace stemdesk::test
