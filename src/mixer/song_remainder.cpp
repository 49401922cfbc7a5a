/*
 * Keeps a copy of the separated song in the format of its stems and measures how much of it the
 * stems leave out. write_kept_song() decodes the input through SongSource and fits it to one
 * stem's channels, rate and length; remainder_level_db() relies on that when it subtracts the
 * stems sample by sample. The resulting level is stored in a small JSON file and read back just
 * while the kept song is there. A level is one of three things throughout: no value (unknown), −∞
 * (nothing left that counts) or a finite dB number relative to the song.
 */
#include "mixer/song_remainder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "audio/ffmpeg_pcm.h"
#include "audio/hq_resampler.h"
#include "audio/resample.h"
#include "audio/sound_file.h"
#include "core/file_names.h"
#include "core/safe_write.h"

namespace stemdesk {

namespace {

constexpr std::size_t BLOCK_FRAMES = 8192;
// The level file is a few dozen bytes; a larger one is none of ours.
constexpr qint64 LEVEL_FILE_MAX_BYTES = 4096;
constexpr int LEVEL_FILE_VERSION = 1;
// JSON has no infinity, so −∞ is stored as this string; null is taken by the unknown level.
const QString NONE_JSON = QStringLiteral("-inf");

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The input's frames as the stem's channels: what Demucs does when it
// reads a file (the same count as is; mono into every channel; the mean
// for a mono stem; the first channels of a wider file).
class ChannelMap {
public:
    ChannelMap(int from, int to) : from_(static_cast<std::size_t>(from)), to_(static_cast<std::size_t>(to)) {}
    // False only for widening from two or more channels, such as 2 to 6; SongSource then lets
    // ffmpeg do it.
    bool possible() const { return from_ == to_ || from_ == 1 || to_ == 1 || from_ > to_; }
    void map(const float* in, std::size_t frames, std::vector<float>& out) const
    {
        out.resize(frames * to_);
        for (std::size_t f = 0; f < frames; ++f) {
            const float* frame = in + f * from_;
            float* mapped = out.data() + f * to_;
            if (to_ == 1 && from_ > 1) {
                double sum = 0.0;
                for (std::size_t c = 0; c < from_; ++c)
                    sum += frame[c];
                mapped[0] = static_cast<float>(sum / static_cast<double>(from_));
            } else {
                for (std::size_t c = 0; c < to_; ++c)
                    mapped[c] = frame[from_ == 1 ? 0 : c];
            }
        }
    }

private:
    std::size_t from_;
    std::size_t to_;
};

// The input as blocks of the stem's channels at the stem's rate: read by
// libsndfile and converted here, or decoded and converted by ffmpeg.
class SongSource {
public:
    SongSource(const QString& input, int channels, int rate) : channels_(static_cast<std::size_t>(channels))
    {
        std::unique_ptr<SoundFileReader> reader;
        try {
            reader = std::make_unique<SoundFileReader>(input);
        } catch (const std::exception&) {
            // Not a format libsndfile reads: ffmpeg's turn.
        }
        // MP3 goes to ffmpeg even where libsndfile opens it, as does a channel change ChannelMap
        // cannot make.
        if (reader && !reader->is_mp3() && ChannelMap(reader->channels(), channels).possible()) {
            map_.emplace(reader->channels(), channels);
            // The converter sees frames after mapping, hence the stem's channel count, while
            // file_block_ holds them before it, in the file's own.
            if (reader->sample_rate() != rate)
                converter_ = make_rate_converter(reader->sample_rate(), rate, channels);
            file_block_.resize(BLOCK_FRAMES * static_cast<std::size_t>(reader->channels()));
            reader_ = std::move(reader);
            return;
        }
        ffmpeg_ = FfmpegPcmReader::start(input, channels, rate);
        if (!ffmpeg_)
            throw std::runtime_error(QStringLiteral("Cannot read '%1': it needs ffmpeg, which was not found")
                                         .arg(native(input))
                                         .toStdString());
    }

