// Practice mixes from the song kept beside its stems (mix.flac): the rule
// that says how much of each file a mix takes, the rows of a folder with
// its song, and the Mixer's engine, the offline render and stemdesk-cli mix
// on real files, each against the song and its stems read whole: untouched
// the song itself, a muted stem taken out of it, a level, a solo, a
// repaired row, the remainder's row; a folder without its song mixes the
// sum of its stems as before.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio/sound_file.h"
#include "audio/stem_stream.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "mixer/mixer_tracks.h"
#include "mixer/song_remainder.h"
#include "session/stem_rules.h"
#include "support/mix_stems.h"
#include "support/processes.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Through the HQ resampler, the streamed conversion and one conversion of
// the whole file differ by float rounding, per file the mix takes.
constexpr float STREAM_TOL = 2e-5f;
// A file of 24-bit samples holds the mix to a step of 2^-23 (libsndfile
// scales floats by 2^23 − 1 on the way in, by 2^-23 on the way out).
constexpr float PCM24_TOL = 2.0f / 8388608.0f;
constexpr float SILENT = -std::numeric_limits<float>::infinity();
// The engine ramps gain changes over a few milliseconds (at most 256
// frames from silence to full level); a set of controls set before the
// first pull is heard whole after that.
constexpr std::int64_t RAMP_FRAMES = 512;
constexpr double SECONDS = 1.5;

// One stem: a tone with a slow swell, each channel a little apart.
std::vector<float> tone(std::size_t frames, int rate, double hz, double amp)
{
    std::vector<float> out(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double swell = 0.7 + 0.3 * std::sin(2 * std::numbers::pi * 0.9 * t);
        for (std::size_t c = 0; c < 2; ++c)
            out[f * 2 + c] = static_cast<float>(amp * swell * std::sin(2 * std::numbers::pi * hz * (1.0 + 0.01 * c) * t));
    }
    return out;
}

std::vector<float> read_all(const QString& path)
{
    SoundFileReader reader(path);
    std::vector<float> out(reader.frames() * static_cast<std::size_t>(reader.channels()));
    out.resize(reader.read(out.data(), reader.frames()) * static_cast<std::size_t>(reader.channels()));
    return out;
}

void write_file(const QString& path, const std::vector<float>& stereo, int rate, SoundFileFormat format)
{
    QDir().mkpath(QFileInfo(path).path());
    SoundFileWriter writer(path, 2, rate, format);
    writer.write(stereo.data(), stereo.size() / 2);
    writer.commit();
}

// What a mix takes of each file of the song's folder, in this order.
enum File { SONG, VOCALS, DRUMS, BASS, MELODY, VOCALS_REPAIRED, KICK, FILES };
using Takes = std::array<float, FILES>;

// A song's folder as a separation leaves it, then repaired: vocals, drums,
// bass and other as 16-bit WAV, the vocals' repaired file, and the song
// (their sum and a little noise none of them holds) as 24-bit FLAC; all at
// `rate`. With `detail`, a kick detail beside the drums.
struct SongFolder {
    QTemporaryDir dir;
    QString folder;
    int rate;
    std::array<std::vector<float>, FILES> whole;  // each file at the mix rate, read whole

