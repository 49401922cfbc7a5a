// The mixer's engine on real files (WAV and FLAC, 44.1 and 48 kHz, mono and
// stereo, of different lengths): the mute/solo/level rules, the render as
// the sum of the levelled stems, the export as the render, playback from
// the prefetch queue with controls, A/B and loops acting at an exact frame,
// and the waveform overviews.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "audio/waveform_overview.h"
#include "audio/sound_file.h"
#include "support/mix_stems.h"

using namespace stemdesk;

namespace {

// Streamed conversion (block by block, from a seek) against one conversion
// of the whole file: both are libsoxr's HQ filter, so they differ only by
// float rounding.
constexpr float STREAM_TOL = 2e-5f;
// 24-bit samples hold the mix to half a step of 2^-23, plus the above.
constexpr float PCM24_TOL = 1.0f / 8388608.0f + STREAM_TOL;
// 10^(-6/20), the factor by which samples are multiplied at -6 dB.
constexpr float MINUS_6_DB = 0.5011872f;
// 10^(6/20), the gain at the highest level a row can have; a higher level_db ends up here too.
constexpr float PLUS_6_DB = 1.9952623f;
// A marker for levels(), not a gain to multiply by: 0 times infinity would be NaN. Tables of
// expected gains write silence as 0.
constexpr float SILENT = -std::numeric_limits<float>::infinity();

// Rows: vocals (44.1 kHz stereo WAV, with a repaired 48 kHz version that
// is shorter, as the repair cuts), drums (48 kHz mono FLAC), bass (44.1 kHz
// mono FLAC, shortest), melody (48 kHz stereo float WAV, longest: 2 s).
struct Stems {
    // Owns the files that `tracks` points to, so they exist only as long as this object does.
    QTemporaryDir dir;
    QList<MixerTrack> tracks;
    // Interleaved stereo, indexed like `tracks`, so frame n starts at sample 2n whatever the
    // file's own rate and channel count.
    std::vector<std::vector<float>> originals;  // whole, at the mix rate
    std::vector<float> vocals_repaired;
    std::int64_t length = 0;

    // Writes the files first and then reads them back for the references, so the rounding of
    // 16-bit and 24-bit files is already in the expected signal and needs no tolerance. Each stem
    // has a frequency of its own, which makes swapped rows audible in the comparison. At 48 kHz
    // the rows end at frames 72000, 57600, 43200 and 96000.
    void write()
    {
        using test::StemFile;
        const QString d = dir.path();
        const QString vocals = test::write_stem(d, StemFile{QStringLiteral("vocals.wav"), 44100, 2, 1.5, SoundFileFormat::wav_pcm_16, 440.0});
        const QString repaired = test::write_stem(d + QStringLiteral("/repaired"),
                                                  StemFile{QStringLiteral("vocals_repaired.wav"), 48000, 2, 1.4, SoundFileFormat::wav_pcm_24, 523.0});
        const QString drums = test::write_stem(d, StemFile{QStringLiteral("drums.flac"), 48000, 1, 1.2, SoundFileFormat::flac_pcm_16, 110.0});
        const QString bass = test::write_stem(d, StemFile{QStringLiteral("bass.flac"), 44100, 1, 0.9, SoundFileFormat::flac_pcm_16, 82.0});
        const QString melody = test::write_stem(d, StemFile{QStringLiteral("melody.wav"), 48000, 2, 2.0, SoundFileFormat::wav_float, 660.0});
        tracks = {{QStringLiteral("Vocals"), vocals, repaired},
                  {QStringLiteral("Drums"), drums, QString()},
                  {QStringLiteral("Bass"), bass, QString()},
                  {QStringLiteral("Melody"), melody, QString()}};
        for (const MixerTrack& t : tracks)
            originals.push_back(test::whole_at_mix_rate(t.original_path));
        vocals_repaired = test::whole_at_mix_rate(repaired);
        // The timeline is as long as its longest row, the 2 s melody: 96000 frames.
        length = 2 * 48000;
    }