    // Appends the next frames to `out`; false once all have been given.
    bool next(std::vector<float>& out)
    {
        if (ended_)
            return false;
        if (ffmpeg_) {
            const std::size_t had = out.size();
            out.resize(had + BLOCK_FRAMES * channels_);
            const std::size_t got = ffmpeg_->read(out.data() + had, BLOCK_FRAMES);
            out.resize(had + got * channels_);
            ended_ = got == 0;
            return !ended_;
        }
        const std::size_t got = reader_->read(file_block_.data(), BLOCK_FRAMES);
        map_->map(file_block_.data(), got, mapped_);
        if (!converter_) {
            out.insert(out.end(), mapped_.begin(), mapped_.end());
        } else {
            // Called at the end of the file too, with null and 0 frames. What the converter
            // appends then comes with a false return, and earlier calls may return true with
            // nothing added, so callers must go by the size of `out`.
            convert_all(*converter_, got > 0 ? mapped_.data() : nullptr, got, channels_, out);
        }
        ended_ = got == 0;
        return !ended_;
    }

private:
    std::size_t channels_;
    std::unique_ptr<SoundFileReader> reader_;
    std::optional<ChannelMap> map_;
    std::unique_ptr<RateConverter> converter_;
    std::unique_ptr<FfmpegPcmReader> ffmpeg_;
    std::vector<float> file_block_;
    std::vector<float> mapped_;
    bool ended_ = false;
};

}  // namespace

QString kept_song_path(const QString& stems_folder)
{
    // QDir("") is the current directory, where a file of that name would be mistaken for the
    // song's.
    if (stems_folder.isEmpty())
        return QString();
    const QString path = QDir(stems_folder).filePath(KEPT_SONG_FILE);
    return names_existing_file(path) ? path : QString();
}

// Returns an empty string on success and otherwise the reason, "stopped" after a stop request;
// exceptions are turned into text as well.
QString write_kept_song(const QString& input, const QString& like, const QString& target, std::stop_token stop)
{
    const QFileInfo at(target);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    if (at.exists() || at.isSymLink())
        return QStringLiteral("Cannot keep the song as '%1': something of that name is there already")
            .arg(native(target));
    try {
        // The stem sets the shape of the copy: a longer song is cut to its length, a shorter one
        // padded.
        int channels = 0;
        int rate = 0;
        std::size_t frames = 0;
        {
            SoundFileReader stem(like);
            channels = stem.channels();
            rate = stem.sample_rate();
            frames = stem.count_frames();
        }
        SongSource source(input, channels, rate);
        SoundFileWriter writer(target, channels, rate, SoundFileFormat::flac_pcm_24);
        const auto width = static_cast<std::size_t>(channels);
        std::vector<float> pending;
        std::size_t written = 0;
        bool more = true;
        while (written < frames) {
            if (stop.stop_requested())
                return QStringLiteral("stopped");
            if (more && pending.size() < BLOCK_FRAMES * width)
                more = source.next(pending);
            // The source is used up, so `pending` is filled to a whole block with zeros; max()
            // keeps a longer tail from being cut. With full reads and no rate change, a song of
            // 10000 frames beside a stem of 20000 is written as 8192 and 1808 frames of sound,
            // then 8192 and 1808 of silence.
            if (!more)
                pending.resize(std::max(pending.size(), BLOCK_FRAMES * width), 0.0f);  // silence to the end
            const std::size_t n = std::min(pending.size() / width, frames - written);
            writer.write(pending.data(), n);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n * width));
            written += n;
        }
        // A name taken while the file was written is not taken from whoever took it.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            return QStringLiteral("Cannot keep the song as '%1': something of that name came there meanwhile")
                .arg(native(target));
        writer.commit();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Gives the power of song − Σ stems over the song's own, in dB. A failure, a stop or a format that
// differs gives no value, not an error.
std::optional<double> remainder_level_db(const QString& song, const QStringList& stems, std::stop_token stop)
{
    try {
        SoundFileReader whole(song);
        const auto channels = static_cast<std::size_t>(whole.channels());
        std::vector<std::unique_ptr<SoundFileReader>> parts;
        for (const QString& stem : stems) {
            auto reader = std::make_unique<SoundFileReader>(stem);
            if (reader->sample_rate() != whole.sample_rate() || reader->channels() != whole.channels())
                return std::nullopt;
            parts.push_back(std::move(reader));
        }
        std::vector<double> block(BLOCK_FRAMES * channels);
        std::vector<double> rest(BLOCK_FRAMES * channels);
        std::vector<double> part(BLOCK_FRAMES * channels);
        double song_power = 0.0;
        double rest_power = 0.0;
        while (const std::size_t n = whole.read(block.data(), BLOCK_FRAMES)) {
            if (stop.stop_requested())
                return std::nullopt;
            const std::size_t samples = n * channels;
            std::copy_n(block.begin(), samples, rest.begin());
            for (const auto& reader : parts) {
                // A stem that ends first is silence after its end.
                std::size_t got = 0;
                // Short reads are repeated until the block is full: stopping early would shift
                // this stem against the song in the later blocks.
                while (got < n) {
                    const std::size_t more = reader->read(part.data() + got * channels, n - got);
                    if (more == 0)
                        break;
                    got += more;
                }
                // Bounded by `got`, since `part` beyond it may still hold samples of an earlier
                // read.
                for (std::size_t i = 0; i < got * channels; ++i)
                    rest[i] -= part[i];
            }
            for (std::size_t i = 0; i < samples; ++i) {
                song_power += block[i] * block[i];
                rest_power += rest[i] * rest[i];
            }
        }
        // The negated test catches NaN as well as a silent song, for which no ratio exists.
        if (!(song_power > 0.0) || !std::isfinite(song_power) || !std::isfinite(rest_power))
            return std::nullopt;
        // A remainder with a hundredth of the song's power gives −20 dB; a power of 0 gives −∞
        // from log10().
        const double db = 10.0 * std::log10(rest_power / song_power);
        return db > REMAINDER_NONE_DB ? db : -INFINITY;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString remainder_text(std::optional<double> db)
{
    if (!db)
        return QString();
    if (!std::isfinite(*db))
        return QStringLiteral("none");
    // The number is rounded without its sign, so −0.04 shows as "0.0 dB" with no minus; −23.46
    // shows as "−23.5 dB".
    const QString number = QString::number(std::abs(*db), 'f', 1);
    return (*db < 0.0 && number != QStringLiteral("0.0") ? QStringLiteral("\u2212") : QString()) + number +
           QStringLiteral(" dB");
}

QJsonValue remainder_json(std::optional<double> db)
{
    if (!db)
        return QJsonValue();
    if (!std::isfinite(*db))
        return NONE_JSON;
    return std::round(*db * 10.0) / 10.0;
}

// Undoes remainder_json(): null or a missing key gives no value, "-inf" gives −∞.
std::optional<double> remainder_from_json(const QJsonValue& value)
{
    if (value.isString() && value.toString() == NONE_JSON)
        return -INFINITY;
    if (!value.isDouble())
        return std::nullopt;
    const double db = value.toDouble();
    // A level above the song's own by far is no measurement of ours.
    if (!std::isfinite(db) || db > 60.0)
        return std::nullopt;
    // The same cutoff as in remainder_level_db(), so a low stored number also reads as none.
    return db > REMAINDER_NONE_DB ? db : -INFINITY;
}

QString write_remainder_level(const QString& folder, double db)
{
    const QJsonObject root{{QStringLiteral("version"), LEVEL_FILE_VERSION},
                           {QStringLiteral("song"), KEPT_SONG_FILE},
                           {QStringLiteral("remainder_db"), remainder_json(db)}};
    const QString path = QDir(folder).filePath(REMAINDER_LEVEL_FILE);
    if (const QString why = write_whole_file(path, QJsonDocument(root).toJson(QJsonDocument::Indented)); !why.isEmpty())
        return QStringLiteral("Cannot save the remainder's level '%1': %2").arg(native(path), why);
    return QString();
}

std::optional<double> read_remainder_level(const QString& folder)
{
    // A level without the song it was measured on says nothing, so the song's file is required
    // first.
    if (kept_song_path(folder).isEmpty())
        return std::nullopt;
    QFile file(QDir(folder).filePath(REMAINDER_LEVEL_FILE));
    if (!file.open(QIODevice::ReadOnly) || file.size() > LEVEL_FILE_MAX_BYTES)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(LEVEL_FILE_MAX_BYTES));
    if (!doc.isObject())
        return std::nullopt;
    return remainder_from_json(doc.object().value(QStringLiteral("remainder_db")));
}

}  // namespace stemdesk
