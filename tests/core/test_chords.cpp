// The chord of each beat from the pitched stems: generated songs of known
// chords (pop, ii-V-I with sevenths, minor, the blues, a diminished ii, in
// several keys at two tempos and tuned off A = 440 Hz) right on every
// beat, sevenths told from their triads, drums never heard; drums alone,
// noise and silence "N"; the names the Mixer shows, transposed; the loop's
// snap to a change; and `stemdesk-cli chords` as a real process.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

#include "harmony/chords.h"
#include "harmony/song_key.h"
#include "mixer/mix_settings.h"
#include "support/drum_patterns.h"
#include "support/harmony_songs.h"
#include "support/pitchless_rows.h"
#include "support/processes.h"

using namespace stemdesk;
using namespace stemdesk::test;

Q_DECLARE_METATYPE(stemdesk::test::Progression)
Q_DECLARE_METATYPE(stemdesk::ChordQuality)

namespace {

QString name_of(const SongChord& c)
{
    return chord_name(c.root, c.quality);
}

// The name of the chord the spans give beat `beat`; "" where none does.
QString found_at(const std::vector<ChordSpan>& spans, long long beat)
{
    for (const ChordSpan& s : spans) {
        if (beat >= s.first_beat && beat < s.first_beat + s.beats)
            return chord_name(s);
    }
    return QString();
}

// Every beat of `song` whose chord `spans` get wrong, as "beat 12: G7 for
// G". The first beat of a change may still hold the chord before it, or
// the last beat before one already the next: the Viterbi path moves a
// change by a beat where the music's evidence for it is thin on that beat
// (the chord struck there with the melody still on the last one's note).
QStringList wrong_beats(const HarmonySong& song, const std::vector<ChordSpan>& spans)
{
    const std::vector<SongChord> truth = chords_of_beats(song);
    QStringList wrong;
    for (std::size_t b = 0; b < truth.size(); ++b) {
        const QString found = found_at(spans, static_cast<long long>(b));
        if (found == name_of(truth[b]))
            continue;
        const bool after_change = b > 0 && name_of(truth[b - 1]) != name_of(truth[b]);
        const bool before_change = b + 1 < truth.size() && name_of(truth[b + 1]) != name_of(truth[b]);
        if ((after_change && found == name_of(truth[b - 1])) || (before_change && found == name_of(truth[b + 1])))
            continue;
        wrong.append(QStringLiteral("beat %1: %2 for %3").arg(b).arg(found, name_of(truth[b])));
    }
    return wrong;
}

// The song's rows without the one named `name`.
QList<MixerTrack> without(QList<MixerTrack> rows, const QString& name)
{
    rows.removeIf([&](const MixerTrack& t) { return t.name == name; });
    return rows;
}

}  // namespace

class TestChords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chords_of_generated_songs_data();
    void chords_of_generated_songs();
    void sevenths_and_triads_data();
    void sevenths_and_triads();
    void drums_never_count();
    void no_chord_data();
    void no_chord();
    void spans_cover_the_song();
    void a_stop_ends_the_reading();
    void names_data();
    void names();
    void chord_changes_for_loops();
    void command_line_data();
    void command_line();
};

void TestChords::chords_of_generated_songs_data()
{
    QTest::addColumn<Progression>("progression");
    QTest::addColumn<int>("tonic");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("cents");
    QTest::addColumn<bool>("bright");
    const Progression all[] = {Progression::pop, Progression::two_five_one, Progression::minor, Progression::blues,
                               Progression::minor_two_five};
    // Each progression in three keys (a different three each), at 90 and
    // 140 BPM in turn; and songs a quarter-tone (45 cents) sharp and flat,
    // which must fold onto the nearest chords.
    int row = 0;
    for (const Progression p : all) {
        for (int k = 0; k < 3; ++k, ++row) {
            const int tonic = (row * 5) % 12;
            const double bpm = row % 2 == 0 ? 90.0 : 140.0;
            QTest::addRow("%s in %s, %g BPM", qPrintable(progression_name(p)),
                          qPrintable(key_name(tonic, p == Progression::minor || p == Progression::minor_two_five)), bpm)
                << p << tonic << bpm << 0.0 << false;
        }
    }
    QTest::newRow("ii-V-I in B\u266d 45 cents sharp") << Progression::two_five_one << 10 << 120.0 << 45.0 << false;
    QTest::newRow("blues in E 45 cents flat") << Progression::blues << 4 << 120.0 << -45.0 << false;
    // Strings' 7th harmonics must not turn their triads into sevenths,
    // nor hide the sevenths that are played.
    QTest::newRow("I-V-vi-IV in D\u266d, bright") << Progression::pop << 1 << 100.0 << 0.0 << true;
    QTest::newRow("I-V-vi-IV in B, bright, 30 cents flat") << Progression::pop << 11 << 100.0 << -30.0 << true;
    QTest::newRow("i-iv-v in F\u266fm, bright") << Progression::minor << 6 << 100.0 << 0.0 << true;
    QTest::newRow("blues in A, bright") << Progression::blues << 9 << 100.0 << 0.0 << true;
    QTest::newRow("ii-V-I in F, bright") << Progression::two_five_one << 5 << 100.0 << 0.0 << true;
}

