// The song's key from its pitched stems: generated songs of known keys
// (every tonic, major and minor, at two tempos and tuned off A = 440 Hz)
// found right and clear, whatever the drums play; drums alone, noise and
// silence unclear; the names and transpositions the Mixer shows; and
// `stemdesk-cli key` as a real process.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "harmony/chroma.h"
#include "harmony/song_key.h"
#include "support/drum_patterns.h"
#include "support/harmony_songs.h"
#include "support/pitchless_rows.h"
#include "support/processes.h"

using namespace stemdesk;
using namespace stemdesk::test;

// Checks key detection by generating sound whose key is known and comparing what comes back. Songs
// and single stems written to a temporary folder go through detect_song_key, which returns an
// optional SongKey. Two tests work below that level: one reads the weights of the twelve pitch
// classes from generated samples, the other names and transposes keys without sound. The last test
// runs the command-line program on such files and checks its exit code and output. The class has
// no fields, so no test depends on what another one left behind.
Q_DECLARE_METATYPE(stemdesk::test::Progression)

namespace {

// The song's rows without the one named `name`.
QList<MixerTrack> without(QList<MixerTrack> rows, const QString& name)
{
    // The list is taken by value, so the caller's rows stay as they were. If no row has the name,
    // the list comes back unchanged.
    rows.removeIf([&](const MixerTrack& t) { return t.name == name; });
    return rows;
}

}  // namespace

// Qt Test pairs slots by name: the one ending in _data fills a table, then the slot without the
// suffix runs once for each row. Rename both together, or QFETCH finds no data.
class TestSongKey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void key_of_generated_songs_data();
    void key_of_generated_songs();
    void drums_never_count();
    void a_line_counts_its_notes_not_their_overtones_data();
    void a_line_counts_its_notes_not_their_overtones();
    void unclear_songs_data();
    void unclear_songs();
    void a_stop_ends_the_reading();
    void names_and_transpositions_data();
    void names_and_transpositions();
    void command_line_data();
    void command_line();
};

void TestSongKey::key_of_generated_songs_data()
{
    QTest::addColumn<Progression>("progression");
    QTest::addColumn<int>("tonic");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("cents");
    QTest::addColumn<int>("rate");
    // Every tonic major (three progressions) and minor, each tempo on
    // half of them, at 44.1 and 48 kHz; and songs a quarter-tone (45
    // cents) sharp and flat, which must fold onto the nearest key.
    const Progression majors[] = {Progression::pop, Progression::two_five_one, Progression::blues};
    // For tonic 4, 4 % 2 = 0 gives 90 BPM and 4 % 3 = 1 gives 44.1 kHz and the ii-V-I progression.
    // Rate and major progression both hang on tonic % 3, so in this loop pop is generated at 48
    // kHz and the other two at 44.1 kHz.
    for (int tonic = 0; tonic < 12; ++tonic) {
        const double bpm = tonic % 2 == 0 ? 90.0 : 140.0;
        const int rate = tonic % 3 == 0 ? 48000 : 44100;
        const Progression major = majors[tonic % 3];
        QTest::addRow("%s major, %s, %g BPM", qPrintable(key_name(tonic, false).section(QLatin1Char(' '), 0, 0)),
                      qPrintable(progression_name(major)), bpm)
            << major << tonic << bpm << 0.0 << rate;
        // 140 + 90 - bpm swaps the tempos (230 - 90 = 140, 230 - 140 = 90), so the major and the
        // minor on one tonic run at different speeds.
        QTest::addRow("%s minor, i-iv-v, %g BPM", qPrintable(key_name(tonic, true).section(QLatin1Char(' '), 0, 0)),
                      140.0 + 90.0 - bpm)
            << Progression::minor << tonic << 140.0 + 90.0 - bpm << 0.0 << rate;
    }
    // 45 cents stays just inside the 50 that mark halfway to the next semitone, so the row's tonic
    // is still the nearest. Beyond 50 the neighbour would be the right answer.
    QTest::newRow("D major 45 cents sharp") << Progression::pop << 2 << 120.0 << 45.0 << 44100;
    QTest::newRow("F minor 45 cents flat") << Progression::minor << 5 << 120.0 << -45.0 << 44100;
    QTest::newRow("A major ii-V-I 45 cents flat") << Progression::two_five_one << 9 << 90.0 << -45.0 << 44100;
}