    SongFolder(int file_rate, bool with_song, bool detail = false) : folder(dir.path()), rate(file_rate)
    {
        const auto frames = static_cast<std::size_t>(SECONDS * rate);
        const QList<std::pair<QString, std::vector<float>>> stems = {
            {QStringLiteral("vocals.wav"), tone(frames, rate, 330.0, 0.15)},
            {QStringLiteral("drums.wav"), tone(frames, rate, 95.0, 0.2)},
            {QStringLiteral("bass.wav"), tone(frames, rate, 55.0, 0.2)},
            {QStringLiteral("other.wav"), tone(frames, rate, 660.0, 0.1)}};
        std::vector<float> song(frames * 2, 0.0f);
        for (const auto& [name, signal] : stems) {
            write_file(file(name), signal, rate, SoundFileFormat::wav_pcm_16);
            const std::vector<float> stored = read_all(file(name));
            for (std::size_t i = 0; i < song.size(); ++i)
                song[i] += stored[i];
        }
        // What the separation left out: a little deterministic noise.
        std::uint32_t seed = 12345;
        for (float& s : song) {
            seed = seed * 1664525u + 1013904223u;
            s += static_cast<float>((static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.004);
        }
        write_file(file(QStringLiteral("repaired/vocals_repaired.wav")), tone(frames, rate, 335.0, 0.17), rate,
                   SoundFileFormat::wav_pcm_24);
        if (detail)
            write_file(file(QStringLiteral("drums_kick.wav")), tone(frames, rate, 60.0, 0.1), rate,
                       SoundFileFormat::wav_pcm_16);
        const QString song_file = with_song ? file(KEPT_SONG_FILE) : dir.filePath(QStringLiteral("elsewhere.flac"));
        write_file(song_file, song, rate, SoundFileFormat::flac_pcm_24);
        const QStringList files = {song_file, file(QStringLiteral("vocals.wav")), file(QStringLiteral("drums.wav")),
                                   file(QStringLiteral("bass.wav")), file(QStringLiteral("other.wav")),
                                   file(QStringLiteral("repaired/vocals_repaired.wav")),
                                   detail ? file(QStringLiteral("drums_kick.wav")) : QString()};
        for (std::size_t f = 0; f < FILES; ++f) {
            if (files[static_cast<qsizetype>(f)].isEmpty())
                continue;
            // At the mix rate the files' own samples; else one conversion
            // of the whole file.
            whole[f] = rate == MIX_RATE ? read_all(files[static_cast<qsizetype>(f)])
                                        : whole_at_mix_rate(files[static_cast<qsizetype>(f)]);
        }
    }

    QString file(const QString& name) const { return QDir(folder).filePath(name); }
    MixerSong song() const { return mixer_song_of(stem_items_of_folder(folder), folder); }

    // Σ takes[f] · file f, in the order the mix adds them (the song first).
    std::vector<float> expected(const Takes& takes) const
    {
        std::vector<float> out(whole[SONG].size(), 0.0f);
        for (std::size_t f = 0; f < FILES; ++f) {
            if (takes[f] != 0.0f)
                add_levelled(out, whole[f], takes[f]);
        }
        return out;
    }
    // The tolerance of a mix that takes `takes` of the files.
    float tolerance(const Takes& takes) const
    {
        if (rate == MIX_RATE)
            return 1e-6f;
        float sum = 0.0f;
        for (const float t : takes)
            sum += std::abs(t);
        return STREAM_TOL * sum;
    }
};

// Controls for Vocals, Drums, Bass, Melody, then the remainder's.
using Rows = std::vector<StemControls>;

StemControls at(float gain, bool solo = false, bool b = false)
{
    return StemControls{false, solo, gain == SILENT ? -INFINITY : 20.0 * std::log10(gain), b};
}

Rows untouched(std::size_t rows = 5)
{
    return Rows(rows);
}

std::vector<float> render(const MixerSong& song, const Rows& controls, std::int64_t frames)
{
    std::vector<float> out;
    render_mix(song, controls, FrameRange{0, frames}, {},
               [&](const float* data, std::size_t n) { out.insert(out.end(), data, data + n * 2); });
    return out;
}

// Pulls `frames` frames as the audio device does, in chunks, each once the
// engine has decoded it.
std::vector<float> pull(MixEngine& engine, std::int64_t frames, std::int64_t chunk = 1001)
{
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(chunk, frames - done);
        if (!QTest::qWaitFor([&] { return engine.ready_frames() >= std::min(n, engine.length() - engine.position()); },
                             30000))
            qWarning("the engine decoded nothing for 30 s");
        engine.pull(out.data() + done * 2, static_cast<std::size_t>(n));
        done += n;
    }
    return out;
}

std::vector<float> from_frame(const std::vector<float>& stereo, std::int64_t frame)
{
    return {stereo.begin() + std::min<std::ptrdiff_t>(frame * 2, static_cast<std::ptrdiff_t>(stereo.size())),
            stereo.end()};
}

}  // namespace

Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Takes)
Q_DECLARE_METATYPE(FileGains)

class TestMixFromSong : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rows_of_a_folder_with_its_song();
    void what_a_mix_takes_of_each_file_data();
    void what_a_mix_takes_of_each_file();
    void the_mix_is_the_song_changed_data();
    void the_mix_is_the_song_changed();
    void untouched_the_engine_plays_the_songs_samples();
    void the_command_mixes_from_the_song_data();
    void the_command_mixes_from_the_song();
    void a_folder_without_its_song_mixes_as_before();
    void a_song_that_cannot_be_read_leaves_the_sum();

private:
    std::unique_ptr<SongFolder> at_48_;
    std::unique_ptr<SongFolder> at_44_;
};

void TestMixFromSong::initTestCase()
{
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    at_48_ = std::make_unique<SongFolder>(48000, true);
    at_44_ = std::make_unique<SongFolder>(44100, true);
}

