/*
 * Makes small media files for tests and reads facts back out of them. Most generators hand ffmpeg
 * a synthetic lavfi source and answer whether it worked; the odd files come from piping, cutting
 * or switching off a header frame, and the noise is written without ffmpeg. In the other
 * direction, probe_media() parses ffprobe's JSON, and sweep_position() turns the pitch of a
 * decoded piece back into a time, so it must be given the same Sweep as make_sweep(). File names
 * passed to the tools carry a "file:" prefix, so that a colon in a name is not taken for a
 * protocol.
 */
#include "support/media.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <cmath>
#include <exception>
#include <vector>

#include "audio/sound_file.h"
#include "support/test_support.h"

namespace stemdesk::test {

// A field that ffprobe leaves out becomes 0 or empty, because a missing JSON key converts to the
// default. A value returned therefore does not prove that the file has sound.
std::optional<MediaInfo> probe_media(const QString& path)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                                        QStringLiteral("json"), QStringLiteral("-show_format"),
                                        QStringLiteral("-show_streams"), QStringLiteral("file:") + path});
    // False both when ffprobe could not start and when it ran past 60 s; in the second case p's
    // destructor kills it.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    MediaInfo info;
    info.duration_s = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    bool have_audio = false;
    for (const QJsonValue& v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("video")) {
            // Cover art counts too: ffprobe lists an attached picture as a video stream.
            info.has_video = true;
        } else if (type == QLatin1String("audio") && !have_audio) {
            have_audio = true;
            info.codec = s.value(QStringLiteral("codec_name")).toString();
            info.sample_rate = s.value(QStringLiteral("sample_rate")).toString().toInt();
            info.channels = s.value(QStringLiteral("channels")).toInt();
        }
    }
    return info;
}

bool make_tone_mp3(const QString& path, double seconds)
{
    // A tone with a soft partial high up, where a song's cymbals are: the
    // stand-in separator's drums (what lies above 4 kHz) are then not silent.
    return run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("aevalsrc=0.5*sin(2*PI*330*t)+0.1*sin(2*PI*6000*t):s=44100:d=%1").arg(seconds),
                       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                       QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                       QStringLiteral("file:") + path});
}

bool make_test_video(const QString& path, double seconds)
{
    // Two inputs, picture and tone, each with its own "-f lavfi -i"; the options after them apply
    // to the output.
    return run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=550:sample_rate=44100:duration=%1").arg(seconds),
                       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                       QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
                       QStringLiteral("file:") + path});
}

namespace {

// The first part of an ffmpeg command line. "-ac 2" comes after the input and so belongs to the
// output; callers append the codec and the target behind it.
QStringList tone_input(double seconds, int rate)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
            QStringLiteral("-ac"), QStringLiteral("2")};
}

}  // namespace

bool make_piped_flac(const QString& path, double seconds, int rate)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")} +
                                          tone_input(seconds, rate) +
                                          QStringList{QStringLiteral("-f"), QStringLiteral("flac"), QStringLiteral("-")});
    QByteArray bytes;
    // Both conditions are needed: the pipe must be drained while ffmpeg runs, or it would block on
    // a full one, and bytes can still be buffered after it has ended.
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(1000);
        bytes += p.readAllStandardOutput();
    }
    QFile f(path);
    // An ffmpeg that never started also shows a normal exit with code 0, so the check for empty
    // output is what catches it.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && !bytes.isEmpty() &&
           f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool make_cut_opus(const QString& path, double seconds, double kept)
{
    const QString whole = path + QStringLiteral(".whole.opus");
    if (!run_ffmpeg(tone_input(seconds, 48000) +
                    QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("file:") + whole}))
        return false;
    QFile in(whole);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // The whole file is only a step on the way and goes as soon as its bytes are in memory.
    in.remove();
    QFile out(path);
    // Rounded down to whole bytes: 10001 bytes with `kept` 0.5 leave 5000.
    const auto cut = static_cast<qsizetype>(static_cast<double>(bytes.size()) * kept);
    return out.open(QIODevice::WriteOnly) && out.write(bytes.left(cut)) == cut;
}

bool make_uncounted_mp3(const QString& path, double seconds)
{
    // The single arg() fills both %1. The factor t/d lifts the amplitude from 0 to 0.5, so halfway
    // through it is 0.25.
    return run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("aevalsrc=0.5*sin(2*PI*330*t)*t/%1:s=44100:d=%1").arg(seconds),
                       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                       QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("4"),
                       QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("file:") + path});
}

bool write_noise(const QString& path, qsizetype bytes, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray noise(bytes, Qt::Uninitialized);
    // One draw for each byte, in order, so the seed and the length alone decide the content.
    for (char& byte : noise)
        byte = static_cast<char>(random.bounded(256));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(noise) == bytes;
}

bool make_sweep(const QString& path, double seconds, Sweep sweep)
{
    // The phase of a pitch that rises linearly: 2 pi (f0 t + k t^2 / 2).
    const QString channel = QStringLiteral("0.5*sin(2*PI*(%1*t+%2*t*t/2))").arg(sweep.start_hz).arg(sweep.hz_per_s);
    // "|" separates the channels' expressions, so both channels get the same sweep. With the
    // default Sweep each reads 0.5*sin(2*PI*(500*t+200*t*t/2)).
    return run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("aevalsrc=%1|%1:s=48000:d=%2").arg(channel).arg(seconds),
                       QStringLiteral("file:") + path});
}

// Counts zero crossings to get the pitch, then solves the sweep's line for time. With the
// defaults, a piece from 2.0 s has a mean pitch of 905 Hz, which is 90.5 crossings in 0.05 s.
// Counting 90 gives 900 Hz and 1.975 s, counting 91 gives 910 Hz and 2.025 s.
std::optional<double> sweep_position(const QString& path, Sweep sweep, double window_s)
{
    try {
        SoundFileReader reader(path);
        const auto frames = static_cast<std::size_t>(reader.sample_rate() * window_s);
        const auto channels = static_cast<std::size_t>(reader.channels());
        std::vector<double> samples(frames * channels);
        // A piece shorter than the window gives no value, as its crossings would be divided by too
        // long a time.
        if (reader.read(samples.data(), frames) < frames)
            return std::nullopt;
        int crossings = 0;
        for (std::size_t i = 1; i < frames; ++i) {
            // Looks at the first channel only. Zero counts as positive, so a sample of exactly 0
            // between two positive ones adds no crossing.
            if ((samples[i * channels] >= 0.0) != (samples[(i - 1) * channels] >= 0.0))
                ++crossings;
        }
        // Two crossings a cycle: the window's mean pitch, which the sweep
        // reaches at the window's middle.
        const double hz = crossings / (2.0 * window_s);
        return (hz - sweep.start_hz) / sweep.hz_per_s - window_s / 2.0;
    } catch (const std::exception&) {
        // What the reader throws for a bad file ends here as no value, so a test can simply check
        // the optional.
        return std::nullopt;
    }
}

}  // namespace stemdesk::test