void TestChords::chords_of_generated_songs()
{
    QFETCH(Progression, progression);
    QFETCH(int, tonic);
    QFETCH(double, bpm);
    QFETCH(double, cents);
    QFETCH(bool, bright);
    QTemporaryDir dir;
    HarmonySong song{progression, tonic, bpm, cents, 44100};
    song.bright = bright;
    const std::vector<ChordSpan> spans = detect_chords(write_harmony_song(dir.path(), song), BeatGrid{bpm, 0.0});
    const QStringList wrong = wrong_beats(song, spans);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestChords::sevenths_and_triads_data()
{
    QTest::addColumn<int>("root");
    QTest::addColumn<QList<int>>("tones");
    QTest::addColumn<int>("bass");  // the bass row's note, -1 for none
    QTest::addColumn<QString>("chord");
    // A chord's notes struck together, each with its octave and its
    // third harmonic (a fifth up) as an instrument sounds them.
    QTest::newRow("C") << 0 << QList<int>{0, 4, 7} << 0 << QStringLiteral("C");
    QTest::newRow("C7") << 0 << QList<int>{0, 4, 7, 10} << 0 << QStringLiteral("C7");
    QTest::newRow("Cmaj7 as its triad") << 0 << QList<int>{0, 4, 7, 11} << 0 << QStringLiteral("C");
    QTest::newRow("Am") << 9 << QList<int>{0, 3, 7} << 9 << QStringLiteral("Am");
    QTest::newRow("Am7 on A") << 9 << QList<int>{0, 3, 7, 10} << 9 << QStringLiteral("Am7");
    QTest::newRow("Am7's notes on C: C6 is no chord of ours, C the nearest") << 9 << QList<int>{0, 3, 7}
                                                                              << 0 << QStringLiteral("Am");
    QTest::newRow("Bdim") << 11 << QList<int>{0, 3, 6} << 11 << QStringLiteral("Bdim");
    QTest::newRow("F\u266f7 without a bass") << 6 << QList<int>{0, 4, 7, 10} << -1 << QStringLiteral("F\u266f7");
    QTest::newRow("E\u266dm7") << 3 << QList<int>{0, 3, 7, 10} << 3 << QStringLiteral("E\u266dm7");
}

void TestChords::sevenths_and_triads()
{
    QFETCH(int, root);
    QFETCH(QList<int>, tones);
    QFETCH(int, bass);
    QFETCH(QString, chord);
    PitchClasses classes{};
    for (const int t : tones) {
        classes[static_cast<std::size_t>((root + t) % 12)] += 1.5;
        classes[static_cast<std::size_t>((root + t + 7) % 12)] += 0.3;
    }
    PitchClasses bass_classes{};
    if (bass >= 0) {
        bass_classes[static_cast<std::size_t>(bass)] = 1.0;
        bass_classes[static_cast<std::size_t>((bass + 7) % 12)] = 0.3;  // its third harmonic
    }
    const BeatChord found = chord_of_classes(classes, bass_classes);
    QCOMPARE(chord_name(found.root, found.quality), chord);
}

void TestChords::drums_never_count()
{
    // The drums' tom a tritone above the tonic on every beat would make
    // chords of its own if it were heard: the chords are those of the song
    // without its drums row, and a row of drums alone has none.
    QTemporaryDir dir;
    const HarmonySong song{Progression::pop, 7, 100.0};
    const QList<MixerTrack> rows = write_harmony_song(dir.path(), song);
    const BeatGrid grid{100.0, 0.0};
    const std::vector<ChordSpan> with_drums = detect_chords(rows, grid);
    QCOMPARE(detect_chords(without(rows, QStringLiteral("Drums")), grid), with_drums);
    QVERIFY(wrong_beats(song, with_drums).isEmpty());
    const auto drums = std::find_if(rows.begin(), rows.end(), [](const MixerTrack& t) { return t.name == QLatin1String("Drums"); });
    QVERIFY(drums != rows.end());
    const std::vector<ChordSpan> alone = detect_chords({*drums}, grid);
    QCOMPARE(alone.size(), std::size_t{1});
    QCOMPARE(chord_name(alone.front()), QStringLiteral("N"));
    QVERIFY(qAbs(alone.front().end_s - song.seconds()) < 1e-3);
}

void TestChords::no_chord_data()
{
    add_pitchless_stem_rows();
}

void TestChords::no_chord()
{
    QFETCH(QString, row);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = write_pitchless_stem(dir.filePath(QStringLiteral("stem.wav")), kind, 10.0);
    const std::vector<ChordSpan> spans = detect_chords({{row, path, QString()}}, BeatGrid{120.0, 0.0});
    QVERIFY(!spans.empty());
    QStringList names;
    for (const ChordSpan& s : spans)
        names.append(chord_name(s));
    QCOMPARE(names.join(QLatin1Char(' ')), QStringLiteral("N"));
}

void TestChords::spans_cover_the_song()
{
    // A grid whose first downbeat is 0.4 s in: the beat before it is
    // counted -1 and starts the first span at 0; the spans follow one
    // another to the song's end, each a whole number of beats, and a
    // silent bar in the middle is N.
    QTemporaryDir dir;
    const HarmonySong song{Progression::minor, 9, 120.0};
    QList<MixerTrack> rows = write_harmony_song(dir.path(), song);
    const BeatGrid grid{120.0, 0.4};
    const std::vector<ChordSpan> spans = detect_chords(rows, grid);
    QVERIFY(!spans.empty());
    QCOMPARE(spans.front().first_beat, -1LL);
    QCOMPARE(spans.front().start_s, 0.0);
    QVERIFY(qAbs(spans.back().end_s - song.seconds()) < 1e-3);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        QCOMPARE(spans[i].first_beat, spans[i - 1].first_beat + spans[i - 1].beats);
        QCOMPARE(spans[i].start_s, spans[i - 1].end_s);
        QVERIFY(!(spans[i].root == spans[i - 1].root && spans[i].quality == spans[i - 1].quality));
        QVERIFY(qAbs(spans[i].start_s - grid.time_of_beat(static_cast<double>(spans[i].first_beat))) < 1e-9);
    }
    QCOMPARE(chord_name(*chord_at(spans, 0.1)), QStringLiteral("Am"));
    QCOMPARE(chord_at(spans, song.seconds() + 1.0), nullptr);
}