void TestMixFromSong::rows_of_a_folder_with_its_song()
{
    // The song is no row: the stems are, and the remainder's row comes after
    // them; a drum detail plays beside the song, no part of it.
    const SongFolder with_detail(48000, true, true);
    const MixerSong song = with_detail.song();
    QStringList names;
    for (const MixerTrack& t : song.tracks)
        names.append(t.name);
    QCOMPARE(names, (QStringList{"Vocals", "Drums", "Bass", "Melody", "Kick"}));
    QCOMPARE(song.song_path, with_detail.file(KEPT_SONG_FILE));
    QCOMPARE(song.in_song, (QList<bool>{true, true, true, true, false}));
    QCOMPARE(song.remainder_row(), 5);
    QCOMPARE(song.row_count(), 6);
    QCOMPARE(song.tracks, mixer_tracks_of(stem_items_of_folder(with_detail.folder)));
    QCOMPARE(song.tracks[0].repaired_path, with_detail.file(QStringLiteral("repaired/vocals_repaired.wav")));
    // Not a stem to the folder's scans either.
    const QStringList files = scan_stem_files(with_detail.folder);
    QVERIFY(files.contains(with_detail.file(KEPT_SONG_FILE)));
    const StemMap classified = classify_stem_files(files);
    for (const auto& [role, path] : classified)
        QVERIFY2(!path.endsWith(KEPT_SONG_FILE), qPrintable(role));

    const SongFolder without(48000, false);
    QVERIFY(!without.song().has_song());
    QCOMPARE(without.song().remainder_row(), -1);
    QCOMPARE(without.song().row_count(), 4);
}

void TestMixFromSong::what_a_mix_takes_of_each_file_data()
{
    // Rows: Vocals (with a repaired file), Drums, Kick (a detail, no part
    // of the song), then the remainder's row when there is a song.
    QTest::addColumn<Rows>("controls");
    QTest::addColumn<bool>("song");
    QTest::addColumn<FileGains>("expected");
    const float half = level_gain(-6.0);
    QTest::newRow("untouched: the song") << Rows(4) << true << FileGains{1, {0, 0, 1}, {0, 0, 0}};
    QTest::newRow("drums muted: the song less the drums")
        << Rows{{}, at(SILENT), {}, {}} << true << FileGains{1, {0, -1, 1}, {0, 0, 0}};
    QTest::newRow("drums at -6 dB: less half the drums")
        << Rows{{}, at(half), {}, {}} << true << FileGains{1, {0, half - 1, 1}, {0, 0, 0}};
    QTest::newRow("drums at +6 dB: more of the drums")
        << Rows{{}, at(level_gain(6.0)), {}, {}} << true << FileGains{1, {0, level_gain(6.0) - 1, 1}, {0, 0, 0}};
    QTest::newRow("vocals on B: the repaired file in the original's place")
        << Rows{at(1, false, true), {}, {}, {}} << true << FileGains{1, {-1, 0, 1}, {1, 0, 0}};
    QTest::newRow("vocals on B at -6 dB")
        << Rows{at(half, false, true), {}, {}, {}} << true << FileGains{1, {-1, 0, 1}, {half, 0, 0}};
    QTest::newRow("drums soloed: the drums alone, no song")
        << Rows{{}, at(1, true), {}, {}} << true << FileGains{0, {0, 1, 0}, {0, 0, 0}};
    QTest::newRow("a detail soloed: the detail alone")
        << Rows{{}, {}, at(1, true), {}} << true << FileGains{0, {0, 0, 1}, {0, 0, 0}};
    QTest::newRow("the remainder soloed: the song less its stems")
        << Rows{{}, {}, {}, at(1, true)} << true << FileGains{1, {-1, -1, 0}, {0, 0, 0}};
    QTest::newRow("the remainder muted: the sum of the stems")
        << Rows{{}, {}, {}, at(SILENT)} << true << FileGains{0, {1, 1, 1}, {0, 0, 0}};
    QTest::newRow("the remainder at -6 dB, drums muted")
        << Rows{{}, at(SILENT), {}, at(half)} << true << FileGains{half, {1 - half, -half, 1}, {0, 0, 0}};
    QTest::newRow("no song: the sum, as before") << Rows(3) << false << FileGains{0, {1, 1, 1}, {0, 0, 0}};
    QTest::newRow("no song, vocals on B, drums muted")
        << Rows{at(1, false, true), at(SILENT), {}} << false << FileGains{0, {0, 0, 1}, {1, 0, 0}};
}

