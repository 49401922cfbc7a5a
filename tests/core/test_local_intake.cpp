// Taking a local file in with the real ffmpeg, without a window: the whole
// song is taken (a video's audio extracted, a conversion when asked), each
// load writes into a working folder of its own that goes with its result,
// and what cannot be loaded is said with the file's name.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include "core/tools.h"
#include "core/work_folder.h"
#include "jobs/local_intake.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Names with a leading dash, blanks and accents, as users have them.
const QString LONG_MP3 = QStringLiteral("-Caf\u00e9 del Mar (live).mp3");
const QString SIX_WAV = QStringLiteral("six seconds.wav");
// Six seconds by its header, about three in its data.
const QString CUT_WAV = QStringLiteral("cut \u00e9t\u00e9.wav");
// A variable bit rate MP3 without the frame that counts its frames:
// libsndfile and ffprobe only estimate its length.
const QString UNCOUNTED_MP3 = QStringLiteral("no count.mp3");
// The length the file is really made with; initTestCase makes sure ffprobe's own figure for it is
// well off, so a load that reports 12 s cannot have taken it from there.
constexpr double UNCOUNTED_SECONDS = 12.0;
const QString VIDEO = QStringLiteral("clip \u00e0 1.mp4");
const QString TEXT = QStringLiteral("notes.txt");
const QString BROKEN = QStringLiteral("broken.mp3");
const QString NOISE = QStringLiteral("noise.mp3");
constexpr double LONG_SECONDS = 30.0;
constexpr double VIDEO_SECONDS = 12.0;