void TestChords::a_stop_ends_the_reading()
{
    QTemporaryDir dir;
    const QList<MixerTrack> rows = write_harmony_song(dir.path(), HarmonySong{Progression::pop, 0, 120.0});
    std::stop_source stop;
    stop.request_stop();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, detect_chords(rows, BeatGrid{120.0, 0.0}, stop.get_token()));
    const QString bad = dir.filePath(QStringLiteral("bass.wav"));
    QFile::remove(bad);
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a sound");
    file.close();
    try {
        detect_chords(rows, BeatGrid{120.0, 0.0});
        QFAIL("an unreadable stem was read");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("bass.wav")), e.what());
    }
}

void TestChords::names_data()
{
    QTest::addColumn<int>("root");
    QTest::addColumn<ChordQuality>("quality");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("moved");
    QTest::newRow("Am7 down a tone") << 9 << ChordQuality::minor7 << -2 << QStringLiteral("Am7") << QStringLiteral("Gm7");
    QTest::newRow("F\u266f up a semitone") << 6 << ChordQuality::major << 1 << QStringLiteral("F\u266f") << QStringLiteral("G");
    QTest::newRow("B\u266d7 up an octave") << 10 << ChordQuality::dominant7 << 12 << QStringLiteral("B\u266d7")
                                           << QStringLiteral("B\u266d7");
    QTest::newRow("C\u266fm, not D\u266dm") << 1 << ChordQuality::minor << 0 << QStringLiteral("C\u266fm")
                                           << QStringLiteral("C\u266fm");
    QTest::newRow("D\u266d, not C\u266f") << 1 << ChordQuality::major << 0 << QStringLiteral("D\u266d") << QStringLiteral("D\u266d");
    QTest::newRow("Cdim up a fifth") << 0 << ChordQuality::diminished << -5 << QStringLiteral("Cdim") << QStringLiteral("Gdim");
    QTest::newRow("G\u266fdim") << 8 << ChordQuality::diminished << 0 << QStringLiteral("G\u266fdim") << QStringLiteral("G\u266fdim");
    QTest::newRow("E\u266d up a tone") << 3 << ChordQuality::major << 2 << QStringLiteral("E\u266d") << QStringLiteral("F");
    QTest::newRow("N stays N") << 0 << ChordQuality::none << 3 << QStringLiteral("N") << QStringLiteral("N");
}