void TestMixFromSong::what_a_mix_takes_of_each_file()
{
    QFETCH(Rows, controls);
    QFETCH(bool, song);
    QFETCH(FileGains, expected);
    const std::vector<RowKind> kinds = {{true, true}, {false, true}, {false, false}};
    const FileGains got = file_gains(controls, kinds, song);
    QCOMPARE(got.song, expected.song);
    QCOMPARE(got.original, expected.original);
    QCOMPARE(got.repaired, expected.repaired);
    // A remainder's row too many or too few is refused.
    controls.push_back({});
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, file_gains(controls, kinds, song));
}

void TestMixFromSong::the_mix_is_the_song_changed_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<Rows>("controls");
    QTest::addColumn<Takes>("takes");
    const float half = level_gain(-6.0);
    for (const int rate : {48000, 44100}) {
        const auto row = [rate](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QStringLiteral("%1 Hz: %2").arg(rate).arg(QLatin1String(name))));
        };
        row("untouched: the song") << rate << untouched() << Takes{1, 0, 0, 0, 0, 0, 0};
        row("drums muted: the song less the drums")
            << rate << Rows{{}, at(SILENT), {}, {}, {}} << Takes{1, 0, -1, 0, 0, 0, 0};
        row("drums and bass muted") << rate << Rows{{}, at(SILENT), at(SILENT), {}, {}}
                                    << Takes{1, 0, -1, -1, 0, 0, 0};
        row("bass at -6 dB: the song less half the bass")
            << rate << Rows{{}, {}, at(half), {}, {}} << Takes{1, 0, 0, half - 1, 0, 0, 0};
        row("bass soloed: the bass alone") << rate << Rows{{}, {}, at(1, true), {}, {}} << Takes{0, 0, 0, 1, 0, 0, 0};
        row("vocals soloed on B: the repaired vocals alone")
            << rate << Rows{at(1, true, true), {}, {}, {}, {}} << Takes{0, 0, 0, 0, 0, 1, 0};
        row("vocals on B: the song with the repaired vocals for the vocals")
            << rate << Rows{at(1, false, true), {}, {}, {}, {}} << Takes{1, -1, 0, 0, 0, 1, 0};
        row("the remainder muted: the sum of the stems")
            << rate << Rows{{}, {}, {}, {}, at(SILENT)} << Takes{0, 1, 1, 1, 1, 0, 0};
        row("the remainder soloed: the song less its stems")
            << rate << Rows{{}, {}, {}, {}, at(1, true)} << Takes{1, -1, -1, -1, -1, 0, 0};
    }
}

void TestMixFromSong::the_mix_is_the_song_changed()
{
    QFETCH(int, rate);
    QFETCH(Rows, controls);
    QFETCH(Takes, takes);
    const SongFolder& folder = rate == 48000 ? *at_48_ : *at_44_;
    const MixerSong song = folder.song();
    QVERIFY(song.has_song());
    const std::vector<float> expected = folder.expected(takes);
    const auto frames = static_cast<std::int64_t>(expected.size() / 2);
    const float tol = folder.tolerance(takes);

    // The offline render ("Export Mix…"), from its first frame.
    const std::vector<float> rendered = render(song, controls, frames);
    QString diff = compare_samples(rendered, expected, tol);
    QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("render: ") + diff));

    // Playback, once the controls set before it have ramped in.
    MixEngine engine(song);
    QCOMPARE(engine.length(), frames);
    QCOMPARE(engine.row_count(), 5);
    for (int row = 0; row < engine.row_count(); ++row)
        engine.set_controls(row, controls[static_cast<std::size_t>(row)]);
    const std::vector<float> played = pull(engine, frames);
    diff = compare_samples(from_frame(played, RAMP_FRAMES), from_frame(expected, RAMP_FRAMES), tol);
    QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("playback: ") + diff));
}

void TestMixFromSong::untouched_the_engine_plays_the_songs_samples()
{
    // Untouched, every file but the song is taken at 0: the song's own
    // samples as floats, bit for bit, from the first frame on, in the
    // render and in playback; at another rate, the song's own stream (the
    // same conversion, bit for bit).
    for (const SongFolder* folder : {at_48_.get(), at_44_.get()}) {
        const MixerSong song = folder->song();
        std::vector<float> reference;
        if (folder->rate == MIX_RATE) {
            reference = read_all(song.song_path);
        } else {
            StemStream stream(song.song_path);
            reference.resize(static_cast<std::size_t>(stream.length()) * 2);
            stream.read(reference.data(), static_cast<std::size_t>(stream.length()));
        }
        const auto frames = static_cast<std::int64_t>(reference.size() / 2);
        QVERIFY(render(song, untouched(), frames) == reference);
        MixEngine engine(song);
        QVERIFY(pull(engine, frames) == reference);
    }
}