    // The expected mix: each row's whole-file signal times its gain.
    std::vector<float> expected(FrameRange range, const std::vector<float>& gains, bool vocals_b = false) const
    {
        // Starts as silence and has room for the full range, so a row that has already ended adds
        // nothing to the rest.
        std::vector<float> out(static_cast<std::size_t>(range.frames()) * 2, 0.0f);
        for (std::size_t row = 0; row < originals.size(); ++row) {
            // Only the vocals have a repaired version, so `vocals_b` changes row 0 and leaves the
            // other rows on their originals.
            const std::vector<float>& whole = row == 0 && vocals_b ? vocals_repaired : originals[row];
            test::add_levelled(out, test::frames_of(whole, range.start, range.frames()), gains[row]);
        }
        return out;
    }
};

// Shared by the helpers and the tests: initTestCase fills it and cleanupTestCase frees it. The
// tests treat it as read-only; one that needs a broken track changes a copy of the list.
Stems* stems = nullptr;

// Collects the blocks that render_mix hands to its callback into one vector. A block of `frames`
// frames holds twice as many floats, hence data + frames * 2.
std::vector<float> render(std::span<const StemControls> controls, FrameRange range)
{
    std::vector<float> out;
    render_mix(stems->tracks, controls, range, {},
               [&](const float* data, std::size_t frames) { out.insert(out.end(), data, data + frames * 2); });
    return out;
}

// Controls that sound each row at `gains` (SILENT: −∞ dB).
std::vector<StemControls> levels(std::initializer_list<float> gains)
{
    // Goes from gain to decibels, the reverse of what the mixer does: 0.5 becomes about -6.02 dB.
    // Gains above PLUS_6_DB would not come back, as the mixer limits the level. SILENT is tested
    // first because the logarithm of a negative number is NaN.
    std::vector<StemControls> out;
    for (const float g : gains)
        out.push_back(StemControls{false, false, g == SILENT ? -INFINITY : 20.0 * std::log10(g), false});
    return out;
}

// Pulls `frames` frames the way the audio device does, in chunks, each
// once the worker has decoded it (or the timeline has ended).
std::vector<float> pull(MixEngine& engine, std::int64_t frames, std::int64_t chunk = 1001)
{
    // Waits before each chunk because a device cannot wait: frames pulled before the worker has
    // decoded them would not hold the mix, and the comparison would depend on timing.
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(chunk, frames - done);
        const bool ready = QTest::qWaitFor(
            [&] {
                // Without a loop, only what is left of the timeline can ever become ready: at
                // position 95500 of 96000 a chunk of 1001 waits for 500 frames, and at the end for
                // none. Waiting for the full chunk there would run into the timeout. A loop has no
                // end, so it always waits for the whole chunk.
                const std::int64_t left = engine.loop() ? n : std::min(n, engine.length() - engine.position());
                return engine.ready_frames() >= left;
            },
            30000);
        // Only a warning, since QVERIFY returns without a value and cannot stand in a function
        // that returns a vector. The pull goes on, and the caller's comparison reports the
        // failure.
        if (!ready)
            qWarning("the engine decoded nothing for 30 s");
        engine.pull(out.data() + done * 2, static_cast<std::size_t>(n));
        done += n;
    }
    return out;
}

// The left channel of a stereo buffer.
std::vector<float> left_of(const std::vector<float>& stereo)
{
    std::vector<float> out(stereo.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = stereo[2 * i];
    return out;
}

// Where sound starts after at least `gap` frames of digital silence (or at
// the buffer's start), from frame `from` to frame `to`.
std::vector<std::size_t> onsets(const std::vector<float>& mono, std::size_t from, std::size_t to, std::size_t gap)
{
    std::vector<std::size_t> out;
    std::size_t quiet = from == 0 ? gap : 0;
    for (std::size_t i = from; i < std::min(to, mono.size()); ++i) {
        if (mono[i] != 0.0f && quiet >= gap)
            out.push_back(i);
        quiet = mono[i] == 0.0f ? quiet + 1 : 0;
    }
    return out;
}

// A tone's frequency from its upward zero crossings in [from, from + frames).
double crossing_hz(const std::vector<float>& mono, std::size_t from, std::size_t frames)
{
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + frames; ++i)
        crossings += mono[i - 1] < 0.0f && mono[i] >= 0.0f ? 1 : 0;
    return crossings * 48000.0 / static_cast<double>(frames);
}

// A change of one row's controls, made while playing.
using Change = std::function<void(StemControls&)>;

}  // namespace

// These types are columns of the tables below, which QTest stores through Qt's meta-type system.
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(FrameRange)
Q_DECLARE_METATYPE(Change)

class TestMixerEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void mute_solo_level_data();
    void mute_solo_level();
    void render_is_the_sum_of_the_levelled_stems_data();
    void render_is_the_sum_of_the_levelled_stems();
    void export_equals_the_render_data();
    void export_equals_the_render();
    void export_failure_keeps_the_target();
    void export_never_replaces_a_stem();
    void playback_is_the_render();
    void change_while_playing_acts_at_the_position_data();
    void change_while_playing_acts_at_the_position();
    void loop_repeats_its_range();
    void seek_lands_on_its_frame();
    void trainer_steps_at_the_loops_end_data();
    void trainer_steps_at_the_loops_end();
    void unreadable_file_plays_silence();
    void count_in_is_a_bar_from_its_downbeat_data();
    void count_in_is_a_bar_from_its_downbeat();
    void overview_holds_each_buckets_peaks_data();
    void overview_holds_each_buckets_peaks();
    void overview_of_a_long_file_stays_small();
};

// Builds the stems once for all tests. A skip here skips every test of the class, so none of them
// has to check `stems` for null.
void TestMixerEngine::initTestCase()
{
    const QString reason = test::mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    stems = new Stems;
    stems->write();
    MixEngine engine(stems->tracks);
    // Later tests take stems->length as the end of the timeline, so the engine must agree with it
    // before they run.
    QCOMPARE(engine.length(), stems->length);
}

