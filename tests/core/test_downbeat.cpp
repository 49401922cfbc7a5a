// Bar 1 where the music has it: generated songs whose bar lines are known
// (support/song_patterns), at several tempos, each telling its bar lines
// in one way (a crash, the kick and snare, the bass's or the chords'
// changes) or in none, some starting on beat 4 (a pick-up), go through
// detect_song_beats() as the Mixer's rows. Bar 1 must lie within 30 ms of
// the song's (a tenth of a beat at 200 BPM, well inside the half beat that
// would be the next beat's), with a confidence of at least
// BeatGrid::DOWNBEAT_CLEAR where the music tells and below it where it
// does not; then bar 1 is still a beat of the grid.

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <stdexcept>
#include <stop_token>

#include "mixer/beat_grid.h"
#include "mixer/song_beats.h"
#include "support/mix_stems.h"
#include "support/song_patterns.h"

using namespace stemdesk;
using namespace stemdesk::test;

Q_DECLARE_METATYPE(stemdesk::test::SongPattern)

namespace {

// The music starts here; bar 1 is as many beats later as the pick-up has.
constexpr double MUSIC_START_S = 0.6;
constexpr int BARS = 16;
constexpr double TOLERANCE_S = 0.030;

SongPattern song_of(double bpm, Style style, int pickup_beats, int crash_every_bars, SongPattern::Bass bass,
                    bool chords)
{
    const double first_bar_s = MUSIC_START_S + pickup_beats * 60.0 / bpm;
    Pattern drums{bpm, style, first_bar_s, first_bar_s + BARS * 4 * 60.0 / bpm, pickup_beats, crash_every_bars};
    return SongPattern{drums, bass, chords};
}

}  // namespace

class TestDownbeat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void bar_one_where_the_music_has_it_data();
    void bar_one_where_the_music_has_it();
    void the_users_downbeat_is_sure();
    void a_stop_cancels_every_rows_reading();
};

void TestDownbeat::initTestCase()
{
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestDownbeat::bar_one_where_the_music_has_it_data()
{
    QTest::addColumn<SongPattern>("song");
    QTest::addColumn<bool>("told");
    using Bass = SongPattern::Bass;
    struct Kind {
        const char* name;
        Style style;
        int pickup_beats;
        int crash_every_bars;
        Bass bass;
        bool chords;
        bool told;
    };
    const Kind kinds[] = {
        {"a crash on bar 1, even drums", EVEN, 0, 4, Bass::none, false, true},
        {"kick on 1, snare on 2 and 4", HIP_HOP, 0, 0, Bass::none, false, true},
        {"the bass changes on 1, even drums", EVEN, 0, 0, Bass::changing, false, true},
        {"the chords change on 1, even drums", EVEN, 0, 0, Bass::none, true, true},
        {"rock drums, the bass and chords change on 1", ROCK, 0, 0, Bass::changing, true, true},
        {"a pick-up, kick on 1, snare on 2 and 4", HIP_HOP, 1, 0, Bass::none, false, true},
        {"a pick-up, the bass changes on 1", EVEN, 1, 0, Bass::changing, false, true},
        {"a pick-up, a crash on bar 1", EVEN, 1, 2, Bass::steady, false, true},
        {"nothing tells: even drums, a steady bass", EVEN, 0, 0, Bass::steady, false, false},
    };
    for (const Kind& kind : kinds) {
        for (const double bpm : {72.0, 96.0, 120.0, 140.0}) {
            QTest::addRow("%s, %g BPM", kind.name, bpm)
                << song_of(bpm, kind.style, kind.pickup_beats, kind.crash_every_bars, kind.bass, kind.chords)
                << kind.told;
        }
    }
}

void TestDownbeat::bar_one_where_the_music_has_it()
{
    QFETCH(SongPattern, song);
    QFETCH(bool, told);
    QTemporaryDir dir;
    const QList<MixerTrack> rows = write_song(dir.path(), song, 44100);
    const std::optional<BeatGrid> grid = detect_song_beats(rows);
    QVERIFY(grid);
    QVERIFY2(std::fabs(grid->bpm / song.drums.bpm - 1.0) <= 0.01, qPrintable(bpm_text(grid->bpm)));
    const QString found = QStringLiteral("bar 1 at %1 s (the song's at %2 s), confidence %3")
                              .arg(grid->downbeat_s, 0, 'f', 3)
                              .arg(song.drums.first_bar_s, 0, 'f', 3)
                              .arg(grid->downbeat_confidence, 0, 'f', 2);
    qInfo("%s", qPrintable(found));
    if (told) {
        QVERIFY2(std::fabs(grid->downbeat_s - song.drums.first_bar_s) <= TOLERANCE_S, qPrintable(found));
        QVERIFY2(grid->downbeat_confidence >= BeatGrid::DOWNBEAT_CLEAR, qPrintable(found));
    } else {
        // A beat of the song's grid, at or after where its music starts.
        const double beats = (grid->downbeat_s - song.drums.first_bar_s) / song.drums.beat_seconds();
        QVERIFY2(std::fabs(beats - std::round(beats)) * song.drums.beat_seconds() <= TOLERANCE_S, qPrintable(found));
        QVERIFY2(grid->downbeat_s >= song.drums.start_s() - TOLERANCE_S, qPrintable(found));
        QVERIFY2(grid->downbeat_confidence < BeatGrid::DOWNBEAT_CLEAR, qPrintable(found));
    }
}

void TestDownbeat::the_users_downbeat_is_sure()
{
    // "Downbeat Here" is the user's word, whatever the music told.
    const BeatGrid detected{120.0, 0.5, 0.1};
    const BeatGrid moved = detected.with_downbeat_near(1.6);
    QCOMPARE(moved.bpm, 120.0);
    QCOMPARE(moved.downbeat_s, 1.5);
    QCOMPARE(moved.downbeat_confidence, 1.0);
}

void TestDownbeat::a_stop_cancels_every_rows_reading()
{
    // The drums and the pitched rows are read at once; a stop ends them
    // all with the one word the Mixer's job reports.
    QTemporaryDir dir;
    const QList<MixerTrack> rows = write_song(dir.path(), song_of(120.0, ROCK, 0, 0, SongPattern::Bass::changing, true), 44100);
    std::stop_source stop;
    stop.request_stop();
    QString what;
    try {
        detect_song_beats(rows, stop.get_token());
    } catch (const std::runtime_error& e) {
        what = QString::fromUtf8(e.what());
    }
    QCOMPARE(what, QStringLiteral("Cancelled"));
}

QTEST_GUILESS_MAIN(TestDownbeat)
#include "test_downbeat.moc"
