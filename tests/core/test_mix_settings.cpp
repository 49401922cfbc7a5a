// What the Mixer keeps and names: the song's settings file (round trip,
// written atomically, read leniently: it is outside text), levels typed as
// text, and the name an export proposes.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "core/safe_write.h"
#include "mixer/mix_render.h"
#include "mixer/mix_settings.h"
#include "support/duck_fixtures.h"

using namespace stemdesk;

// Checks the Mixer's saved and typed state: settings written to a song's folder and read back,
// levels parsed from text, and file names built from the mix. The settings tests work on real
// files in a temporary folder each makes for itself, so none depends on another having run.
// Reading hands back an optional and a problem text, while a failed write throws
// std::runtime_error; the tests hold both sides to that. The table-driven tests take their cases
// from the matching _data slot, and the metatype here lets such a table carry an optional level.
Q_DECLARE_METATYPE(std::optional<double>)

class TestMixSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settings_round_trip();
    void an_old_files_a_is_no_choice();
    // QTest runs a slot once for each row that the slot of the same name ending in _data adds, so
    // the two names must change together.
    void settings_file_is_read_leniently_data();
    void settings_file_is_read_leniently();
    void failed_write_keeps_the_old_file();
    void never_written_through_a_link_data();
    void never_written_through_a_link();
    void typed_levels_data();
    void typed_levels();
    void export_names_data();
    void export_names();
};

void TestMixSettings::settings_round_trip()
{
    QTemporaryDir dir;
    // The space, apostrophe and accented letter put the path handling to work as well as the
    // format.
    const QString folder = dir.filePath(QStringLiteral("Chanson d'été/htdemucs/Chanson d'été"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = mix_settings_path(folder);
    QCOMPARE(path, folder + QStringLiteral("/stemdesk-mix.json"));
    // A missing file gives no settings at all. That differs from a file that cannot be parsed,
    // which gives default settings and a problem text.
    QVERIFY(!read_mix_settings(path));  // no file yet

    // Tempo, semitones and loop are set away from what an empty file gives (100 %, 0, no loop), so
    // a field lost on the way fails the comparison below.
    SongMixSettings s;
    s.tempo_percent = 72.5;
    s.semitones = -2;
    s.cents = 15;
    s.loop_start_s = 12.25;
    s.loop_end_s = 20.5;
    s.downbeat_s = 0.521;
    s.snap_to_beats = false;
    s.click = ClickSettings{true, -12.0, true, 3.0};
    s.trainer = SpeedTrainer{0.6, 0.1, 0.95, 2};
    // The vocals' B chosen, the bass's A chosen, the hi-hats never had a B.
    s.rows = {{QStringLiteral("Vocals"), StemControls{false, true, -3.5, true}, true},
              {QStringLiteral("Bass"), StemControls{true, false, -INFINITY, false}, true},
              {QStringLiteral("Hi-Hats"), StemControls{false, false, 6.0, false}}};
    // The bass sits at -INFINITY, which JSON numbers cannot express, so writer and reader must
    // agree on another form for silence or the comparison fails.
    write_mix_settings(path, s);
    QString problem;
    const std::optional<SongMixSettings> back = read_mix_settings(path, &problem);
    QVERIFY(back);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(*back, s);
    QCOMPARE(back->row(QStringLiteral("Bass"))->mute, true);
    // Looking up a row the file never had must come back empty rather than as a default row.
    QVERIFY(!back->row(QStringLiteral("Drums")));
    // A file that named the hi-hats' row "Hi-Hat" keeps its controls.
    QVERIFY(write_whole_file(path, QByteArrayLiteral(R"({"rows": [{"name": "Hi-Hat", "level_db": -4.5, "mute": true}]})")).isEmpty());
    // The lookup uses the present name "Hi-Hats" although the file says "Hi-Hat", so the name has
    // to be translated on the way in.
    const std::optional<SongMixSettings> earlier = read_mix_settings(path);
    QVERIFY(earlier && earlier->row(QStringLiteral("Hi-Hats")));
    QCOMPARE(earlier->row(QStringLiteral("Hi-Hats"))->level_db, -4.5);
    QVERIFY(earlier->row(QStringLiteral("Hi-Hats"))->mute);
    // Nothing else was left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("stemdesk-mix.json")});
}

// Files written before a chosen version was told from the default say
// "A" for every row nobody switched: only their "B" was a choice.
void TestMixSettings::an_old_files_a_is_no_choice()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(MIX_SETTINGS_FILE);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Three cases: "A" without the flag is no choice, "B" without the flag is one, and "A" with
    // version_chosen set is one too.
    file.write(R"({"version": 1, "rows": [{"name": "Vocals", "version": "A"}, {"name": "Bass", "version": "B"},
                  {"name": "Guitar", "version": "A", "version_chosen": true}]})");
    // Closing flushes QFile's buffer; without it the reader could find an empty or partial file.
    file.close();
    const std::optional<SongMixSettings> s = read_mix_settings(path);
    QVERIFY(s);
    QVERIFY(!s->row_settings(QStringLiteral("Vocals"))->version_chosen);
    QVERIFY(s->row_settings(QStringLiteral("Bass"))->version_chosen);
    QVERIFY(s->row_settings(QStringLiteral("Bass"))->controls.repaired);
    QVERIFY(s->row_settings(QStringLiteral("Guitar"))->version_chosen);
    // Having chosen and playing the repaired version are separate facts: the guitar's choice was
    // made, and it was A.
    QVERIFY(!s->row_settings(QStringLiteral("Guitar"))->controls.repaired);
}

