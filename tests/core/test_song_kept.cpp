// The song kept beside its stems: a separation with the stand-in separator
// writes the part it separated as mix.flac at the stems' rate, channels and
// length (a whole file at another rate, a mono file, a cut part, an MP3),
// which no folder scan takes for a stem; writing it never leaves half a
// file, nor goes over or through what is there; the remainder's level, for
// stems that add up to the song and for stems that leave 1 % of noise out;
// the Songs library and `stemdesk-cli songs --json` show it.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stop_token>

#include "audio/sound_file.h"
#include "core/tools.h"
#include "jobs/separation_worker.h"
#include "mixer/song_remainder.h"
#include "session/song_library.h"
#include "session/stem_rules.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<double> samples;  // frames × channels
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

Sound read_sound(const QString& path)
{
    SoundFileReader reader(path);
    Sound s{reader.sample_rate(), reader.channels(), {}};
    std::vector<double> block(4096 * static_cast<std::size_t>(s.channels));
    while (const std::size_t got = reader.read(block.data(), 4096))
        s.samples.insert(s.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(s.channels)));
    return s;
}

void write_sound(const QString& path, const std::vector<float>& samples, int channels, int rate,
                 SoundFileFormat format = SoundFileFormat::wav_pcm_16)
{
    SoundFileWriter writer(path, channels, rate, format);
    writer.write(samples.data(), samples.size() / static_cast<std::size_t>(channels));
    writer.commit();
}

// A stereo tone of `hz` at `amp`, `frames` long.
std::vector<float> tone(std::size_t frames, int rate, double hz, double amp)
{
    std::vector<float> out(frames * 2);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < 2; ++c)
            out[f * 2 + c] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * (1.0 + 0.02 * c) * f / rate));
    return out;
}

// The folder's files that are neither stems nor ours: what a failed or
// stopped write could have left.
QStringList leftovers(const QString& folder, const QStringList& known)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!known.contains(name))
            out.append(name);
    }
    return out;
}

}  // namespace

class TestSongKept : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void a_separation_keeps_the_song_data();
    void a_separation_keeps_the_song();
    void the_song_is_no_stem();
    void writing_never_leaves_half_a_file_data();
    void writing_never_leaves_half_a_file();
    void a_full_disk_leaves_no_song();
    void never_over_nor_through_what_is_there();
    void the_remainders_level_data();
    void the_remainders_level();
    void the_library_shows_the_remainder();

private:
    QTemporaryDir root_;
    QString media_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;
};

void TestSongKept::initTestCase()
{
    init_tools_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    media_ = root_.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media_));
}

void TestSongKept::init()
{
    caps_ = std::make_unique<ScopedCapabilities>();
    env_ = std::make_unique<ScopedEnv>();
    use_standin_command(*env_);
}

void TestSongKept::cleanup()
{
    env_.reset();
    caps_.reset();
}

void TestSongKept::a_separation_keeps_the_song_data()
{
    // The stand-in writes 44.1 kHz stereo stems, as Demucs does.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("cut_from");  // < 0: the whole file
    QTest::addColumn<double>("cut_to");
    QTest::newRow("a whole file at the stems' rate, mono: in both channels, as it is")
        << "mono.wav" << 44100 << 1 << 3.0 << -1.0 << 0.0;
    QTest::newRow("a whole file at 48 kHz: converted") << "stereo 48k.flac" << 48000 << 2 << 3.0 << -1.0 << 0.0;
    QTest::newRow("a cut part of a file") << "long.wav" << 48000 << 2 << 6.0 << 1.5 << 4.0;
    QTest::newRow("an MP3, decoded by ffmpeg") << "tone.mp3" << 44100 << 2 << 3.0 << -1.0 << 0.0;
}

