// Practising with the stems, in the engine and the export: slower or
// faster without the pitch moving, in another key without the tempo
// moving, the plain mix untouched at 100 % and 0 semitones, positions,
// seeks and loops in the song's own time at 50 % and 150 %, the click on
// the beats and the count-in before the song.

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <numbers>

#include "audio/sound_file.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "support/mix_stems.h"

using namespace stemdesk;

namespace {

constexpr double RATE = MIX_RATE;

// A mono 48 kHz stem of `parts`: each a frequency (0: silence) and a length.
QString write_tones(const QString& path, const std::vector<std::pair<double, double>>& parts)
{
    std::vector<float> samples;
    double phase = 0.0;
    for (const auto& [hz, seconds] : parts) {
        for (int i = 0; i < static_cast<int>(seconds * RATE); ++i) {
            samples.push_back(hz > 0.0 ? static_cast<float>(0.5 * std::sin(phase)) : 0.0f);
            phase += 2.0 * std::numbers::pi * hz / RATE;
        }
    }
    SoundFileWriter writer(path, 1, MIX_RATE, SoundFileFormat::wav_float);
    writer.write(samples.data(), samples.size());
    writer.commit();
    return path;
}

// The left channel of stereo frames.
std::vector<float> left(const std::vector<float>& stereo)
{
    std::vector<float> out(stereo.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = stereo[2 * i];
    return out;
}

// The frequency of a tone from its rising zero crossings (interpolated)
// over [from, to).
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * RATE / (last - first) : 0.0;
}

// Where the sound lies: the first and last frame whose 5 ms neighbourhood
// reaches half the loudest such neighbourhood (its RMS).
std::pair<double, double> sounding_span(const std::vector<float>& x)
{
    const std::size_t window = 240;
    std::vector<double> rms;
    for (std::size_t i = 0; i + window <= x.size(); i += window / 4) {
        double sum = 0.0;
        for (std::size_t j = i; j < i + window; ++j)
            sum += static_cast<double>(x[j]) * x[j];
        rms.push_back(std::sqrt(sum / window));
    }
    const double top = *std::max_element(rms.begin(), rms.end());
    std::size_t first = 0;
    while (rms[first] < top / 2)
        ++first;
    std::size_t last = rms.size() - 1;
    while (rms[last] < top / 2)
        --last;
    return {static_cast<double>(first * window / 4 + window / 2) / RATE,
            static_cast<double>(last * window / 4 + window / 2) / RATE};
}

// Pulls `frames` output frames, waiting for the decoder as an audio
// device's buffer would ride it out.
std::vector<float> pull(MixEngine& engine, std::size_t frames, std::size_t chunk = 1024)
{
    std::vector<float> out(frames * 2);
    for (std::size_t done = 0; done < frames; done += chunk) {
        // Half the decoder's queue, or all that is left before the end
        // (the stretcher holds some frames beyond the position).
        const auto decoded = [&] {
            const std::int64_t ready = engine.ready_frames();
            return ready >= 16384 || (!engine.loop() && ready >= engine.length() - engine.position() - 16384);
        };
        if (!QTest::qWaitFor(decoded, 10000))
            qWarning("the engine decoded nothing for 10 s");
        engine.pull(out.data() + done * 2, std::min(chunk, frames - done));
    }
    return out;
}

RenderSettings at_ratios(StretchRatios ratios)
{
    RenderSettings settings;
    settings.ratios = ratios;
    return settings;
}

std::vector<float> read_all(const QString& path)
{
    SoundFileReader reader(path);
    std::vector<double> block(8192 * 2);
    std::vector<float> out;
    while (const std::size_t got = reader.read(block.data(), 8192))
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * 2));
    return out;
}

// Eight tones of 0.25 s, 300 Hz to 1000 Hz by 100 Hz: what is heard tells
// where in the song it comes from.
constexpr double STEP_S = 0.25;
double tone_at(double song_s)
{
    return 300.0 + 100.0 * std::floor(song_s / STEP_S);
}

}  // namespace

class TestPracticeMix : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void tempo_and_key_data();
    void tempo_and_key();
    void plain_mix_at_100_percent_and_0_semitones();
    void song_time_at_any_tempo_data();
    void song_time_at_any_tempo();
    void loop_and_seek_in_song_time_data();
    void loop_and_seek_in_song_time();
    void click_on_the_beats();
    void count_in_before_the_song();