void TestMixSettings::settings_file_is_read_leniently_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<double>("tempo_percent");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<bool>("has_loop");
    QTest::addColumn<int>("rows");
    // True only where the text as a whole is no JSON object. Odd values inside a valid object are
    // replaced without a report.
    QTest::addColumn<bool>("problem");
    QTest::newRow("not JSON") << QByteArray("tempo=80") << 100.0 << 0 << false << 0 << true;
    QTest::newRow("a JSON list") << QByteArray("[1, 2]") << 100.0 << 0 << false << 0 << true;
    // Clamped to the nearest limit, not reset to the default: 400 becomes 150 and -99 becomes -12.
    QTest::newRow("values out of range are clamped")
        << QByteArray(R"({"tempo_percent": 400, "semitones": -99, "cents": 3})") << 150.0 << -12 << false << 0 << false;
    // Here "rows" is an object instead of a list, which counts as no rows.
    QTest::newRow("wrong types give the defaults")
        << QByteArray(R"({"tempo_percent": "fast", "semitones": [1], "rows": {"name": "x"}})") << 100.0 << 0 << false << 0
        << false;
    // The loop is dropped whole; its ends are not swapped to make 3 to 9.
    QTest::newRow("a loop that ends before it starts is none")
        << QByteArray(R"({"loop": {"start_s": 9, "end_s": 3}})") << 100.0 << 0 << false << 0 << false;
    QTest::newRow("a loop") << QByteArray(R"({"loop": {"start_s": 3, "end_s": 9}})") << 100.0 << 0 << true << 0 << false;
    // Of the four entries only the first "Bass" stays: one has no name, one repeats a name and one
    // is a bare number.
    QTest::newRow("rows without a name and twice the same are left out")
        << QByteArray(R"({"rows": [{"level_db": -3}, {"name": "Bass"}, {"name": "Bass", "mute": true}, 7]})") << 100.0 << 0
        << false << 1 << false;
    // Unlike 400 above, 1e999 does not fit a double, so the parse fails and the tempo is the
    // default 100, not the upper limit 150.
    QTest::newRow("a number beyond any range is no JSON")
        << QByteArray(R"({"tempo_percent": 1e999})") << 100.0 << 0 << false << 0 << true;
}