void TestSongKey::key_of_generated_songs()
{
    QFETCH(Progression, progression);
    QFETCH(int, tonic);
    QFETCH(double, bpm);
    QFETCH(double, cents);
    QFETCH(int, rate);
    QTemporaryDir dir;
    const HarmonySong song{progression, tonic, bpm, cents, rate};
    const std::optional<SongKey> key = detect_song_key(write_harmony_song(dir.path(), song));
    QVERIFY(key);
    // A relative, a dominant or a parallel key is as wrong as any other.
    QCOMPARE(key_name(*key), key_name(tonic, song.minor()));
    // The right name is not enough: a key found with too little confidence fails too.
    QVERIFY2(key->is_clear(), qPrintable(QStringLiteral("confidence %1").arg(key->confidence)));
}

void TestSongKey::drums_never_count()
{
    // The drums' tom is a tritone off the tonic on every beat: heard, it
    // would weigh. The key and its confidence are those of the song
    // without its drums row, and a row of drums alone has no key.
    QTemporaryDir dir;
    // Tonic 4 is E, so the tom sounds 4 + 6 = 10, A sharp, a note outside the E natural minor
    // scale.
    const QList<MixerTrack> rows = write_harmony_song(dir.path(), HarmonySong{Progression::minor, 4, 100.0});
    const std::optional<SongKey> with_drums = detect_song_key(rows);
    QVERIFY(with_drums);
    QCOMPARE(key_name(*with_drums), QStringLiteral("E minor"));
    QCOMPARE(detect_song_key(without(rows, QStringLiteral("Drums"))), with_drums);
    // The drums are picked by position. The check of the name on the next line guards that, and
    // the renaming further down relies on it as well.
    const QString drums = rows[1].original_path;
    QCOMPARE(rows[1].name, QStringLiteral("Drums"));
    // The file is the same under all five names, so it is the row's name that must keep it out.
    for (const QString& name : {QStringLiteral("Drums"), QStringLiteral("Kick"), QStringLiteral("Snare"),
                                QStringLiteral("Hi-Hats"), QStringLiteral("Percussion")})
        QVERIFY2(!detect_song_key({{name, drums, QString()}}), qPrintable(name));
    // Read as the melody, the same file does pull: it is what the rule
    // keeps out, not a file without pitch.
    QList<MixerTrack> heard = rows;
    heard[1].name = QStringLiteral("Other");
    const std::optional<SongKey> pulled = detect_song_key(heard);
    QVERIFY(pulled);
    QVERIFY(!(*pulled == *with_drums));
}

void TestSongKey::a_line_counts_its_notes_not_their_overtones_data()
{
    // Notes of eight partials at 1/sqrt(h), as a fingered bass sounds, one
    // after another or together (MIDI numbers), each a second long.
    QTest::addColumn<QList<QList<int>>>("notes");
    QTest::addColumn<bool>("line");
    QTest::addColumn<QList<int>>("classes");  // those that hold 5 % or more
    QTest::newRow("A1 as a line") << QList<QList<int>>{{33}} << true << QList<int>{9};
    // The eight partials of A1 (55 Hz) fall on A, A, E, A, C sharp, E, G and A, which gives
    // classes 9, 4, 1 and 7.
    QTest::newRow("A1 as notes: its fifth, third and seventh too") << QList<QList<int>>{{33}} << false
                                                                   << QList<int>{1, 4, 7, 9};
    // G is also C2's third partial, but here it is played and must stay. What must drop out is,
    // for example, E and B flat, the fifth and seventh partials of C2.
    QTest::newRow("C2 then G2 as a line: both played") << QList<QList<int>>{{36}, {43}} << true << QList<int>{0, 7};
}