// Also right after a skipped initTestCase: the pointer is then still null, and deleting null does
// nothing.
void TestMixerEngine::cleanupTestCase()
{
    delete stems;
    stems = nullptr;
}

// The rule behind the rows: a row sounds if it is not muted and either no row is soloed or it is
// soloed itself. Its gain is then 10^(dB/20), with the level held to +6 dB. The initializers give
// mute, solo, level and repaired in this order.
void TestMixerEngine::mute_solo_level_data()
{
    QTest::addColumn<std::vector<StemControls>>("controls");
    QTest::addColumn<std::vector<float>>("gains");  // vocals, drums, bass, melody
    const StemControls plain;
    const StemControls mute{true, false, 0.0, false};
    const StemControls solo{false, true, 0.0, false};
    const StemControls solo_mute{true, true, 0.0, false};
    const StemControls down6{false, false, -6.0, false};
    const StemControls up6{false, false, 6.0, false};
    const StemControls off{false, false, -INFINITY, false};
    const StemControls solo_down6{false, true, -6.0, false};
    QTest::newRow("all at 0 dB") << std::vector{plain, plain, plain, plain} << std::vector<float>{1, 1, 1, 1};
    QTest::newRow("one muted") << std::vector{plain, mute, plain, plain} << std::vector<float>{1, 0, 1, 1};
    QTest::newRow("all muted") << std::vector{mute, mute, mute, mute} << std::vector<float>{0, 0, 0, 0};
    QTest::newRow("one solo") << std::vector{plain, solo, plain, plain} << std::vector<float>{0, 1, 0, 0};
    QTest::newRow("two solos") << std::vector{solo, plain, solo, plain} << std::vector<float>{1, 0, 1, 0};
    QTest::newRow("mute on a soloed row wins") << std::vector{solo_mute, solo, plain, plain} << std::vector<float>{0, 1, 0, 0};
    // A muted solo still counts as a solo, so the other rows stay silent as well and nothing is
    // heard.
    QTest::newRow("the only solo muted: silence") << std::vector{solo_mute, plain, plain, plain} << std::vector<float>{0, 0, 0, 0};
    QTest::newRow("mute without solo elsewhere") << std::vector{mute, plain, solo, plain} << std::vector<float>{0, 0, 1, 0};
    QTest::newRow("levels -6, +6, -inf") << std::vector{down6, up6, off, plain} << std::vector<float>{MINUS_6_DB, PLUS_6_DB, 0, 1};
    QTest::newRow("soloed row keeps its level") << std::vector{solo_down6, up6, plain, solo} << std::vector<float>{MINUS_6_DB, 0, 0, 1};
    // 20 dB would be a gain of 10; the row must sound at about 1.995 instead.
    QTest::newRow("above +6 dB is +6 dB") << std::vector{StemControls{false, false, 20.0, false}, plain, plain, plain}
                                         << std::vector<float>{PLUS_6_DB, 1, 1, 1};
}