void TestSongKept::a_separation_keeps_the_song()
{
    QFETCH(QString, name);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    QFETCH(double, cut_from);
    QFETCH(double, cut_to);
    const QString input = QDir(media_).filePath(name);
    if (!QFileInfo::exists(input)) {
        if (name.endsWith(QStringLiteral(".mp3")))
            QVERIFY(make_tone_mp3(input, seconds));
        else
            write_tone_wav(input, seconds, rate, channels);
    }
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = input;
    cfg.out_dir = out.path();
    if (cut_from >= 0)
        cfg.cut = KeptPart{cut_from, cut_to, false};
    const SeparationResult got = separate_stems(cfg);
    const QString song = QDir(got.stems_dir).filePath(KEPT_SONG_FILE);
    QCOMPARE(kept_song_path(got.stems_dir), song);

    // At the stems' rate, channels and length, losslessly: 24-bit FLAC.
    SoundFileReader kept(song);
    SoundFileReader drums(got.stems.value(QStringLiteral("drums")));
    QCOMPARE(kept.sample_rate(), drums.sample_rate());
    QCOMPARE(kept.channels(), drums.channels());
    QCOMPARE(kept.count_frames(), drums.count_frames());
    QVERIFY(kept.has_small_integer_samples());

    // What the separator read: the input, or its part, in every channel.
    const Sound heard = read_sound(song);
    const Sound source = read_sound(input);
    const auto start = static_cast<std::size_t>(std::max(0.0, cut_from) * heard.rate);
    double error = 0.0;
    double power = 0.0;
    // Away from the ends, where a conversion's filter and a cut's edge lie.
    const std::size_t margin = static_cast<std::size_t>(heard.rate) / 10;
    for (std::size_t f = margin; f + margin < heard.frames(); ++f) {
        const double t = static_cast<double>(f + start) / heard.rate;
        // The source at time t (linear between its frames; exact at one rate).
        const double at = t * source.rate;
        const auto i = static_cast<std::size_t>(at);
        if (i + 1 >= source.frames())
            break;
        for (int c = 0; c < heard.channels; ++c) {
            const int from = source.channels == 1 ? 0 : c;
            const double a = source.samples[i * static_cast<std::size_t>(source.channels) + static_cast<std::size_t>(from)];
            const double b = source.samples[(i + 1) * static_cast<std::size_t>(source.channels) + static_cast<std::size_t>(from)];
            const double expected = a + (b - a) * (at - static_cast<double>(i));
            const double d = heard.samples[f * static_cast<std::size_t>(heard.channels) + static_cast<std::size_t>(c)] - expected;
            error += d * d;
            power += expected * expected;
        }
    }
    QVERIFY(power > 0.0);
    const double error_db = 10.0 * std::log10(std::max(error, 1e-30) / power);
    // A lossy MP3 decoded by two decoders, and linear interpolation
    // between the frames of another rate, stay near −30 dB; at one rate and
    // without a codec the file holds the input itself.
    const bool exact = rate == 44100 && !name.endsWith(QStringLiteral(".mp3"));
    QVERIFY2(error_db < (exact ? -90.0 : -25.0), qPrintable(QString::number(error_db)));

    // Its remainder was measured once, beside it.
    QVERIFY(read_remainder_level(got.stems_dir));
}

void TestSongKept::the_song_is_no_stem()
{
    write_tone_wav(QDir(media_).filePath(QStringLiteral("my song.wav")), 2.0, 44100, 2);
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = QDir(media_).filePath(QStringLiteral("my song.wav"));
    cfg.out_dir = out.path();
    const SeparationResult got = separate_stems(cfg);
    QVERIFY(!kept_song_path(got.stems_dir).isEmpty());
    QCOMPARE(got.stems.size(), 4);
    const QStringList roles = {"vocals", "drums", "bass", "melody"};
    QStringList listed;
    for (const StemItem& item : stem_items_of_folder(got.stems_dir)) {
        listed.append(item.role);
        QVERIFY2(!item.path.endsWith(KEPT_SONG_FILE), qPrintable(item.path));
    }
    QCOMPARE(listed, roles);
    const StemMap classified = classify_stem_files(scan_stem_files(got.stems_dir));
    QCOMPARE(classified.size(), 4);
    for (const auto& [role, path] : classified)
        QVERIFY2(!path.endsWith(KEPT_SONG_FILE), qPrintable(role));
    QCOMPARE(repair_source_stems(scan_stem_files(got.stems_dir)).size(), 4);
}

void TestSongKept::writing_never_leaves_half_a_file_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a stop") << "stop";
    QTest::newRow("an input nothing reads") << "unreadable";
    QTest::newRow("a stem nothing reads") << "bad stem";
}