void TestMixSettings::settings_file_is_read_leniently()
{
    QFETCH(QByteArray, content);
    QFETCH(double, tempo_percent);
    QFETCH(int, semitones);
    QFETCH(bool, has_loop);
    QFETCH(int, rows);
    QFETCH(bool, problem);
    QTemporaryDir dir;
    const QString path = mix_settings_path(dir.path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    QString why;
    const std::optional<SongMixSettings> s = read_mix_settings(path, &why);
    // Settings come back even from unreadable content, so a damaged file still leaves the caller
    // with usable defaults.
    QVERIFY(s);
    QCOMPARE(s->tempo_percent, tempo_percent);
    QCOMPARE(s->semitones, semitones);
    QCOMPARE(s->loop_start_s.has_value(), has_loop);
    QCOMPARE(static_cast<int>(s->rows.size()), rows);
    QCOMPARE(!why.isEmpty(), problem);
    if (problem)
        QVERIFY(why.contains(QDir::toNativeSeparators(path)));
}

void TestMixSettings::failed_write_keeps_the_old_file()
{
    QTemporaryDir dir;
    const QString path = mix_settings_path(dir.path());
    SongMixSettings s;
    s.tempo_percent = 90.0;
    write_mix_settings(path, s);
    // A write that fails midway (as on a full disk) names the file, and
    // the settings written before stay as they were.
    s.rows.append({QStringLiteral("Vocals"), StemControls{}});
    // The two writes differ in tempo, so the value read at the end tells which one the file holds:
    // 90 for the first, 60 for the second.
    s.tempo_percent = 60.0;
    {
        // The inner block ends the limit's life before the file is read back and the folder is
        // listed.
        const test::FileSizeLimit limit(64);
        if (!limit.active())
            QSKIP("this system cannot limit the size of written files");
        try {
            write_mix_settings(path, s);
            // QFAIL records the failure and returns; it does not raise a runtime_error that the
            // catch below could mistake for the expected one.
            QFAIL("wrote the settings past the file size limit");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("stemdesk-mix.json")), e.what());
        }
    }
    QCOMPARE(read_mix_settings(path)->tempo_percent, 90.0);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also be
    // found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("stemdesk-mix.json")});
}

void TestMixSettings::never_written_through_a_link_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("a link to another file") << false;
    QTest::newRow("a link to nothing yet") << true;
}

// A settings file that is a link to a file elsewhere is refused, saying
// why: the other file keeps its content, and nothing is made where a
// dangling link points.
void TestMixSettings::never_written_through_a_link()
{
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere/notes.txt"));
    // The target's folder is made in both cases. Without it a write through the dangling link
    // would fail anyway, and the check that nothing appeared there would prove nothing.
    QVERIFY(QDir().mkpath(QFileInfo(elsewhere).path()));
    if (!dangling) {
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("my notes");
    }
    const QString song = dir.filePath(QStringLiteral("song"));
    QVERIFY(QDir().mkpath(song));
    const QString path = mix_settings_path(song);
    QVERIFY(QFile::link(elsewhere, path));
    SongMixSettings s;
    s.tempo_percent = 80.0;
    try {
        write_mix_settings(path, s);
        QFAIL("wrote through the link");
    } catch (const std::runtime_error& e) {
        const QString said = QString::fromUtf8(e.what());
        QVERIFY2(said.contains(QStringLiteral("stemdesk-mix.json")) && said.contains(QStringLiteral("symbolic link")),
                 e.what());
    }
    // Writing to a temporary file and renaming it over the path would spare the other file but
    // replace the link, so the link itself must still be there.
    QCOMPARE(QFileInfo(path).isSymLink(), true);
    if (dangling) {
        QVERIFY(!QFileInfo::exists(elsewhere));
    } else {
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("my notes"));
    }
}

void TestMixSettings::typed_levels_data()
{
    QTest::addColumn<QString>("text");
    // An empty optional means the text is refused; -INFINITY is a valid answer and means silence.
    QTest::addColumn<std::optional<double>>("db");
    QTest::newRow("a number") << "-6" << std::optional<double>(-6.0);
    QTest::newRow("with the unit and spaces") << "  -4.5 dB " << std::optional<double>(-4.5);
    // This is the typographic minus (U+2212), not the ASCII hyphen, and a plain number parser
    // would not take it.
    QTest::newRow("the minus sign, lower case unit") << "−12db" << std::optional<double>(-12.0);
    QTest::newRow("a decimal comma") << "2,5" << std::optional<double>(2.5);
    QTest::newRow("a plus") << "+1.5" << std::optional<double>(1.5);
    QTest::newRow("above the top") << "12" << std::optional<double>(6.0);
    // The bottom of the scale is silence itself, not a very quiet -60 dB.
    QTest::newRow("at the bottom: silence") << "-60" << std::optional<double>(-INFINITY);
    QTest::newRow("-inf") << "-inf" << std::optional<double>(-INFINITY);
    QTest::newRow("the sign as shown") << "−∞ dB" << std::optional<double>(-INFINITY);
    QTest::newRow("off") << "Off" << std::optional<double>(-INFINITY);
    QTest::newRow("empty") << "" << std::optional<double>();
    QTest::newRow("words") << "loud" << std::optional<double>();
    // Refused as a whole, rather than read as -6 with the rest ignored.
    QTest::newRow("two numbers") << "-6 -3" << std::optional<double>();
    QTest::newRow("not a number") << "nan" << std::optional<double>();
    // Refused, not clamped to +6 as "12" is.
    QTest::newRow("an exponent") << "1e400" << std::optional<double>();
}