// The working folders of this program in `tmp`.
QStringList work_folders(const QString& tmp)
{
    // entryList sorts by name unless told otherwise, so two listings of the same folders compare
    // equal in load().
    return QDir(tmp).entryList({WORK_FOLDER_PREFIX + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// initTestCase makes the media once and the later tests share them. load() runs once per row of
// load_data(), and loads_side_by_side() adds a second video of its own.
class TestLocalIntake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void load_data();
    void load();
    void loads_side_by_side();

private:
    QString media(const QString& name) const { return QDir(media_).filePath(name); }

    QTemporaryDir root_;
    // Declared after root_, so destroyed before it: the TMPDIR set through it names a folder
    // inside root_.
    std::unique_ptr<ScopedEnv> env_;
    QString media_;
    QString tmp_;
};

// QtTest runs this before the other tests and runs none of them if a check here fails, so they may
// rely on the files being there.
void TestLocalIntake::initTestCase()
{
    init_tools_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    env_ = std::make_unique<ScopedEnv>();
    media_ = root_.filePath(QStringLiteral("media"));
    tmp_ = root_.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(QDir().mkpath(tmp_));
    // A fresh folder apart from the media, where work_folders() looks for what a load leaves
    // behind.
    env_->set("TMPDIR", tmp_);

    QVERIFY(make_tone_mp3(media(LONG_MP3), LONG_SECONDS));
    write_tone_wav(media(SIX_WAV), 6.0, 44100);
    write_tone_wav(media(CUT_WAV), 6.0, 44100);
    QFile cut(media(CUT_WAV));
    // Half of the whole file, header included, so slightly less than 3 s of samples stay while the
    // header still announces 6 s. The shortfall is far below the 0.1 s that load() allows.
    QVERIFY(cut.resize(cut.size() / 2));
    QVERIFY(make_uncounted_mp3(media(UNCOUNTED_MP3), UNCOUNTED_SECONDS));
    const auto guessed = probe_media(media(UNCOUNTED_MP3));
    // Guards the rows on this file. The estimate must miss 12 s by more than 0.3 s, three times
    // load()'s tolerance, or a load that merely passed the estimate on would go unnoticed.
    QVERIFY2(guessed && qAbs(guessed->duration_s - UNCOUNTED_SECONDS) > 0.3, "ffprobe knows this file's length: it shows nothing");
    QVERIFY(make_test_video(media(VIDEO), VIDEO_SECONDS));
    for (const auto& [name, bytes] : {std::pair{TEXT, QByteArray("just some words\n")},
                                      std::pair{BROKEN, QByteArray(4096, '\x5a')}}) {
        // Closed at the end of each turn by its destructor, which also flushes the bytes to disk
        // before any load reads them.
        QFile f(media(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QVERIFY(write_noise(media(NOISE), 200 * 1024));
}

void TestLocalIntake::load_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("convert");  // "" for none
    QTest::addColumn<QString>("ffmpeg");   // "present", "missing" (flag off), "removed" (gone from PATH)
    QTest::addColumn<QString>("result");   // the new source's name; "" when the load ends early
    QTest::addColumn<bool>("working_copy"); // in a working folder, or the chosen file itself
    QTest::addColumn<QString>("codec");
    // Above zero, the length expected to within 0.1 s; 0.0 leaves it unchecked; -2.0 demands that
    // the source has none.
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("notices"); // "title: text"; "*" for ffmpeg's own words

    const QStringList none;
    QTest::newRow("an mp3: the file itself, whole") << LONG_MP3 << "" << "present" << LONG_MP3 << false << "mp3"
                                                    << LONG_SECONDS << none;
    // The name of a file made by the load is cleaned: "clip à 1" becomes "clip_à_1", blanks
    // replaced and the accent kept. A file taken as it is keeps its name.
    QTest::newRow("a video: its audio, whole") << VIDEO << "" << "present" << "clip_\u00e0_1.wav" << true
                                               << "pcm_s16le" << VIDEO_SECONDS << none;
    QTest::newRow("a video, MP3 forced") << VIDEO << "mp3" << "present" << "clip_\u00e0_1_converted.mp3" << true
                                         << "mp3" << VIDEO_SECONDS << none;
    QTest::newRow("a WAV: the file itself") << SIX_WAV << "" << "present" << SIX_WAV << false << "pcm_s16le" << 6.0
                                            << none;
    QTest::newRow("a WAV cut short: the length it holds")
        << CUT_WAV << "" << "present" << CUT_WAV << false << "pcm_s16le" << 3.0 << none;
    QTest::newRow("a WAV without ffmpeg: its length still known")
        << SIX_WAV << "" << "missing" << SIX_WAV << false << "" << 6.0 << none;
    QTest::newRow("an mp3 that counts its frames, without ffmpeg: its length still known")
        << LONG_MP3 << "" << "missing" << LONG_MP3 << false << "" << LONG_SECONDS << none;
    // The codec stays empty because a codec also makes load() compare ffprobe's length, which is
    // wrong for this file.
    QTest::newRow("an mp3 that does not count them: its length decoded")
        << UNCOUNTED_MP3 << "" << "present" << UNCOUNTED_MP3 << false << "" << UNCOUNTED_SECONDS << none;
    QTest::newRow("an mp3 that does not count them, without ffmpeg: no length guessed")
        << UNCOUNTED_MP3 << "" << "missing" << UNCOUNTED_MP3 << false << "" << -2.0 << none;
    QTest::newRow("WAV forced") << SIX_WAV << "wav" << "present" << "six_seconds_converted.wav" << true << "pcm_s16le"
                                << 6.0 << none;
    QTest::newRow("a video without ffmpeg") << VIDEO << "" << "missing" << "" << false << "" << 0.0
                                            << QStringList{"FFmpeg required: ffmpeg.exe not found."};
    // The flag still says ffmpeg is there, so the failure comes from starting it, and the notice
    // differs from that of the row above.
    QTest::newRow("ffmpeg gone since start")
        << VIDEO << "" << "removed" << "" << false << "" << 0.0
        << QStringList{"FFmpeg required: ffmpeg.exe not found. Make sure it is bundled with the app."};
    QTest::newRow("an unknown kind that holds no audio")
        << TEXT << "" << "present" << "" << false << "" << 0.0 << QStringList{"No Audio: No audio found in notes.txt."};
    // A conversion is asked for, yet without ffmpeg the file comes back unconverted and without a
    // notice.
    QTest::newRow("an unknown kind without ffmpeg: the file as it is")
        << TEXT << "mp3" << "missing" << TEXT << false << "" << 0.0 << none;
    QTest::newRow("an unreadable mp3") << BROKEN << "mp3" << "present" << "" << false << "" << 0.0
                                       << QStringList{"No Audio: No audio found in broken.mp3."};
    QTest::newRow("random bytes named .mp3") << NOISE << "" << "present" << "" << false << "" << 0.0
                                             << QStringList{"No Audio: No audio found in noise.mp3."};
}

void TestLocalIntake::load()
{
    QFETCH(QString, file);
    QFETCH(QString, convert);
    QFETCH(QString, ffmpeg);
    QFETCH(QString, result);
    QFETCH(bool, working_copy);
    QFETCH(QString, codec);
    QFETCH(double, seconds);
    QFETCH(QStringList, notices);

    // Both guards stand before the flag and PATH are touched, and being locals they also end when
    // a failed check returns early.
    ScopedCapabilities caps;
    ScopedEnv env;
    HAS_FFMPEG = ffmpeg != QLatin1String("missing");
    // PATH names a folder that is never created here, so no program can be found through it.
    if (ffmpeg == QLatin1String("removed"))
        env.set("PATH", root_.filePath(QStringLiteral("empty-bin")));
    LocalIntakeConfig cfg;
    cfg.path = media(file);
    cfg.force_convert = !convert.isEmpty();
    cfg.fmt = convert;
    // Listed before the load, so that the last check concerns this load's folder and not one left
    // by something else.
    const QStringList before = work_folders(tmp_);
    LocalIntakeResult got = run_local_intake(cfg);

    QStringList said;
    for (const JobNotice& n : got.notices)
        said.append(n.title + QStringLiteral(": ") + n.text);
    // Compared before the source, in order and word for word, so a load that fails unexpectedly
    // shows its notice in the test's output.
    QCOMPARE(said, notices);
    if (result.isEmpty()) {
        QVERIFY(got.source.empty());
    } else {
        QCOMPARE(QFileInfo(got.source.path).fileName(), result);
        // The name comes from the chosen file, not from the one made: the forced WAV is
        // "six_seconds_converted.wav" but its source is still named "six seconds".
        QCOMPARE(got.source.name, QFileInfo(file).completeBaseName());
        QCOMPARE(got.source.shown_name, file);
        QVERIFY(got.source.link.isEmpty());
        QCOMPARE(got.source.work != nullptr, working_copy);
        // The slash matters: without it a file in a sibling folder whose name merely starts the
        // same would pass.
        if (working_copy)
            QVERIFY(got.source.path.startsWith(got.source.work->path() + QLatin1Char('/')));
        else
            QCOMPARE(got.source.path, media(file));
        // Rows without ffmpeg leave the codec empty and skip this probe.
        if (!codec.isEmpty()) {
            const auto info = probe_media(got.source.path);
            QVERIFY(info);
            QCOMPARE(info->codec, codec);
            QVERIFY2(qAbs(info->duration_s - seconds) < 0.1, qPrintable(QString::number(info->duration_s)));
            QVERIFY(!info->has_video);
        }
        // -2: no length at all.
        if (seconds == -2.0) {
            QVERIFY(!got.source.duration_s);
        } else if (seconds > 0.0) {
            // Checked first, since the next line dereferences it.
            QVERIFY(got.source.duration_s);
            QVERIFY2(qAbs(*got.source.duration_s - seconds) < 0.1, qPrintable(QString::number(*got.source.duration_s)));
        }
    }
    // The working folder lives as long as the result does, and not longer.
    got = LocalIntakeResult{};
    // Assigning an empty result has just dropped the test's hold on the working folder, so the
    // folder must be gone by now. Loads that ended early are held to the same rule.
    QCOMPARE(work_folders(tmp_), before);
}

void TestLocalIntake::loads_side_by_side()
{
    // Two loads of two videos at once (two windows, or a window and the
    // command line): each gets its own audio.
    const QString other = media(QStringLiteral("other clip.mp4"));
    // 4 s against the other video's 12 s, so the length alone tells whose audio a load returned.
    QVERIFY(make_test_video(other, 4.0));
    LocalIntakeResult first;
    LocalIntakeResult second;
    // Each thread writes a result of its own, and neither is read until both have been joined.
    std::thread a([&] { first = run_local_intake({media(VIDEO), false, QStringLiteral("wav"), 1}); });
    std::thread b([&] { second = run_local_intake({other, false, QStringLiteral("wav"), 2}); });
    a.join();
    b.join();
    QVERIFY(!first.source.empty() && !second.source.empty());
    // Both results are still held here, so the two folders exist at the same time and cannot share
    // a path by reuse.
    QVERIFY(first.source.work->path() != second.source.work->path());
    QVERIFY(qAbs(probe_media(first.source.path)->duration_s - VIDEO_SECONDS) < 0.1);
    QVERIFY(qAbs(probe_media(second.source.path)->duration_s - 4.0) < 0.1);
}

QTEST_GUILESS_MAIN(TestLocalIntake)
#include "test_local_intake.moc"