void TestSongKept::writing_never_leaves_half_a_file()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.wav"));
    const QString stem = dir.filePath(QStringLiteral("drums.wav"));
    write_sound(input, tone(48000, 48000, 440.0, 0.3), 2, 48000);
    write_sound(stem, tone(44100, 44100, 220.0, 0.3), 2, 44100);
    std::stop_source stop;
    if (what == QStringLiteral("stop"))
        stop.request_stop();
    if (what == QStringLiteral("unreadable"))
        QVERIFY(write_noise(input, 200 * 1024));
    if (what == QStringLiteral("bad stem"))
        QVERIFY(write_noise(stem, 1024));
    const QString target = dir.filePath(KEPT_SONG_FILE);
    const QString problem = write_kept_song(input, stem, target, stop.get_token());
    QVERIFY(!problem.isEmpty());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftovers(dir.path(), {QStringLiteral("input.wav"), QStringLiteral("drums.wav")}), QStringList());
}

void TestSongKept::a_full_disk_leaves_no_song()
{
    SmallDisk disk(1024 * 1024);
    if (!disk.active())
        QSKIP("mounting a small disk needs root");
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.wav"));
    const QString stem = dir.filePath(QStringLiteral("drums.wav"));
    // Noise does not compress: 10 s of it is far more than the disk holds.
    write_sound(input, [] {
        std::vector<float> noise(10 * 44100 * 2);
        std::uint32_t seed = 7;
        for (float& s : noise) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        }
        return noise;
    }(), 2, 44100);
    QVERIFY(QFile::copy(input, stem));
    const QString target = disk.file_path(KEPT_SONG_FILE);
    const QString problem = write_kept_song(input, stem, target);
    QVERIFY2(!problem.isEmpty(), "a song larger than the disk was written");
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftovers(disk.path(), {}), QStringList());
}

void TestSongKept::never_over_nor_through_what_is_there()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.wav"));
    const QString stem = dir.filePath(QStringLiteral("drums.wav"));
    write_sound(input, tone(44100, 44100, 440.0, 0.3), 2, 44100);
    QVERIFY(QFile::copy(input, stem));
    // A file there stays as it was.
    const QString there = dir.filePath(KEPT_SONG_FILE);
    QFile file(there);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    QVERIFY(!write_kept_song(input, stem, there).isEmpty());
    QFile again(there);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray("mine"));
    // A link there is not written through, and stays a link.
    QTemporaryDir other;
    const QString elsewhere = other.filePath(QStringLiteral("elsewhere.flac"));
    const QString link = other.filePath(KEPT_SONG_FILE);
    QVERIFY(QFile::link(elsewhere, link));
    QVERIFY(!write_kept_song(input, stem, link).isEmpty());
    QVERIFY(!QFileInfo::exists(elsewhere));
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestSongKept::the_remainders_level_data()
{
    QTest::addColumn<double>("noise");  // of the song's RMS, left out of the stems
    QTest::addColumn<double>("expected_db");
    QTest::addColumn<QString>("text");
    QTest::newRow("stems that add up to the song: none") << 0.0 << -std::numeric_limits<double>::infinity() << "none";
    QTest::newRow("1 % of noise left out: -40 dB") << 0.01 << -40.0 << QStringLiteral("\u221240.0 dB");
    QTest::newRow("10 % left out: -20 dB") << 0.1 << -20.0 << QStringLiteral("\u221220.0 dB");
}