void TestChords::names()
{
    QFETCH(int, root);
    QFETCH(ChordQuality, quality);
    QFETCH(int, semitones);
    QFETCH(QString, name);
    QFETCH(QString, moved);
    ChordSpan span;
    span.root = root;
    span.quality = quality;
    QCOMPARE(chord_name(span), name);
    QCOMPARE(transposed_chord_name(span, semitones), moved);
}

void TestChords::chord_changes_for_loops()
{
    // C for 2 s, G from 2 s, Am from 4.5 s to 6 s.
    std::vector<ChordSpan> spans(3);
    spans[0] = {0, 4, 0, ChordQuality::major, 0.0, 2.0};
    spans[1] = {4, 5, 7, ChordQuality::major, 2.0, 4.5};
    spans[2] = {9, 3, 9, ChordQuality::minor, 4.5, 6.0};
    QCOMPARE(nearest_chord_change(spans, 2.3, 0.5), std::optional<double>(2.0));
    QCOMPARE(nearest_chord_change(spans, 3.9, 1.0), std::optional<double>(4.5));
    QCOMPARE(nearest_chord_change(spans, 3.2, 0.5), std::nullopt);
    // The song's start and end are no change of chord.
    QCOMPARE(nearest_chord_change(spans, 0.1, 0.5), std::nullopt);
    QCOMPARE(nearest_chord_change(spans, 5.9, 0.5), std::nullopt);
    QCOMPARE(nearest_chord_change({}, 1.0, 10.0), std::nullopt);
    QCOMPARE(chord_name(*chord_at(spans, 2.0)), QStringLiteral("G"));
    QCOMPARE(chord_name(*chord_at(spans, 4.49)), QStringLiteral("G"));
    QCOMPARE(chord_at(spans, 6.0), nullptr);
}

void TestChords::command_line_data()
{
    QTest::addColumn<QStringList>("whats");  // in the temporary folder
    QTest::addColumn<int>("exit_code");
    const auto one = [](const char* what) { return QStringList{QString::fromUtf8(what)}; };
    QTest::newRow("the song's folder") << one("Song") << 0;
    QTest::newRow("the song's folder, bar 1 moved by the user") << one("Moved") << 0;
    QTest::newRow("noise: no steady beat") << one("noise.wav") << 1;
    QTest::newRow("not a sound") << one("notes.wav") << 1;
    QTest::newRow("a folder without stems") << one("empty") << 1;
    QTest::newRow("nothing there") << one("gone.wav") << 2;
    QTest::newRow("no argument") << QStringList() << 2;
    QTest::newRow("two songs") << QStringList{QStringLiteral("Song"), QStringLiteral("noise.wav")} << 2;
}

void TestChords::command_line()
{
    QFETCH(QStringList, whats);
    QFETCH(int, exit_code);
    QTemporaryDir dir;
    const HarmonySong song{Progression::pop, 2, 120.0};  // D A Bm G
    const QString folder = dir.filePath(QStringLiteral("Song/htdemucs/Song"));
    QVERIFY(QDir().mkpath(folder));
    write_harmony_song(folder, song);
    // The same song where the Mixer's user set bar 1 a beat late (its
    // settings file): the bars count from there.
    const QString moved = dir.filePath(QStringLiteral("Moved"));
    QVERIFY(QDir().mkpath(moved));
    write_harmony_song(moved, song);
    SongMixSettings settings;
    settings.downbeat_s = 0.5;
    write_mix_settings(mix_settings_path(moved), settings);
    QVERIFY(write_odd_inputs(dir.path()));

    const CliResult r = run_stemdesk_cli_on(QStringLiteral("chords"), dir.path(), whats);
    QCOMPARE(r.exit_code, exit_code);
    if (exit_code != 0) {
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.startsWith(QStringLiteral("stemdesk-cli: ")), qPrintable(r.err));
        return;
    }
    // One line a chord: bar.beat, the time, the chord; D A Bm G a bar
    // (2 s) each. With bar 1 a beat late, each chord starts on the last
    // beat of the bar before, the first in bar 0.
    const bool late = whats.first() == QLatin1String("Moved");
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList cycle{QStringLiteral("D"), QStringLiteral("A"), QStringLiteral("Bm"), QStringLiteral("G")};
    QStringList expected;
    for (int i = 0; i < song.bars(); ++i)
        expected.append(QStringLiteral("%1.%2  0:%3  %4")
                            .arg(late ? i : i + 1)
                            .arg(late ? 4 : 1)
                            .arg(2.0 * i, 4, 'f', 1, QLatin1Char('0'))
                            .arg(cycle[i % 4]));
    QCOMPARE(lines.join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
}

QTEST_GUILESS_MAIN(TestChords)
#include "test_chords.moc"