void TestMixerEngine::mute_solo_level()
{
    QFETCH(std::vector<StemControls>, controls);
    QFETCH(std::vector<float>, gains);
    // Across the end of the bass (0.9 s) and of the drums (1.2 s).
    const FrameRange range{40000, 60000};
    // The bass ends at frame 43200 and the drums at 57600, both inside this range, so the gains
    // are also checked where a row stops in the middle of a render.
    const QString diff = test::compare_samples(render(controls, range), stems->expected(range, gains), STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// The ranges start at and between block borders and reach over the ends of the stems. From 70000
// on, bass and drums are over and the vocals stop at 72000.
void TestMixerEngine::render_is_the_sum_of_the_levelled_stems_data()
{
    QTest::addColumn<FrameRange>("range");
    QTest::addColumn<bool>("vocals_b");
    QTest::newRow("whole timeline") << FrameRange{0, 96000} << false;
    QTest::newRow("from inside, mid-block") << FrameRange{33333, 96000} << false;
    QTest::newRow("past the shorter stems' ends") << FrameRange{70000, 96000} << false;
    // The last 1000 frames lie behind the end at 96000; they are expected as silence.
    QTest::newRow("beyond the timeline") << FrameRange{95000, 97000} << false;
    // The repaired vocals end at 67200, the originals at 72000. In between the row must be silent
    // and not fall back to the original; the range of the next row crosses that point as well.
    QTest::newRow("repaired vocals, whole") << FrameRange{0, 96000} << true;
    QTest::newRow("repaired vocals, from inside") << FrameRange{12345, 70000} << true;
}

void TestMixerEngine::render_is_the_sum_of_the_levelled_stems()
{
    QFETCH(FrameRange, range);
    QFETCH(bool, vocals_b);
    // Four different gains, so that a level applied to the wrong row changes the sum. All are
    // below the +6 dB limit and so survive the way through decibels.
    std::vector<StemControls> controls = levels({0.7f, 1.3f, 0.4f, 1.0f});
    controls[0].repaired = vocals_b;
    const std::vector<float> actual = render(controls, range);
    const QString diff =
        test::compare_samples(actual, stems->expected(range, {0.7f, 1.3f, 0.4f, 1.0f}, vocals_b), STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Covers the whole timeline, a part of it, and a mix too loud for the file format.
void TestMixerEngine::export_equals_the_render_data()
{
    QTest::addColumn<FrameRange>("range");
    QTest::addColumn<std::vector<StemControls>>("controls");
    const std::vector<StemControls> karaoke = {{true, false, 0.0, false}, {}, {}, {}};
    QTest::newRow("whole mix, vocals muted") << FrameRange{0, 96000} << karaoke;
    QTest::newRow("loop range") << FrameRange{30000, 50000} << levels({1.0f, 0.5f, 1.0f, 0.8f});
    // Four stems at +6 dB pass full scale: the file holds them clipped.
    QTest::newRow("beyond full scale") << FrameRange{0, 48000} << levels({PLUS_6_DB, PLUS_6_DB, PLUS_6_DB, PLUS_6_DB});
}

// Exports over an existing file, reads the result back and compares it with render() for the same
// controls and range.
void TestMixerEngine::export_equals_the_render()
{
    QFETCH(FrameRange, range);
    QFETCH(std::vector<StemControls>, controls);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("Practice mix — ドラム抜き.wav"));
    // The target already exists with other content, so the export must replace it. Its name is
    // partly outside Latin script, to check how the path is passed on.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older mix") > 0);
    old.close();

    QVERIFY(export_mix(path, stems->tracks, controls, range));

    SoundFileReader reader(path);
    QCOMPARE(reader.channels(), 2);
    QCOMPARE(reader.sample_rate(), 48000);
    QCOMPARE(static_cast<std::int64_t>(reader.frames()), range.frames());
    // The buffer counts samples, two per frame, while read() takes and returns frames.
    std::vector<double> stored(reader.frames() * 2);
    QCOMPARE(reader.read(stored.data(), reader.frames()), reader.frames());
    std::vector<float> expected = render(controls, range);
    bool clipped = false;
    // render() is not limited to full scale, but the file is, so the expected samples are clamped
    // before comparing. A 24-bit sample can fall one step of 2^-23 short of 1.0, which PCM24_TOL
    // allows for.
    for (float& v : expected) {
        clipped = clipped || std::fabs(v) > 1.0f;
        v = std::clamp(v, -1.0f, 1.0f);
    }
    // Makes sure this row really passes full scale; otherwise it would pass without testing any
    // clipping. The check depends on the row's name, so rename both together.
    if (QTest::currentDataTag() == QLatin1String("beyond full scale"))
        QVERIFY(clipped);
    const QString diff = test::compare_samples(std::vector<float>(stored.begin(), stored.end()), expected, PCM24_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary file left
}

// Uses text in place of the bass and checks that the export fails with that file's name and leaves
// the target as it was.
void TestMixerEngine::export_failure_keeps_the_target()
{
    QTemporaryDir out;
    const QString broken = out.filePath(QStringLiteral("bass.wav"));
    const QString target = out.filePath(QStringLiteral("mix.wav"));
    for (const QString& path : {broken, target}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a sound file") > 0);
    }
    QList<MixerTrack> tracks = stems->tracks;
    // Changes a copy of the list; the shared stems stay whole for the other tests.
    tracks[2].original_path = broken;
    try {
        export_mix(target, tracks, levels({1, 1, 1, 1}), FrameRange{0, 48000});
        QFAIL("exported with an unreadable stem");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("bass.wav")), e.what());
    }
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not a sound file"));
    // The two files written above and nothing else: the failed export left no temporary file.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // A muted unreadable stem is not read at all.
    QVERIFY(export_mix(target, tracks, levels({1, 1, SILENT, 1}), FrameRange{0, 4800}));
}

// An export whose name is one of the song's files (a save dialog answered
// with "vocals.wav") never replaces it, muted or not.
void TestMixerEngine::export_never_replaces_a_stem()
{
    for (const int row : {0, 2}) {
        const QString stem = stems->tracks[row].original_path;
        QFile before(stem);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();
        try {
            export_mix(stem, stems->tracks, levels({1, 1, row == 2 ? SILENT : 1.0f, 1}), FrameRange{0, 4800});
            QFAIL("exported over a stem");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("one of the song's stems")), e.what());
        }
        QFile after(stem);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
    }
}

