// Sound files whose headers do not tell their real length, read by every
// part that reads sound: the waveform overview, the mixer's streams, its
// engine and its export, and the repair's streams. Each must read what is
// really in the file (a length of 0 or a lie ends at the real end) and
// return: every step runs under a time limit that catches a hang.

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>

#include "audio/mix_format.h"
#include "audio/sound_file.h"
#include "audio/stem_source.h"
#include "audio/stem_stream.h"
#include "audio/waveform_overview.h"
#include "core/tools.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "support/duck_fixtures.h"
#include "support/media.h"
#include "support/mix_stems.h"

using namespace stemdesk;

namespace {

// Far more than any of these steps takes on a few seconds of audio.
constexpr auto TIME_LIMIT = std::chrono::seconds(20);

// Runs `step` and answers its result, or ends the test program when it
// has not returned within the limit (a thread cannot be stopped).
template <typename F>
auto within_limit(const char* what, F step)
{
    auto result = std::async(std::launch::async, step);
    if (result.wait_for(TIME_LIMIT) != std::future_status::ready)
        qFatal("%s did not return within %lld s", what, static_cast<long long>(TIME_LIMIT.count()));
    return result.get();
}

// The frames a plain read from the start gives: what is really there.
std::size_t frames_read(const QString& path)
{
    SoundFileReader reader(path);
    std::vector<double> block(4096 * static_cast<std::size_t>(reader.channels()));
    std::size_t total = 0;
    while (const std::size_t got = reader.read(block.data(), 4096))
        total += got;
    return total;
}

std::vector<float> read_stream(StemStream& stream, std::size_t frames)
{
    std::vector<float> out(frames * 2);
    stream.read(out.data(), frames);
    return out;
}

enum class Kind { piped_flac, cut_opus, flac_claiming_more };

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TestUntrustedLengths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void read_to_the_real_end_data();
    void read_to_the_real_end();
    void overview_of_an_mp3_without_a_frame_count_data();
    void overview_of_an_mp3_without_a_frame_count();
};

void TestUntrustedLengths::initTestCase()
{
    const QString reason = test::mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestUntrustedLengths::read_to_the_real_end_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("kept");  // of the Opus file's bytes
    QTest::newRow("FLAC through a pipe, 48 kHz") << Kind::piped_flac << 48000 << 1.0;
    QTest::newRow("FLAC through a pipe, 44.1 kHz") << Kind::piped_flac << 44100 << 1.0;
    QTest::newRow("Opus cut at 70 %") << Kind::cut_opus << 48000 << 0.7;
    QTest::newRow("Opus cut at 99 %") << Kind::cut_opus << 48000 << 0.99;
    QTest::newRow("FLAC claiming 2^36-1 frames") << Kind::flac_claiming_more << 48000 << 1.0;
}