private:
    QTemporaryDir dir_;
    QString tone_;   // 0.5 s silence, 2 s of 440 Hz, 1 s silence
    QString steps_;  // the eight tones
};

void TestPracticeMix::initTestCase()
{
    const QString reason = test::mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    tone_ = write_tones(dir_.filePath(QStringLiteral("tone.wav")), {{0.0, 0.5}, {440.0, 2.0}, {0.0, 1.0}});
    std::vector<std::pair<double, double>> steps;
    for (int i = 0; i < 8; ++i)
        steps.emplace_back(tone_at(i * STEP_S), STEP_S);
    steps_ = write_tones(dir_.filePath(QStringLiteral("steps.wav")), steps);
}

void TestPracticeMix::tempo_and_key_data()
{
    QTest::addColumn<bool>("live");  // played by the engine, else exported
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("semitones");
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("tone_s");  // how long the 2 s tone lasts
    for (const bool live : {false, true}) {
        const char* how = live ? "playing" : "exported";
        QTest::addRow("%s at 80 %%: same pitch, 1.25 times as long", how) << live << 0.8 << 0.0 << 440.0 << 2.5;
        QTest::addRow("%s at 150 %%", how) << live << 1.5 << 0.0 << 440.0 << 2.0 / 1.5;
        QTest::addRow("%s +12 st: twice the frequency, same length", how) << live << 1.0 << 12.0 << 880.0 << 2.0;
        QTest::addRow("%s -2 st at 75 %%", how) << live << 0.75 << -2.0 << 440.0 * std::pow(2.0, -2.0 / 12) << 2.0 / 0.75;
    }
}

void TestPracticeMix::tempo_and_key()
{
    QFETCH(bool, live);
    QFETCH(double, tempo);
    QFETCH(double, semitones);
    QFETCH(double, hz);
    QFETCH(double, tone_s);
    const QList<MixerTrack> tracks = {{QStringLiteral("Bass"), tone_, QString()}};
    const StretchRatios ratios{tempo, semitones};
    std::vector<float> out;
    if (live) {
        MixEngine engine(tracks);
        engine.set_ratios(ratios);
        out = left(pull(engine, static_cast<std::size_t>(3.5 / tempo * RATE)));
    } else {
        const QString path = dir_.filePath(QStringLiteral("export.flac"));
        QVERIFY(export_mix(path, tracks, std::vector<StemControls>(1), FrameRange{0, 168000}, at_ratios(ratios)));
        out = left(read_all(path));
        // The file: the range's 3.5 s at the new tempo, to the frame.
        QCOMPARE(static_cast<std::int64_t>(out.size()), rendered_frames(FrameRange{0, 168000}, tempo));
        QCOMPARE(static_cast<std::int64_t>(out.size()), std::llround(168000 / tempo));
    }
    const auto [begin, end] = sounding_span(out);
    QVERIFY2(std::fabs((end - begin) / tone_s - 1.0) <= 0.005,
             qPrintable(QStringLiteral("the tone lasts %1 s").arg(end - begin)));
    QVERIFY2(std::fabs(begin - 0.5 / tempo) <= 0.03, qPrintable(QStringLiteral("the tone starts at %1 s").arg(begin)));
    const double heard = frequency(out, static_cast<std::size_t>((begin + 0.2) * RATE), static_cast<std::size_t>((end - 0.2) * RATE));
    QVERIFY2(std::fabs(heard / hz - 1.0) <= 0.01, qPrintable(QStringLiteral("%1 Hz").arg(heard)));
}