// Plays the whole timeline in chunks and compares it with the offline render, so that both ways of
// mixing stay the same.
void TestMixerEngine::playback_is_the_render()
{
    MixEngine engine(stems->tracks);
    const std::vector<StemControls> controls = levels({0.5f, 1.0f, PLUS_6_DB, 0.25f});
    for (int row = 0; row < 4; ++row)
        engine.set_controls(row, controls[static_cast<std::size_t>(row)]);
    // Settle the gains with a first pull, then play to the end and beyond.
    pull(engine, 2000);
    // 97000 frames from position 2000, which is 3000 more than the timeline has. The position must
    // stop at the end, and what is pulled after it must be zeros.
    const std::vector<float> rest = pull(engine, stems->length - 2000 + 3000, 777);
    QVERIFY(engine.at_end());
    QCOMPARE(engine.position(), stems->length);
    // Compared with render() and not with stems->expected(), which is why the tolerance can be
    // 1e-6 here instead of STREAM_TOL.
    std::vector<float> expected = render(controls, FrameRange{2000, stems->length});
    expected.resize(expected.size() + 3000 * 2, 0.0f);  // silence after the end
    const QString diff = test::compare_samples(rest, expected, 1e-6f);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Each row plays up to `at`, changes one control of one row and gives the gains and the vocals
// version expected from there on.
void TestMixerEngine::change_while_playing_acts_at_the_position_data()
{
    QTest::addColumn<std::int64_t>("at");
    QTest::addColumn<int>("row");
    QTest::addColumn<Change>("change");
    QTest::addColumn<std::vector<float>>("gains_after");
    QTest::addColumn<bool>("vocals_b_after");
    // The changes edit the row's current controls, so everything they do not name stays as it was.
    const Change to_b = [](StemControls& c) { c.repaired = true; };
    const Change mute = [](StemControls& c) { c.mute = true; };
    const Change solo = [](StemControls& c) { c.solo = true; };
    const Change down6 = [](StemControls& c) { c.level_db = -6.0; };
    QTest::newRow("A/B to repaired, mid-block") << std::int64_t{30001} << 0 << to_b << std::vector<float>{1, 1, 1, 1} << true;
    QTest::newRow("A/B to repaired, at a block start") << std::int64_t{4096} << 0 << to_b << std::vector<float>{1, 1, 1, 1} << true;
    // Only 1200 frames after the switch the repaired vocals end, at 67200, while the original
    // would go on. The row must fall silent there.
    QTest::newRow("A/B near the repaired end") << std::int64_t{66000} << 0 << to_b << std::vector<float>{1, 1, 1, 1} << true;
    QTest::newRow("mute") << std::int64_t{20000} << 1 << mute << std::vector<float>{1, 0, 1, 1} << false;
    // A change to one row that acts on the others: the solo on the melody takes the other three to
    // 0.
    QTest::newRow("solo") << std::int64_t{20000} << 3 << solo << std::vector<float>{0, 0, 0, 1} << false;
    QTest::newRow("level") << std::int64_t{20000} << 2 << down6 << std::vector<float>{1, 1, MINUS_6_DB, 1} << false;
}

// Checks three stretches: before the change the old mix, after the ramp the new mix, and between
// them a passage from one to the other. Frames that were decoded ahead with the old controls and
// still played would show up in the second stretch.
void TestMixerEngine::change_while_playing_acts_at_the_position()
{
    QFETCH(std::int64_t, at);
    QFETCH(int, row);
    QFETCH(Change, change);
    QFETCH(std::vector<float>, gains_after);
    QFETCH(bool, vocals_b_after);
    // The ramp of a change: one unit of gain per 256 frames.
    const std::int64_t ramp = 512;
    const std::int64_t after = 8000;
    MixEngine engine(stems->tracks);
    const std::vector<float> before = pull(engine, at);
    QCOMPARE(engine.position(), at);
    // Takes the current controls, edits the copy and sets it back: set_controls replaces all
    // controls of a row at once.
    StemControls c = engine.controls(row);
    change(c);
    engine.set_controls(row, c);
    const std::vector<float> changed = pull(engine, after);
    QCOMPARE(engine.position(), at + after);

    // Up to the change: the original mix, sample for sample.
    QString diff = test::compare_samples(before, stems->expected({0, at}, {1, 1, 1, 1}), STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // After the ramp: the new mix at the very same frames, no gap, no shift.
    const std::vector<float> settled(changed.begin() + ramp * 2, changed.end());
    // For a change at 30001 this compares frames 30513 to 38001. As the expected frames come from
    // the timeline, a single lost or repeated frame at the switch would shift the signal and fail.
    diff = test::compare_samples(settled, stems->expected({at + ramp, at + after}, gains_after, vocals_b_after), STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Within the ramp every sample lies between the old and the new mix.
    const std::vector<float> old_mix = stems->expected({at, at + ramp}, {1, 1, 1, 1});
    const std::vector<float> new_mix = stems->expected({at, at + ramp}, gains_after, vocals_b_after);
    // Holds for a change of gain and for the switch of versions alike, and does not depend on the
    // exact shape of the ramp. A click or a gap would leave the band between the two mixes.
    for (std::size_t i = 0; i < old_mix.size(); ++i) {
        const float lo = std::min(old_mix[i], new_mix[i]) - 2 * STREAM_TOL;
        const float hi = std::max(old_mix[i], new_mix[i]) + 2 * STREAM_TOL;
        QVERIFY2(changed[i] >= lo && changed[i] <= hi, qPrintable(QStringLiteral("sample %1").arg(i)));
    }
}

// Sets a loop while playing, plays it several times round, then widens and clears it, comparing
// each stretch with the stems at the expected frames.
void TestMixerEngine::loop_repeats_its_range()
{
    MixEngine engine(stems->tracks);
    // 11111 frames long. Frame 57600, where the drums end, lies inside, so each new pass has to
    // bring them back.
    const FrameRange loop{50000, 61111};  // across the end of the bass
    pull(engine, 1000);
    engine.set_loop(loop);
    QCOMPARE(engine.position(), loop.start);  // outside the loop: moved to its start
    pull(engine, 600);  // the fade-in after the move
    const std::vector<float> played = pull(engine, 3 * loop.frames(), 999);
    // Three whole passes later, the position is where it was. Chunks of 999 do not divide the loop
    // evenly, so some of them reach over its end and must continue at its start within the same
    // pull.
    QCOMPARE(engine.position(), loop.start + 600);
    // The 33333 expected frames are the 10511 left of the first pass, two whole passes and the
    // first 600 of the next. No fade is allowed for at the jump back: the samples must follow on
    // directly.
    std::vector<float> expected = stems->expected({loop.start + 600, loop.end}, {1, 1, 1, 1});
    const std::vector<float> once = stems->expected(loop, {1, 1, 1, 1});
    expected.insert(expected.end(), once.begin(), once.end());
    expected.insert(expected.end(), once.begin(), once.end());
    expected.insert(expected.end(), once.begin(), once.begin() + 600 * 2);
    QString diff = test::compare_samples(played, expected, STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // A loop set around the position keeps playing on without a break, and
    // clearing it plays on past its end.
    engine.set_loop(FrameRange{loop.start, loop.end + 10000});
    // The position, 50600, is inside the new loop, so it must not move, unlike above, where the
    // loop did not contain it.
    QCOMPARE(engine.position(), loop.start + 600);
    engine.set_loop(std::nullopt);
    // Plays from 50600 to 66711, past 61111, where the first loop ended. A jump back still waiting
    // in the queue would be heard here.
    const std::vector<float> on = pull(engine, loop.frames() + 5000);
    diff = test::compare_samples(on, stems->expected({loop.start + 600, loop.end + 5600}, {1, 1, 1, 1}), STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMixerEngine::trainer_steps_at_the_loops_end_data()
{
    QTest::addColumn<int>("every");  // passes a step
    QTest::newRow("a step each pass") << 1;
    QTest::newRow("a step every second pass") << 2;
}

// The trainer's tempo: its start at once, then a step where the song goes
// on at the loop's start from its end, never in between, up to the target,
// where it holds. A seek back to the loop's start is no pass.
void TestMixerEngine::trainer_steps_at_the_loops_end()
{
    QFETCH(int, every);
    MixEngine engine(stems->tracks);
    const FrameRange loop{24000, 36000};  // a quarter of a second
    engine.set_loop(loop);
    const SpeedTrainer plan{0.7, 0.1, 0.9, every};
    engine.set_trainer(plan);
    QCOMPARE(engine.ratios().tempo, 0.7);
    engine.seek(loop.start);
    QCOMPARE(engine.trainer_passes(), 0);
    QList<double> tempos{engine.ratios().tempo};  // after each change
    int passes = 0;
    for (int i = 0; i < 400 && engine.trainer_passes() < 3 * every + 1; ++i) {
        pull(engine, 480, 480);
        const double tempo = engine.ratios().tempo;
        if (tempo != tempos.last()) {
            // A change comes with a pass, and only then.
            QVERIFY2(engine.trainer_passes() > passes, qPrintable(QString::number(tempo)));
            tempos.append(tempo);
        }
        passes = engine.trainer_passes();
        QCOMPARE(tempo, plan.tempo_after(passes));
    }
    QCOMPARE(engine.trainer_passes(), 3 * every + 1);
    QCOMPARE(tempos.size(), 3);
    QCOMPARE(tempos[1], 0.8);
    QCOMPARE(tempos[2], 0.9);  // and held there
    engine.seek(loop.start);
    pull(engine, 480, 480);
    QCOMPARE(engine.trainer_passes(), 3 * every + 1);
    // Off: the tempo stays where it came.
    engine.set_trainer(std::nullopt);
    QCOMPARE(engine.ratios().tempo, 0.9);
}

// Goes forward, far back and forward again on one engine, so every seek has to discard what was
// decoded for the previous position.
void TestMixerEngine::seek_lands_on_its_frame()
{
    MixEngine engine(stems->tracks);
    pull(engine, 5000);
    for (const std::int64_t to : {std::int64_t{77777}, std::int64_t{160}, std::int64_t{44100}}) {
        engine.seek(to);
        // The new position counts at once, before any frame there has been decoded.
        QCOMPARE(engine.position(), to);
        const std::vector<float> played = pull(engine, 3000);
        // Leaves out the first 512 frames, in which the sound may still fade in after the jump.
        const std::vector<float> settled(played.begin() + 512 * 2, played.end());
        const QString diff = test::compare_samples(settled, stems->expected({to + 512, to + 3000}, {1, 1, 1, 1}), STREAM_TOL);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("seek to %1: ").arg(to) + diff));
    }
    // A target behind the end is brought back to the end instead of failing.
    engine.seek(stems->length + 5);
    QCOMPARE(engine.position(), stems->length);
    QVERIFY(engine.at_end());
}

// One missing file must not stop the other rows: the engine keeps the error for that row and plays
// the rest.
void TestMixerEngine::unreadable_file_plays_silence()
{
    QTemporaryDir dir;
    QList<MixerTrack> tracks = stems->tracks;
    tracks[3].original_path = dir.filePath(QStringLiteral("gone.wav"));
    MixEngine engine(tracks);
    // The error can be asked for right after construction, without playing first, and names the
    // file.
    QVERIFY2(engine.open_error(3).contains(QStringLiteral("gone.wav")), qPrintable(engine.open_error(3)));
    QVERIFY(engine.open_error(0).isEmpty());
    // The melody can no longer set the length, so the timeline shrinks from 96000 to 72000 frames.
    QCOMPARE(engine.length(), std::int64_t{72000});  // the vocals (1.5 s) are now the longest
    const std::vector<float> played = pull(engine, 20000);
    const QString diff = test::compare_samples(played, stems->expected({0, 20000}, {1, 1, 1, 0}), STREAM_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMixerEngine::count_in_is_a_bar_from_its_downbeat_data()
{
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("from_s");  // where playback starts, in song time
    // The grid's bar lines fall at 0.3 s + n × 2.857 s: a start at 0 s or
    // at 1 s lies inside a bar of the song.
    QTest::addRow("60 %%") << 0.6 << 0.0;
    QTest::addRow("100 %%") << 1.0 << 0.0;
    QTest::addRow("140 %%") << 1.4 << 0.0;
    QTest::addRow("100 %% from a bar line") << 1.0 << 0.3;
    QTest::addRow("140 %% from inside a bar, beside a loop") << 1.4 << 1.0;
}

void TestMixerEngine::count_in_is_a_bar_from_its_downbeat()
{
    // Four clicks a beat apart at the playback tempo, the first higher than
    // the three after it, and the song from the position on the fifth beat,
    // not before it.
    QFETCH(double, tempo);
    QFETCH(double, from_s);
    MixEngine engine(stems->tracks);
    const BeatGrid grid{84.0, 0.3};
    engine.set_beat_grid(grid);
    engine.set_ratios({tempo, 0.0});
    const std::int64_t from = seconds_to_frames(from_s);
    if (QByteArray(QTest::currentDataTag()).contains("loop"))
        engine.set_loop(FrameRange{from, from + 48000});
    engine.seek(from);
    QVERIFY(engine.start_count_in());
    const double beat_frames = grid.beat_seconds() / tempo * 48000.0;
    const auto bar_frames = static_cast<std::size_t>(std::lround(BeatGrid::BEATS_PER_BAR * beat_frames));
    const std::vector<float> out = left_of(pull(engine, static_cast<std::int64_t>(bar_frames) + 24000, 1001));
    QVERIFY(!engine.counting_in());

    // A click rings for 30 ms; the beats lie over a quarter of a second apart.
    const std::vector<std::size_t> clicks = onsets(out, 0, bar_frames, 100);
    QCOMPARE(clicks.size(), std::size_t{BeatGrid::BEATS_PER_BAR});
    std::vector<double> hz;
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        const auto expected = static_cast<long long>(std::ceil(static_cast<double>(k) * beat_frames - 1e-6));
        QVERIFY2(std::llabs(static_cast<long long>(clicks[k]) - expected) <= 1,
                 qPrintable(QStringLiteral("click %1 at frame %2, not %3").arg(k).arg(clicks[k]).arg(expected)));
        hz.push_back(crossing_hz(out, clicks[k], 960));
    }
    for (std::size_t k = 1; k < hz.size(); ++k) {
        QVERIFY2(hz[0] > 1.2 * hz[k], qPrintable(QStringLiteral("first click %1 Hz, click %2 %3 Hz").arg(hz[0]).arg(k).arg(hz[k])));
        QVERIFY2(std::fabs(hz[k] / hz[1] - 1.0) < 0.05, qPrintable(QStringLiteral("click %1 at %2 Hz").arg(k).arg(hz[k])));
    }
    // The song: silent until the bar is over, sounding from the beat on.
    // Started at the song's first frame, the stretcher gives its first
    // 3 ms or so as silence; up to 5 ms late is heard on the beat.
    const std::vector<std::size_t> song = onsets(out, clicks.back() + 1, out.size(), 100);
    QVERIFY(!song.empty());
    QVERIFY2(song.front() + 1 >= bar_frames, qPrintable(QStringLiteral("the song at %1, the bar ends at %2").arg(song.front()).arg(bar_frames)));
    QVERIFY2(song.front() <= bar_frames + 240, qPrintable(QStringLiteral("the song at %1, the bar ends at %2").arg(song.front()).arg(bar_frames)));
    QVERIFY(engine.position() > from);
}

void TestMixerEngine::overview_holds_each_buckets_peaks_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("44.1 kHz stereo WAV") << 0;
    QTest::newRow("48 kHz mono FLAC") << 1;
}

// Computes the peaks again from all samples of the file and compares them bucket by bucket, in the
// file's own rate and not the mix rate.
void TestMixerEngine::overview_holds_each_buckets_peaks()
{
    QFETCH(int, row);
    const QString path = stems->tracks[row].original_path;
    const auto overview = compute_overview(path);
    QVERIFY(overview);
    SoundFileReader reader(path);
    const auto channels = static_cast<std::size_t>(reader.channels());
    std::vector<double> all(reader.frames() * channels);
    QCOMPARE(reader.read(all.data(), reader.frames()), reader.frames());

    QCOMPARE(overview->sample_rate, reader.sample_rate());
    QCOMPARE(overview->frames, static_cast<std::int64_t>(reader.frames()));
    QCOMPARE(overview->bucket_frames, std::int64_t{16});
    // In samples, not frames: 16 frames of a stereo file are 32 interleaved samples, so one pair
    // of peaks covers both channels.
    const auto bucket = static_cast<std::size_t>(overview->bucket_frames) * channels;
    // Divides rounding up, as the last bucket may be partly filled. The vocals have 66150 frames,
    // which makes 4135 buckets with 6 frames in the last; the drums' 57600 fill 3600 exactly.
    QCOMPARE(overview->mins.size(), (all.size() + bucket - 1) / bucket);
    for (std::size_t b = 0; b < overview->mins.size(); ++b) {
        const auto first = all.begin() + static_cast<std::ptrdiff_t>(b * bucket);
        // Cuts the last bucket at the end of the samples; without it the iterator would run past
        // the vector.
        const auto last = all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), (b + 1) * bucket));
        QCOMPARE(overview->mins[b], static_cast<float>(*std::min_element(first, last)));
        QCOMPARE(overview->maxs[b], static_cast<float>(*std::max_element(first, last)));
    }
    // A time span gives the peaks of the buckets it covers; outside the file, none.
    const auto [lo, hi] = overview->range(0.0, overview->seconds());
    QCOMPARE(lo, *std::min_element(overview->mins.begin(), overview->mins.end()));
    QCOMPARE(hi, *std::max_element(overview->maxs.begin(), overview->maxs.end()));
    // A span with no buckets gives a pair of zeros, so a caller can draw it as silence without a
    // check of its own.
    QCOMPARE(overview->range(overview->seconds() + 0.1, overview->seconds() + 0.2), (std::pair<float, float>{0.0f, 0.0f}));

}

// Checks that a longer file gets wider buckets and not more of them than allowed.
void TestMixerEngine::overview_of_a_long_file_stays_small()
{
    // 16 frames × MAX_BUCKETS is 5.46 s at 48 kHz: a 6 s file needs buckets
    // of 32 frames, and each holds the peaks of the two it was merged from.
    QTemporaryDir dir;
    const QString path = test::write_stem(dir.path(), test::StemFile{QStringLiteral("long.wav"), 48000, 1, 6.0});
    const auto overview = compute_overview(path);
    QVERIFY(overview);
    QCOMPARE(overview->frames, std::int64_t{288000});
    // At 16 frames each, 288000 frames would need 18000 buckets, above the limit. Merging them in
    // pairs gives 9000 of 32 frames.
    QCOMPARE(overview->bucket_frames, std::int64_t{32});
    QCOMPARE(overview->mins.size(), std::size_t{9000});
    SoundFileReader reader(path);
    std::vector<double> all(288000);
    QCOMPARE(reader.read(all.data(), all.size()), all.size());
    // The first, a middle and the last bucket. The file is mono, so samples are frames, and the
    // last bucket, from 287968 to 288000, is full and needs no cut at the end.
    for (const std::size_t b : {std::size_t{0}, std::size_t{4321}, std::size_t{8999}}) {
        const auto first = all.begin() + static_cast<std::ptrdiff_t>(b * 32);
        QCOMPARE(overview->mins[b], static_cast<float>(*std::min_element(first, first + 32)));
        QCOMPARE(overview->maxs[b], static_cast<float>(*std::max_element(first, first + 32)));
    }
}

// The QCoreApplication made here also serves QTest::qWaitFor in pull(), which handles events while
// it waits for the worker.
QTEST_GUILESS_MAIN(TestMixerEngine)
#include "test_mixer_engine.moc"
