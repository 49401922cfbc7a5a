// Drum details derived in one pass over the drums: the same samples as one
// run per detail with the real ffmpeg, and nothing half-written when the
// pass fails, is stopped or cannot put a file in place.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <stop_token>
#include <vector>

#include "audio/sound_file.h"
#include "jobs/drum_detail_job.h"
#include "jobs/drum_details.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace stemdesk;

namespace {

// Every sample of a sound file, with its layout.
struct Samples {
    int channels = 0;
    int rate = 0;
    std::vector<double> values;
};

Samples read_samples(const QString& path)
{
    SoundFileReader file(path);
    Samples s{file.channels(), file.sample_rate(), {}};
    std::vector<double> block(4096 * static_cast<std::size_t>(s.channels));
    while (const std::size_t got = file.read(block.data(), 4096))
        s.values.insert(s.values.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got) * s.channels);
    return s;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The four kinds for `drums`, their files under their usual names in `folder`.
DrumDetailBatch all_kinds(const QString& drums, const QString& folder)
{
    DrumDetailBatch batch;
    for (const DrumDetailKind& kind : DRUM_DETAIL_KINDS) {
        const QString name = QFileInfo(drum_detail_output_path(drums, kind.role, folder)).fileName();
        batch.append({drums, kind.role, kind.filter_chain, QDir(folder).filePath(name)});
    }
    return batch;
}

}  // namespace

class TestDrumDetailPass : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::init_tools_for_tests(); }
    void one_pass_equals_single_runs();
    void groups_data();
    void groups();
    void nothing_half_written_data();
    void nothing_half_written();
};

void TestDrumDetailPass::one_pass_equals_single_runs()
{
    QTemporaryDir dir;
    // Drums as the separator leaves them (44.1 kHz stereo, 16-bit): a kick
    // twice a second under noise, so that every chain has work to do.
    const QString drums = dir.filePath(QStringLiteral("drums.wav"));
    QVERIFY(test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("aevalsrc=0.7*sin(2*PI*55*t)*exp(-25*mod(t\\,0.5))+0.2*(random(0)-0.5)|"
                                             "0.6*sin(2*PI*55*t)*exp(-25*mod(t\\,0.5))+0.2*(random(1)-0.5)"
                                             ":s=44100:d=3"),
                              QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), drums}));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("single")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pass")));

    const DrumDetailBatch singles = all_kinds(drums, dir.filePath(QStringLiteral("single")));
    for (const DrumDetailConfig& cfg : singles)
        QVERIFY2(run_drum_detail(cfg).output == cfg.output_path, qPrintable(cfg.suffix));
    const DrumDetailBatch batch = all_kinds(drums, dir.filePath(QStringLiteral("pass")));
    const QList<DrumDetailResult> together = run_drum_details(batch);

    QCOMPARE(together.size(), batch.size());
    for (qsizetype i = 0; i < batch.size(); ++i) {
        QCOMPARE(together[i].suffix, batch[i].suffix);
        QCOMPARE(together[i].output, batch[i].output_path);
        QVERIFY(together[i].notices.isEmpty());
        const Samples one = read_samples(singles[i].output_path);
        const Samples all = read_samples(batch[i].output_path);
        QCOMPARE(all.channels, 2);
        QCOMPARE(all.rate, 48000);
        QCOMPARE(all.values.size(), std::size_t{3 * 48000 * 2});
        QVERIFY2(all.values == one.values, qPrintable(batch[i].suffix));
        QVERIFY(std::any_of(all.values.begin(), all.values.end(), [](double v) { return v != 0.0; }));
    }
    QCOMPARE(QDir(dir.filePath(QStringLiteral("pass"))).entryList({QStringLiteral("*.part")}, QDir::Files),
             QStringList());
}

void TestDrumDetailPass::groups_data()
{
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<int>("processes");
    QTest::addColumn<QList<QList<qsizetype>>>("groups");
    const QList<double> four = {1.0, 0.85, 2.2, 0.75};  // kick, snare, hi-hat, percussion
    QTest::newRow("two processors: the hi-hat beside the rest")
        << four << 2 << QList<QList<qsizetype>>{{2}, {0, 1, 3}};
    QTest::newRow("one processor: all in one") << four << 1 << QList<QList<qsizetype>>{{0, 1, 2, 3}};
    QTest::newRow("more processors than details") << four << 8 << QList<QList<qsizetype>>{{2}, {0}, {1}, {3}};
    QTest::newRow("even weights alternate") << QList<double>{1, 1, 1, 1} << 2 << QList<QList<qsizetype>>{{0, 2}, {1, 3}};
    QTest::newRow("one detail") << QList<double>{0.85} << 2 << QList<QList<qsizetype>>{{0}};
}