void TestMixSettings::typed_levels()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, db);
    QCOMPARE(parse_level_text(text), db);
    // The value formatted is the parsed one, not the typed one: "12" gives 6, whose text must
    // parse to 6 again. Silence needs a text the parser accepts as well.
    if (db)  // what is shown reads back as itself
        QCOMPARE(parse_level_text(level_text(*db)), db);
}

void TestMixSettings::export_names_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QList<bool>>("muted");  // vocals, drums, bass, melody
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("semitones");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    const QList<bool> none{false, false, false, false};
    QTest::newRow("as it is") << "Song" << none << 1.0 << 0.0 << "wav" << "Song.wav";
    // Parts follow the song name in a fixed order: rows left out, tempo, pitch. A tempo of 0.8
    // reads 80%, and -2 semitones keeps its sign after the separator.
    QTest::newRow("the issue's example") << "Song" << QList<bool>{false, true, false, false} << 0.8 << -2.0 << "flac"
                                         << "Song - no drums - 80% - -2 st.flac";
    QTest::newRow("two left out") << "Chanson d'été" << QList<bool>{false, true, true, false} << 1.0 << 0.0 << "mp3"
                                  << "Chanson d'été - no drums, bass.mp3";
    // With three of four rows muted, the one still heard is named instead of the three left out.
    QTest::newRow("mostly left out") << "Song" << QList<bool>{true, true, false, true} << 1.0 << 0.0 << "wav"
                                     << "Song - only bass.wav";
    // With nothing left to name after "only", the part about rows is dropped and the plain song
    // name remains.
    QTest::newRow("all silent") << "Song" << QList<bool>{true, true, true, true} << 1.0 << 0.0 << "wav" << "Song.wav";
    // Cents are the fraction of a semitone, so 1.35 is one semitone and 35 cents; an upward shift
    // shows its plus sign.
    QTest::newRow("odd tempo, cents") << "Song" << none << 0.875 << 1.35 << "wav" << "Song - 87.5% - +1.35 st.wav";
    // An empty song name is replaced by "Mix", so the name never starts with a separator.
    QTest::newRow("no song name") << "" << none << 1.5 << 0.0 << "wav" << "Mix - 150%.wav";
}

void TestMixSettings::export_names()
{
    QFETCH(QString, song);
    QFETCH(QList<bool>, muted);
    QFETCH(double, tempo);
    QFETCH(double, semitones);
    QFETCH(QString, extension);
    QFETCH(QString, name);
    // The order must match the columns of `muted`, since tracks and controls are paired by index.
    const QList<MixerTrack> tracks = {{QStringLiteral("Vocals"), QStringLiteral("v.wav"), QString()},
                                      {QStringLiteral("Drums"), QStringLiteral("d.wav"), QString()},
                                      {QStringLiteral("Bass"), QStringLiteral("b.wav"), QString()},
                                      {QStringLiteral("Melody"), QStringLiteral("m.wav"), QString()}};
    // Only mute is set per case; solo and level keep their defaults and so do not shape the names
    // expected here.
    std::vector<StemControls> controls(4);
    for (std::size_t i = 0; i < 4; ++i)
        controls[i].mute = muted[static_cast<qsizetype>(i)];
    QCOMPARE(suggested_export_name(song, tracks, controls, {tempo, semitones}, extension), name);
}

QTEST_GUILESS_MAIN(TestMixSettings)
#include "test_mix_settings.moc"