void TestMixFromSong::the_command_mixes_from_the_song_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Takes>("takes");
    QTest::addColumn<QString>("said");
    const QString from_song = QStringLiteral("Mixing the song (mix.flac) with the changes of 4 stems");
    // The command plays the repaired vocals unless told --original, as the Mixer does.
    QTest::newRow("untouched, --original: the song") << QStringList{"--original"} << Takes{1, 0, 0, 0, 0, 0, 0} << from_song;
    QTest::newRow("as the Mixer: the repaired vocals in the song")
        << QStringList{} << Takes{1, -1, 0, 0, 0, 1, 0} << from_song;
    QTest::newRow("--minus drums: the song less the drums")
        << QStringList{"--original", "--minus", "drums"} << Takes{1, 0, -1, 0, 0, 0, 0} << from_song;
    QTest::newRow("--gain bass=-6") << QStringList{"--original", "--gain", "bass=-6"}
                                    << Takes{1, 0, 0, level_gain(-6.0) - 1, 0, 0, 0} << from_song;
    QTest::newRow("--mute remainder: the sum of the stems")
        << QStringList{"--original", "--mute", "remainder"} << Takes{0, 1, 1, 1, 1, 0, 0} << from_song;
    QTest::newRow("--solo remainder: what the separation left out")
        << QStringList{"--original", "--solo", "remainder"} << Takes{1, -1, -1, -1, -1, 0, 0} << from_song;
}

void TestMixFromSong::the_command_mixes_from_the_song()
{
    QFETCH(QStringList, options);
    QFETCH(Takes, takes);
    QFETCH(QString, said);
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("take.wav"));
    const CliResult r = run_stemdesk_cli(QStringList{QStringLiteral("mix")} + options +
                                         QStringList{QStringLiteral("--out"), file, at_48_->folder});
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(said), qPrintable(r.out));
    // 48 kHz throughout: no conversion, only the 24-bit file's steps.
    const QString diff = compare_samples(read_all(file), at_48_->expected(takes), PCM24_TOL + 1e-6f);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMixFromSong::a_folder_without_its_song_mixes_as_before()
{
    // The same stems without mix.flac: the sum of the rows, as the Mixer
    // has always mixed them, and the command says so.
    const SongFolder without(48000, false);
    const MixerSong song = without.song();
    const std::vector<float> sum = without.expected(Takes{0, 1, 1, 1, 1, 0, 0});
    const auto frames = static_cast<std::int64_t>(sum.size() / 2);
    QVERIFY(render(song, untouched(4), frames) == sum);
    const Rows drums_muted{{}, at(SILENT), {}, {}};
    QVERIFY(render(song, drums_muted, frames) == without.expected(Takes{0, 1, 0, 1, 1, 0, 0}));
    MixEngine engine(song);
    QCOMPARE(engine.row_count(), 4);
    QVERIFY(pull(engine, frames) == sum);

    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("take.flac"));
    const CliResult r = run_stemdesk_cli({QStringLiteral("mix"), QStringLiteral("--original"), QStringLiteral("--mute"),
                                          QStringLiteral("remainder"), QStringLiteral("--out"), file, without.folder});
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("the song is not kept beside them: the sum of the stems")), qPrintable(r.out));
    QVERIFY2(r.err.contains(QStringLiteral("no remainder")), qPrintable(r.err));
    const QString diff = compare_samples(read_all(file), sum, PCM24_TOL + 1e-6f);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMixFromSong::a_song_that_cannot_be_read_leaves_the_sum()
{
    // A mix.flac that is no sound file: playback says why on the
    // remainder's row and mixes the stems' sum, never their changes alone;
    // the render refuses it.
    const SongFolder broken(48000, false);
    QFile song_file(broken.file(KEPT_SONG_FILE));
    QVERIFY(song_file.open(QIODevice::WriteOnly));
    song_file.write("fLaC but nothing more");
    song_file.close();
    const MixerSong song = broken.song();
    QVERIFY(song.has_song());
    MixEngine engine(song);
    QVERIFY(!engine.open_error(song.remainder_row()).isEmpty());
    const std::vector<float> sum = broken.expected(Takes{0, 1, 1, 1, 1, 0, 0});
    QVERIFY(pull(engine, static_cast<std::int64_t>(sum.size() / 2)) == sum);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, render(song, untouched(), 4800));
}

QTEST_GUILESS_MAIN(TestMixFromSong)
#include "test_mix_from_song.moc"