void TestPracticeMix::plain_mix_at_100_percent_and_0_semitones()
{
    // Slowed down and back: once the crossfade is over, the engine gives
    // the plain mix again, bit for bit, at the frames its position names.
    const QList<MixerTrack> tracks = {{QStringLiteral("Melody"), steps_, QString()}};
    const std::vector<float> whole = test::whole_at_mix_rate(steps_);
    MixEngine engine(tracks);
    pull(engine, 20000);
    engine.set_ratios({0.8, 0.0});
    pull(engine, 30000);
    engine.set_ratios({1.0, 0.0});
    pull(engine, MixBus::FADE_FRAMES);
    const std::int64_t at = engine.position();
    const std::vector<float> plain = pull(engine, 20000);
    QCOMPARE(engine.position(), at + 20000);
    const QString diff = test::compare_samples(plain, test::frames_of(whole, at, 20000), 0.0f);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // And the export at 100 % and 0 semitones is the plain render.
    std::vector<float> rendered;
    QVERIFY(render_mix(tracks, std::vector<StemControls>(1), FrameRange{1000, 41000}, RenderSettings{},
                       [&](const float* data, std::size_t frames) { rendered.insert(rendered.end(), data, data + frames * 2); }));
    QCOMPARE(test::compare_samples(rendered, test::frames_of(whole, 1000, 40000), 0.0f), QString());
}

void TestPracticeMix::song_time_at_any_tempo_data()
{
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("semitones");
    QTest::newRow("50 %") << 0.5 << 0.0;
    QTest::newRow("150 %") << 1.5 << 0.0;
    QTest::newRow("75 %, -2 st") << 0.75 << -2.0;
}

void TestPracticeMix::song_time_at_any_tempo()
{
    // The position names the song time being played: the tone heard in
    // each piece of output is the tone of the song at that position, and
    // the position moves at the tempo.
    QFETCH(double, tempo);
    QFETCH(double, semitones);
    MixEngine engine({{QStringLiteral("Melody"), steps_, QString()}});
    engine.set_ratios({tempo, semitones});
    const double shift = std::pow(2.0, semitones / 12.0);
    const std::size_t piece = 2048;
    int checked = 0;
    // Short of the song's end by more than the stretcher holds: there it
    // runs out of input and the position moves less.
    while (engine.position() < seconds_to_frames(1.5)) {
        const double from = frames_to_seconds(engine.position());
        const std::vector<float> out = left(pull(engine, piece, piece));
        const double to = frames_to_seconds(engine.position());
        QVERIFY2(std::fabs((to - from) - piece * tempo / RATE) < 1e-3,
                 qPrintable(QStringLiteral("moved %1 s from %2 s").arg(to - from).arg(from)));
        // Pieces well inside one tone (a window's worth from its ends).
        if (std::floor((from - 0.03) / STEP_S) != std::floor((to + 0.03) / STEP_S) || from < 0.05)
            continue;
        const double heard = frequency(out, 0, out.size()) / shift;
        QVERIFY2(std::fabs(heard / tone_at(from) - 1.0) < 0.03,
                 qPrintable(QStringLiteral("at %1 s: %2 Hz, the song has %3 Hz").arg(from).arg(heard).arg(tone_at(from))));
        ++checked;
    }
    QVERIFY(checked >= 10);
}

void TestPracticeMix::loop_and_seek_in_song_time_data()
{
    QTest::addColumn<double>("tempo");
    QTest::newRow("50 %") << 0.5;
    QTest::newRow("150 %") << 1.5;
}

void TestPracticeMix::loop_and_seek_in_song_time()
{
    QFETCH(double, tempo);
    MixEngine engine({{QStringLiteral("Melody"), steps_, QString()}});
    engine.set_ratios({tempo, 0.0});

    // A seek lands on its song frame, and what follows is that part of the song.
    engine.seek(seconds_to_frames(1.3));
    QCOMPARE(engine.position(), seconds_to_frames(1.3));
    pull(engine, 1024);
    const std::vector<float> after_seek = left(pull(engine, 2048));
    QVERIFY2(std::fabs(frequency(after_seek, 0, after_seek.size()) / tone_at(1.3) - 1.0) < 0.03,
             qPrintable(QString::number(frequency(after_seek, 0, after_seek.size()))));

    // A loop of the third and fourth tones: the position stays in it and
    // wraps; only its tones are heard.
    const FrameRange loop{seconds_to_frames(0.5), seconds_to_frames(1.0)};
    engine.set_loop(loop);
    QCOMPARE(engine.position(), loop.start);
    int wraps = 0;
    std::int64_t last = engine.position();
    for (int i = 0; i < static_cast<int>(3.0 / tempo * RATE / 1024); ++i) {
        const std::vector<float> out = left(pull(engine, 1024, 1024));
        const std::int64_t now = engine.position();
        QVERIFY2(loop.contains(now), qPrintable(QString::number(now)));
        wraps += now < last ? 1 : 0;
        last = now;
        const double heard = frequency(out, 0, out.size());
        QVERIFY2(heard == 0.0 || (heard > 0.95 * tone_at(0.5) && heard < 1.05 * tone_at(0.75)),
                 qPrintable(QStringLiteral("%1 Hz in the loop").arg(heard)));
    }
    QVERIFY(wraps >= 4);
}