void TestUntrustedLengths::read_to_the_real_end()
{
    QFETCH(Kind, kind);
    QFETCH(int, rate);
    QFETCH(double, kept);
    QTemporaryDir dir;
    QString path;
    switch (kind) {
    case Kind::piped_flac:
        path = dir.filePath(QStringLiteral("piped.flac"));
        QVERIFY(test::make_piped_flac(path, 2.0, rate));
        break;
    case Kind::cut_opus:
        path = dir.filePath(QStringLiteral("cut.opus"));
        QVERIFY(test::make_cut_opus(path, 2.0, kept));
        break;
    case Kind::flac_claiming_more:
        path = test::write_stem(dir.path(), test::StemFile{QStringLiteral("liar.flac"), rate, 2, 2.0,
                                                           SoundFileFormat::flac_pcm_16});
        QVERIFY(test::forge_flac_header(path, rate, (quint64{1} << 36) - 1));
        break;
    }
    const std::size_t real = frames_read(path);
    QVERIFY(real > 0 && real <= 96000);
    // As the mixer's timeline counts them at its rate.
    const auto timeline = static_cast<std::int64_t>(
        rate == MIX_RATE ? real : test::whole_at_mix_rate(path).size() / 2);
    {
        SoundFileReader reader(path);
        QVERIFY2(reader.frames() != real, "the file's header tells its length: it shows nothing");
        QCOMPARE(within_limit("counting", [&] { return reader.count_frames(); }), real);
    }

    const auto overview = within_limit("the overview", [&] { return compute_overview(path); });
    QCOMPARE(overview->frames, static_cast<std::int64_t>(real));
    QVERIFY(overview->mins.size() <= static_cast<std::size_t>(MAX_BUCKETS));

    const auto source_length = within_limit("the repair's count", [&] {
        StemSource source(path, rate);
        return source.length_up_to(std::numeric_limits<std::size_t>::max());
    });
    QCOMPARE(source_length, real);

    within_limit("the mixer's stream", [&] {
        StemStream stream(path);
        QCOMPARE(stream.length(), timeline);
        const std::vector<float> whole = read_stream(stream, static_cast<std::size_t>(timeline) + 5000);
        // Seeking into the middle gives what reading on gave there; past the
        // end, silence.
        const std::int64_t middle = timeline / 2 + 77;
        stream.seek(middle);
        const std::vector<float> again = read_stream(stream, 2000);
        const QString diff = test::compare_samples(
            again, std::vector<float>(whole.begin() + middle * 2, whole.begin() + (middle + 2000) * 2), 2e-5f);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QVERIFY(std::any_of(again.begin(), again.end(), [](float v) { return v != 0.0f; }));
        stream.seek(timeline + 1000);
        const std::vector<float> beyond = read_stream(stream, 1000);
        QVERIFY(std::all_of(beyond.begin(), beyond.end(), [](float v) { return v == 0.0f; }));
        QVERIFY(std::all_of(whole.begin() + timeline * 2, whole.end(), [](float v) { return v == 0.0f; }));
    });

    within_limit("the mixer's engine", [&] {
        MixEngine engine({{QStringLiteral("Vocals"), path, QString()}});
        QCOMPARE(engine.length(), timeline);
        engine.seek(timeline - 100);
        std::vector<float> out(2 * 1000);
        while (!engine.at_end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            engine.pull(out.data(), 1000);
        }
        QCOMPARE(engine.position(), timeline);
    });

    const QString exported = dir.filePath(QStringLiteral("mix.wav"));
    const StemControls plain;
    QVERIFY(within_limit("the export", [&] {
        return export_mix(exported, {{QStringLiteral("Vocals"), path, QString()}}, std::span(&plain, 1),
                          FrameRange{0, timeline});
    }));
    QCOMPARE(static_cast<std::int64_t>(SoundFileReader(exported).frames()), timeline);
}

void TestUntrustedLengths::overview_of_an_mp3_without_a_frame_count_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("accents and blanks") << QStringLiteral("Sans compte été.mp3");
    QTest::newRow("a name like an option") << QStringLiteral("-v quiet.mp3");
}

// libsndfile stops reading such a file where its estimate of the length
// ends; the overview (the range box's waveform of a loaded song) covers
// the whole song.
void TestUntrustedLengths::overview_of_an_mp3_without_a_frame_count()
{
    QFETCH(QString, name);
    const auto ffmpeg = which(QStringLiteral("ffmpeg"));
    QVERIFY2(ffmpeg, "ffmpeg is needed");
    const bool had_ffmpeg = HAS_FFMPEG;
    HAS_FFMPEG = true;
    const auto restore = qScopeGuard([had_ffmpeg] { HAS_FFMPEG = had_ffmpeg; });
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    constexpr double SECONDS = 9.0;
    constexpr int RATE = 44100;
    QVERIFY(test::make_uncounted_mp3(path, SECONDS));
    QVERIFY2(frames_read(path) < SECONDS * RATE / 2, "libsndfile reads this file whole: it shows nothing");

    const auto overview = within_limit("the overview", [&] { return compute_overview(path); });
    QCOMPARE(overview->sample_rate, RATE);
    // The encoder's delay and padding add a few hundredths of a second.
    QVERIFY2(std::abs(overview->seconds() - SECONDS) < 0.1, qPrintable(QString::number(overview->seconds())));
    // The tone grows louder to the end.
    QVERIFY(overview->range(SECONDS - 0.5, SECONDS - 0.1).second > 0.25f);
}

QTEST_GUILESS_MAIN(TestUntrustedLengths)
#include "test_untrusted_lengths.moc"