void TestSongKey::a_line_counts_its_notes_not_their_overtones()
{
    QFETCH(QList<QList<int>>, notes);
    QFETCH(bool, line);
    QFETCH(QList<int>, classes);
    constexpr int RATE = 44100;
    std::vector<float> samples;
    for (const QList<int>& chord : notes) {
        for (int i = 0; i < RATE; ++i) {
            double v = 0.0;
            for (const int note : chord) {
                // MIDI note 69 is A at 440 Hz and 12 notes make an octave: note 33 gives 440 ×
                // 2^(-36/12) = 55 Hz.
                const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                for (int h = 1; h <= 8; ++h)
                    v += std::sin(2.0 * std::numbers::pi * hz * h * i / RATE) / std::sqrt(h);
            }
            // The eight amplitudes 1/sqrt(h) add up to about 4.37, so a single note scaled by 0.1
            // peaks below 0.44. Chords of three or more notes could pass 1.0.
            samples.push_back(static_cast<float>(0.1 * v));
        }
    }
    PitchCircleReader reader(RATE, line ? PitchParts::line : PitchParts::notes);
    reader.push(samples);
    const PitchClasses found = reader.finish().classes_at(0.0);
    const double total = std::accumulate(found.begin(), found.end(), 0.0);
    QList<int> strong;
    for (int c = 0; c < 12; ++c) {
        // The threshold is a share of the total, so loudness does not matter. If the weights were
        // all zero, 0 >= 0 would list all twelve classes and the comparison below would fail.
        if (found[static_cast<std::size_t>(c)] >= 0.05 * total)
            strong.append(c);
    }
    QCOMPARE(strong, classes);
}

void TestSongKey::unclear_songs_data()
{
    add_pitchless_stem_rows();
}

void TestSongKey::unclear_songs()
{
    QFETCH(QString, row);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = write_pitchless_stem(dir.filePath(QStringLiteral("stem.wav")), kind, 20.0);
    const std::optional<SongKey> key = detect_song_key({{row, path, QString()}});
    // Both answers pass: no key at all, or a key that is not clear. The message shows the key and
    // confidence that were wrongly taken as clear.
    QVERIFY2(!key || !key->is_clear(), qPrintable(key ? key_name(*key) + QStringLiteral(" %1").arg(key->confidence) : QString()));
}

void TestSongKey::a_stop_ends_the_reading()
{
    QTemporaryDir dir;
    const QList<MixerTrack> rows = write_harmony_song(dir.path(), HarmonySong{Progression::pop, 0, 120.0});
    std::stop_source stop;
    // The stop is requested before the call, so the result does not depend on timing.
    stop.request_stop();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, detect_song_key(rows, stop.get_token()));
    // A file that is not sound names itself.
    const QString bad = dir.filePath(QStringLiteral("bass.wav"));
    QFile::remove(bad);
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a sound");
    file.close();
    try {
        detect_song_key(rows);
        // QFAIL records the failure and returns from the test, so the handler below sees only what
        // detect_song_key throws.
        QFAIL("an unreadable stem was read");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("bass.wav")), e.what());
    }
}

void TestSongKey::names_and_transpositions_data()
{
    QTest::addColumn<int>("tonic");
    QTest::addColumn<bool>("minor");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("moved");
    QTest::newRow("E minor down a tone") << 4 << true << -2 << QStringLiteral("E minor") << QStringLiteral("D minor");
    QTest::newRow("C major up a semitone") << 0 << false << 1 << QStringLiteral("C major") << QStringLiteral("D\u266d major");
    // Steps wrap around the octave: 11 + 13 = 24, which is 0, C.
    QTest::newRow("B major up an octave and one") << 11 << false << 13 << QStringLiteral("B major") << QStringLiteral("C major");
    QTest::newRow("F major down a fifth") << 5 << false << -7 << QStringLiteral("F major") << QStringLiteral("B\u266d major");
    QTest::newRow("E major up a tone") << 4 << false << 2 << QStringLiteral("E major") << QStringLiteral("F\u266f major");
    // 10 + 3 wraps to 1, spelled C sharp in minor, while the C major row above reaches the same 1
    // and expects D flat. The spelling depends on the mode as well as the tonic.
    QTest::newRow("B\u266d minor up a minor third") << 10 << true << 3 << QStringLiteral("B\u266d minor") << QStringLiteral("C\u266f minor");
    QTest::newRow("F\u266f minor up a tone") << 6 << true << 2 << QStringLiteral("F\u266f minor") << QStringLiteral("G\u266f minor");
    // 4 - 17 = -13 must wrap to 11, B. A plain C++ remainder would give -1, which is no pitch
    // class.
    QTest::newRow("E minor down a fifth") << 4 << true << -17 << QStringLiteral("E minor") << QStringLiteral("B minor");
    QTest::newRow("E\u266d minor, not D\u266f") << 3 << true << 12 << QStringLiteral("E\u266d minor") << QStringLiteral("E\u266d minor");
    QTest::newRow("A\u266d major up a fourth") << 8 << false << 5 << QStringLiteral("A\u266d major") << QStringLiteral("D\u266d major");
}