void TestPracticeMix::click_on_the_beats()
{
    // A silent song at 120 BPM, exported at 50 % with the click: a click
    // every second of output, from the first downbeat's, the downbeats
    // higher.
    const QString silence = write_tones(dir_.filePath(QStringLiteral("silence.wav")), {{0.0, 3.0}});
    const BeatGrid grid{120.0, 0.25};
    std::vector<float> out;
    QVERIFY(render_mix({{QStringLiteral("Drums"), silence, QString()}}, std::vector<StemControls>(1),
                       FrameRange{0, seconds_to_frames(2.5)}, RenderSettings{{0.5, 0.0}, grid, true, 0.0},
                       [&](const float* data, std::size_t frames) { out.insert(out.end(), data, data + frames * 2); }));
    const std::vector<float> mono = left(out);
    QCOMPARE(mono.size(), std::size_t{240000});
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (mono[i] != 0.0f && (i == 0 || std::all_of(mono.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(i, 100) - 100),
                                                       mono.begin() + static_cast<std::ptrdiff_t>(i), [](float v) { return v == 0.0f; })))
            starts.push_back(i);
    }
    // Beats at 0.25, 0.75, ... s of the song: at 0.5, 1.5, 2.5, 3.5, 4.5 s of output.
    QCOMPARE(starts.size(), std::size_t{5});
    for (std::size_t k = 0; k < starts.size(); ++k)
        QVERIFY2(std::llabs(static_cast<long long>(starts[k]) - static_cast<long long>((0.5 + k) * RATE)) <= 2,
                 qPrintable(QString::number(starts[k])));
    const auto pitch = [&](std::size_t k) { return frequency(mono, starts[k], starts[k] + 1200); };
    QVERIFY(pitch(0) > 1.2 * pitch(1));  // bar 1
    QVERIFY(std::fabs(pitch(4) / pitch(0) - 1.0) < 0.05);  // bar 2
}

void TestPracticeMix::count_in_before_the_song()
{
    // Playing from 1.0 s at 120 BPM (bar lines at 0, 2, 4 s): the count-in
    // is the bar before, song time -1 s to 1 s, so clicks at 0, 0.5, 1 and
    // 1.5 s of output; the song starts at 2 s, from 1.0 s.
    MixEngine engine({{QStringLiteral("Melody"), steps_, QString()}});
    engine.set_beat_grid(BeatGrid{120.0, 0.0});
    engine.seek(seconds_to_frames(1.0));
    QVERIFY(engine.start_count_in());
    QVERIFY(engine.counting_in());
    const std::vector<float> count = left(pull(engine, 96000, 1000));
    QCOMPARE(engine.position(), seconds_to_frames(1.0));
    QVERIFY(!engine.counting_in());
    // Each click starts on its beat: silence in the 25 ms before it, sound
    // a millisecond after.
    for (const double at : {0.0, 0.5, 1.0, 1.5}) {
        const auto i = static_cast<std::size_t>(at * RATE);
        const auto before = count.begin() + static_cast<std::ptrdiff_t>(i > 1200 ? i - 1200 : 0);
        QVERIFY2(std::all_of(before, count.begin() + static_cast<std::ptrdiff_t>(i), [](float v) { return v == 0.0f; }),
                 qPrintable(QStringLiteral("sound before the click at %1 s").arg(at)));
        QVERIFY2(std::fabs(count[i + 48]) > 1e-3f, qPrintable(QStringLiteral("no click at %1 s").arg(at)));
    }
    QVERIFY(std::all_of(count.begin() + 76000, count.end(), [](float v) { return v == 0.0f; }));
    const std::vector<float> song = left(pull(engine, 4800));
    QVERIFY(std::fabs(frequency(song, 0, song.size()) / tone_at(1.0) - 1.0) < 0.03);
}

QTEST_GUILESS_MAIN(TestPracticeMix)
#include "test_practice_mix.moc"
