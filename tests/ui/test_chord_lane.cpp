// The chord lane above the Mixer's waveforms: each chord's name over its
// span on the waveforms' timeline, a transposition that renames them in
// place, the chord playing at the playhead as the window shows it, and a
// click that asks to seek.

#include <QSignalSpy>
#include <QtTest>

#include "ui/mixer/chord_lane.h"

using namespace stemdesk;

namespace {

// Am for a bar (2 s at 120 BPM), F, then nothing, then G7 to the end (8 s).
std::vector<ChordSpan> song()
{
    return {{0, 4, 9, ChordQuality::minor, 0.0, 2.0},
            {4, 4, 5, ChordQuality::major, 2.0, 4.0},
            {8, 4, 0, ChordQuality::none, 4.0, 6.0},
            {12, 4, 7, ChordQuality::dominant7, 6.0, 8.0}};
}

}  // namespace

class TestChordLane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shows_the_names_in_their_spans();
    void current_chord_text_data();
    void current_chord_text();
    void a_click_seeks();
};

void TestChordLane::shows_the_names_in_their_spans()
{
    ChordLane lane;
    QCOMPARE(lane.accessibleName(), QStringLiteral("Chords"));
    lane.resize(801, lane.sizeHint().height());
    lane.set_duration(8.0);
    lane.set_beat_grid(BeatGrid{120.0, 0.0});
    lane.set_chords(song());
    lane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lane));
    // 100 pixels a second, as a waveform of the same width.
    QCOMPARE(lane.x_of(2.0), 200);
    const auto names_at = [&] {
        return QStringList{lane.label_at(50), lane.label_at(250), lane.label_at(450), lane.label_at(650)};
    };
    QCOMPARE(names_at(), (QStringList{QStringLiteral("Am"), QStringLiteral("F"), QString(), QStringLiteral("G7")}));
    // Played a tone down, the same spans carry the chords that sound.
    lane.set_transposition(-2);
    QCOMPARE(names_at(), (QStringList{QStringLiteral("Gm"), QStringLiteral("E\u266d"), QString(), QStringLiteral("F7")}));
    QCOMPARE(lane.label_at(199), QStringLiteral("Gm"));
    QCOMPARE(lane.label_at(200), QStringLiteral("E\u266d"));
    lane.set_playhead(3.0);
    QCOMPARE(lane.playhead(), 3.0);
    // Drawn without a fault with the playhead on a span.
    QVERIFY(!lane.grab().isNull());
}

void TestChordLane::current_chord_text_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("text");
    QTest::newRow("the first bar") << 0.0 << 0 << QStringLiteral("Am");
    QTest::newRow("on the change") << 2.0 << 0 << QStringLiteral("F");
    QTest::newRow("up a fourth") << 7.9 << 5 << QStringLiteral("C7");
    QTest::newRow("no chord") << 5.0 << 0 << QString();
    QTest::newRow("after the end") << 8.0 << 0 << QString();
}

void TestChordLane::current_chord_text()
{
    QFETCH(double, t);
    QFETCH(int, semitones);
    QFETCH(QString, text);
    QCOMPARE(ChordLane::current_chord_text(song(), t, semitones), text);
}

void TestChordLane::a_click_seeks()
{
    ChordLane lane;
    lane.resize(801, lane.sizeHint().height());
    lane.set_duration(8.0);
    lane.set_chords(song());
    QSignalSpy seeks(&lane, &ChordLane::seek_requested);
    QTest::mouseClick(&lane, Qt::LeftButton, {}, QPoint(600, lane.height() / 2));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.first().first().toDouble(), 6.0);
}

QTEST_MAIN(TestChordLane)
#include "test_chord_lane.moc"