void TestSongKept::the_remainders_level()
{
    QFETCH(double, noise);
    QFETCH(double, expected_db);
    QFETCH(QString, text);
    QTemporaryDir dir;
    constexpr int RATE = 44100;
    constexpr std::size_t FRAMES = 3 * RATE;
    // Four 16-bit stems, the last shorter (silence after its end), and the
    // song: their exact sum, and noise of `noise` times the song's RMS.
    QStringList stems;
    std::vector<double> song(FRAMES * 2, 0.0);
    for (const auto& [name, hz, frames] : {std::tuple{"drums.wav", 90.0, FRAMES}, std::tuple{"bass.wav", 55.0, FRAMES},
                                            std::tuple{"vocals.wav", 330.0, FRAMES},
                                            std::tuple{"other.wav", 660.0, FRAMES * 2 / 3}}) {
        const QString path = dir.filePath(QLatin1String(name));
        write_sound(path, tone(frames, RATE, hz, 0.2), 2, RATE);
        const Sound stored = read_sound(path);
        for (std::size_t i = 0; i < stored.samples.size(); ++i)
            song[i] += stored.samples[i];
        stems.append(path);
    }
    double power = 0.0;
    for (const double s : song)
        power += s * s;
    const double rms = std::sqrt(power / static_cast<double>(song.size()));
    std::vector<float> written(song.size());
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < song.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Uniform noise of RMS 1 (±√3), scaled.
        const double u = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 2.0 * std::sqrt(3.0);
        written[i] = static_cast<float>(song[i] + noise * rms * u);
    }
    const QString kept = dir.filePath(KEPT_SONG_FILE);
    write_sound(kept, written, 2, RATE, SoundFileFormat::flac_pcm_24);

    const std::optional<double> db = remainder_level_db(kept, stems);
    QVERIFY(db);
    if (std::isinf(expected_db))
        QVERIFY2(std::isinf(*db) && *db < 0, qPrintable(QString::number(*db)));
    else
        QVERIFY2(std::abs(*db - expected_db) < 0.2, qPrintable(QString::number(*db)));
    QCOMPARE(remainder_text(db), text);
    // Kept beside the song and read back as the library reads it.
    QCOMPARE(write_remainder_level(dir.path(), *db), QString());
    QCOMPARE(remainder_text(read_remainder_level(dir.path())), text);
    // Without the song beside it, the level says nothing.
    QVERIFY(QFile::remove(kept));
    QVERIFY(!read_remainder_level(dir.path()));
    // Stems of another rate than the song's cannot be compared with it.
    write_sound(kept, written, 2, RATE, SoundFileFormat::flac_pcm_24);
    write_sound(stems.first(), tone(FRAMES, 48000, 90.0, 0.2), 2, 48000);
    QVERIFY(!remainder_level_db(kept, stems));
}

void TestSongKept::the_library_shows_the_remainder()
{
    // One song separated here, one folder of stems made elsewhere.
    QTemporaryDir recordings;
    write_tone_wav(QDir(media_).filePath(QStringLiteral("kept.wav")), 2.0, 44100, 2);
    SeparationConfig cfg;
    cfg.input_path = QDir(media_).filePath(QStringLiteral("kept.wav"));
    cfg.out_dir = recordings.filePath(QStringLiteral("Set"));
    const SeparationResult got = separate_stems(cfg);
    const std::optional<double> level = read_remainder_level(got.stems_dir);
    QVERIFY(level);
    const QString elsewhere = recordings.filePath(QStringLiteral("Set/htdemucs/Elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    for (const QString& stem : {QStringLiteral("drums.wav"), QStringLiteral("bass.wav")})
        write_sound(QDir(elsewhere).filePath(stem), tone(44100, 44100, 100.0, 0.2), 2, 44100);

    const QList<LibrarySong> songs = scan_library(recordings.path());
    QCOMPARE(songs.size(), 2);
    for (const LibrarySong& song : songs) {
        const bool kept = song.name == QStringLiteral("kept");
        QCOMPARE(song.song_kept, kept);
        QCOMPARE(song.remainder_db, kept ? level : std::nullopt);
        QVERIFY(!song.roles.contains(QString()));
    }

    const CliResult r = run_stemdesk_cli({QStringLiteral("songs"), QStringLiteral("--json"), QStringLiteral("--out"), recordings.path()});
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    const QJsonArray listed = doc.array();
    QCOMPARE(listed.size(), 2);
    for (const QJsonValue& value : listed) {
        const QJsonObject song = value.toObject();
        if (song.value(QStringLiteral("name")).toString() == QStringLiteral("kept")) {
            QVERIFY(song.value(QStringLiteral("song_kept")).toBool());
            QCOMPARE(remainder_from_json(song.value(QStringLiteral("remainder_db"))), remainder_from_json(remainder_json(level)));
        } else {
            QVERIFY(!song.value(QStringLiteral("song_kept")).toBool());
            QVERIFY(song.value(QStringLiteral("remainder_db")).isNull());
        }
    }
}

QTEST_GUILESS_MAIN(TestSongKept)
#include "test_song_kept.moc"