void TestSongKey::names_and_transpositions()
{
    QFETCH(int, tonic);
    QFETCH(bool, minor);
    QFETCH(int, semitones);
    QFETCH(QString, name);
    QFETCH(QString, moved);
    const SongKey key{tonic, minor, 0.8};
    QCOMPARE(key_name(key), name);
    const SongKey after = transposed(key, semitones);
    QCOMPARE(key_name(after), moved);
    QCOMPARE(after.minor, minor);
    QCOMPARE(after.confidence, 0.8);
}

void TestSongKey::command_line_data()
{
    QTest::addColumn<QStringList>("whats");  // in the temporary folder
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("first_line");
    const auto one = [](const char* what) { return QStringList{QString::fromUtf8(what)}; };
    QTest::newRow("the song's folder") << one("Song") << 0 << QStringLiteral("G minor");
    QTest::newRow("its melody alone") << one("Song/htdemucs/Song/other.wav") << 0 << QStringLiteral("G minor");
    // An unclear key is an answer, not an error, so it exits with 0. Code 1 is for an input that
    // is there but cannot be used, 2 for a missing path or the wrong number of arguments.
    QTest::newRow("noise") << one("noise.wav") << 0 << QStringLiteral("key unclear");
    QTest::newRow("a folder of drums alone") << one("drums only") << 0 << QStringLiteral("key unclear");
    QTest::newRow("not a sound") << one("notes.wav") << 1 << QString();
    QTest::newRow("a folder without stems") << one("empty") << 1 << QString();
    QTest::newRow("nothing there") << one("gone.wav") << 2 << QString();
    QTest::newRow("no argument") << QStringList() << 2 << QString();
    QTest::newRow("two songs") << QStringList{QStringLiteral("Song"), QStringLiteral("noise.wav")} << 2 << QString();
}

void TestSongKey::command_line()
{
    QFETCH(QStringList, whats);
    QFETCH(int, exit_code);
    QFETCH(QString, first_line);
    QTemporaryDir dir;
    // The stems lie two folders below the "Song" that the first row passes, so the command has to
    // find them from the outer folder.
    const QString song = dir.filePath(QStringLiteral("Song/htdemucs/Song"));
    QVERIFY(QDir().mkpath(song));
    write_harmony_song(song, HarmonySong{Progression::minor, 7, 120.0});
    QVERIFY(write_odd_inputs(dir.path()));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("drums only"))));
    // QFile::copy does not create folders, hence the mkpath before it.
    QVERIFY(QFile::copy(QDir(song).filePath(QStringLiteral("drums.wav")), dir.filePath(QStringLiteral("drums only/drums.wav"))));

    const CliResult r = run_stemdesk_cli_on(QStringLiteral("key"), dir.path(), whats);
    QCOMPARE(r.exit_code, exit_code);
    // A failure must leave standard output empty and explain itself on standard error. The return
    // skips the parsing below, which needs a result.
    if (exit_code != 0) {
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.startsWith(QStringLiteral("stemdesk-cli: ")), qPrintable(r.err));
        return;
    }
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], first_line);
    // Two decimals are required, as in 0.80, and the anchors reject anything else on the line.
    const QRegularExpression confidence(QStringLiteral("^confidence ([01]\\.\\d\\d)$"));
    const QRegularExpressionMatch m = confidence.match(lines[1]);
    QVERIFY2(m.hasMatch(), qPrintable(lines[1]));
    // Checks both directions: a named key needs a printed confidence at or above the threshold,
    // and "key unclear" needs one below it.
    QCOMPARE(m.captured(1).toDouble() >= KEY_CLEAR_CONFIDENCE, first_line != QLatin1String("key unclear"));
}

QTEST_GUILESS_MAIN(TestSongKey)
#include "test_song_key.moc"