// The details are shared out so that the processes end at about the same time.
void TestDrumDetailPass::groups()
{
    QFETCH(QList<double>, weights);
    QFETCH(int, processes);
    QFETCH(QList<QList<qsizetype>>, groups);
    QCOMPARE(drum_detail_groups(weights, processes), groups);
}

void TestDrumDetailPass::nothing_half_written_data()
{
    QTest::addColumn<QByteArray>("ffmpeg");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("blocked");  // the detail whose place is taken by a folder
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QStringList>("titles");
    // Stand-ins that write a little into every file they are given, then
    // fail, take their time, or end well.
    const QByteArray write = "for a in \"$@\"; do case \"$a\" in *.part) echo new > \"$a\";; esac; done\n";
    QTest::newRow("ffmpeg fails midway") << write + "exit 1\n" << false << -1
                                         << QStringList{"failed", "failed", "failed", "failed"}
                                         << QStringList{"FFmpeg Error"};
    QTest::newRow("stopped midway") << write + "exec sleep 30\n" << true << -1
                                    << QStringList{"stopped", "stopped", "stopped", "stopped"} << QStringList{};
    // Where the details run in several processes, the others are ended
    // rather than left to finish.
    QTest::newRow("one of the runs fails") << write + "case \"$*\" in *hihat*) exit 1;; esac\nexec sleep 30\n"
                                           << false << -1 << QStringList{"failed", "failed", "failed", "failed"}
                                           << QStringList{"FFmpeg Error"};
    QTest::newRow("one file cannot be put in place") << write + "exit 0\n" << false << 1
                                                     << QStringList{"created", "failed", "created", "created"}
                                                     << QStringList{"FFmpeg Error"};
}

// Files of the same names from an earlier run stay as they were wherever
// the pass did not complete its file, and no ".part" file is left.
void TestDrumDetailPass::nothing_half_written()
{
    QFETCH(QByteArray, ffmpeg);
    QFETCH(bool, stop);
    QFETCH(int, blocked);
    QFETCH(QStringList, states);
    QFETCH(QStringList, titles);

    QTemporaryDir dir;
    const QString drums = dir.filePath(QStringLiteral("drums.wav"));
    test::write_tone_wav(drums, 0.5, 44100);
    const DrumDetailBatch batch = all_kinds(drums, dir.path());
    QList<QByteArray> earlier;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (i == blocked) {
            QVERIFY(QDir().mkpath(QDir(batch[i].output_path).filePath(QStringLiteral("inside"))));
            earlier.append(QByteArray());
            continue;
        }
        test::write_tone_wav(batch[i].output_path, 0.1 * double(i + 1));
        earlier.append(contents(batch[i].output_path));
    }
    QTemporaryDir bin;
    test::write_script(bin.filePath(QStringLiteral("ffmpeg")), ffmpeg);
    test::ScopedEnv path;
    path.prepend_path(bin.path());

    std::stop_source stopper;
    auto pass = std::async(std::launch::async, [&] { return run_drum_details(batch, stopper.get_token()); });
    if (stop) {
        QTRY_VERIFY(std::all_of(batch.begin(), batch.end(), [](const DrumDetailConfig& cfg) {
            return contents(drum_detail_partial_path(cfg.output_path)) == "new\n";
        }));
        stopper.request_stop();
    }
    QCOMPARE(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const QList<DrumDetailResult> results = pass.get();

    QStringList seen_states;
    QStringList seen_titles;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const DrumDetailResult& r = results[i];
        seen_states.append(r.stopped ? "stopped" : r.failed ? "failed" : r.output.isEmpty() ? "none" : "created");
        for (const JobNotice& notice : r.notices)
            seen_titles.append(notice.title);
        if (r.output.isEmpty() && i != blocked)
            QVERIFY2(contents(batch[i].output_path) == earlier[i], qPrintable(batch[i].suffix));
        if (!r.output.isEmpty())
            QCOMPARE(contents(r.output), QByteArray("new\n"));
    }
    QCOMPARE(seen_states, states);
    QCOMPARE(seen_titles, titles);
    if (blocked >= 0)
        QVERIFY(QFileInfo(batch[blocked].output_path).isDir());
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Dirs), QStringList());
}

QTEST_GUILESS_MAIN(TestDrumDetailPass)
#include "test_drum_detail_pass.moc"
