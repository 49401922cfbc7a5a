// Time texts, lenient numbers, file kinds, temporary paths, URL checks,
// progress-line cleaning and subfolder naming.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "support/test_support.h"

using namespace stemdesk;

// Lets a QVariant hold the optional, which the "ms" column of parse_time_data and the QFETCH in
// parse_time rely on. The macro has to stand at global scope, before its first use.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestHelpers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest pairs slots by name: one ending in _data fills the table, and the slot without the
    // suffix then runs once per row. Renaming only one of a pair leaves the test without its
    // columns, and its QFETCH fails.
    void parse_time_data();
    void parse_time();
    void ms_to_seconds_values();
    void fmt_hms_data();
    void fmt_hms();
    void range_time_text_reads_back_data();
    void range_time_text_reads_back();
    void to_number_data();
    void to_number();
    void ext_lower_data();
    void ext_lower();
    void temp_path();
    void recordings_dir_created();
    void recordings_dir_blocked_by_file();
    void youtube_data();
    void youtube();
    void clean_progress_data();
    void clean_progress();
    void subfolder_data();
    void subfolder();
    void seconds_text_data();
    void seconds_text();
    void model_names_data();
    void model_names();
    void unused_folder_names();
};

void TestHelpers::parse_time_data()
{
    // QFETCH finds a column by this name, while the cells of a row are matched by position, so
    // each row must stream its values in the order and with the types of the columns.
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("ms");
    const std::optional<qint64> none;
    QTest::newRow("null") << QString() << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("blanks") << "   " << none;
    QTest::newRow("seconds") << "30" << std::optional<qint64>(30000);
    QTest::newRow("fraction") << "30.5" << std::optional<qint64>(30500);
    QTest::newRow("plus") << "+3" << std::optional<qint64>(3000);
    QTest::newRow("exponent") << "1e2" << std::optional<qint64>(100000);
    QTest::newRow("leading point") << ".5" << std::optional<qint64>(500);
    QTest::newRow("trailing point") << "5." << std::optional<qint64>(5000);
    QTest::newRow("m:ss padded") << " 1:30 " << std::optional<qint64>(90000);
    QTest::newRow("blanks around colon") << "2 : 30" << std::optional<qint64>(150000);
    QTest::newRow("m:ss.ff") << "1:30.25" << std::optional<qint64>(90250);
    // A part may exceed 59 and simply counts on: 0 * 60 + 90 = 90 s.
    QTest::newRow("seconds over 59") << "0:90" << std::optional<qint64>(90000);
    QTest::newRow("h:m:s") << "1:2:3" << std::optional<qint64>(3723000);
    QTest::newRow("hh:mm:ss.f") << "01:02:03.5" << std::optional<qint64>(3723500);
    // Negative input is a time, not an error, and ends at 0. The limit applies to the sum and not
    // to each part: "-1:30" is -60 + 30 = -30 s and becomes 0, while "1:-30" is 60 - 30 = 30 s and
    // stays 30000.
    QTest::newRow("negative") << "-5" << std::optional<qint64>(0);
    QTest::newRow("negative minutes") << "-1:30" << std::optional<qint64>(0);
    QTest::newRow("negative seconds part") << "1:-30" << std::optional<qint64>(30000);
    // An empty part is not read as zero; it makes the whole text no time, wherever it stands.
    QTest::newRow("missing seconds") << "1:" << none;
    QTest::newRow("missing minutes") << ":30" << none;
    QTest::newRow("colons only") << "::" << none;
    QTest::newRow("empty middle") << "1::3" << none;
    QTest::newRow("four parts") << "1:2:3:4" << none;
    QTest::newRow("comma") << "1,5" << none;
    QTest::newRow("letters") << "abc" << none;
    QTest::newRow("hex") << "0x10" << none;
    QTest::newRow("inf") << "inf" << none;
    QTest::newRow("nan") << "nan" << none;
    QTest::newRow("inf part") << "1:inf" << none;
    // 1e400 is beyond the largest double (about 1.8e308), so it must be refused just as a written
    // "inf" is.
    QTest::newRow("overflowing exponent") << "1e400" << none;
    // The double nearest 1.005 lies slightly below it, so times 1000 it is just under 1005. The
    // result is cut, not rounded, hence 1004.
    QTest::newRow("rounding down") << "1.005" << std::optional<qint64>(1004);
    // 0.4 ms is cut to 0, which is still a valid time and differs from no value.
    QTest::newRow("below a millisecond") << "0.0004" << std::optional<qint64>(0);
}

void TestHelpers::parse_time()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, ms);
    QCOMPARE(parse_time_to_ms(text), ms);
}

void TestHelpers::ms_to_seconds_values()
{
    // No value stays no value instead of turning into 0, so a caller can tell an open end from the
    // start of the song.
    QCOMPARE(ms_to_seconds(std::nullopt), std::optional<double>());
    QCOMPARE(ms_to_seconds(-5), std::optional<double>(0.0));
    QCOMPARE(ms_to_seconds(1500), std::optional<double>(1.5));
    QCOMPARE(ms_to_seconds(0), std::optional<double>(0.0));
}

void TestHelpers::fmt_hms_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0:00";
    QTest::newRow("10") << 10.0 << "0:10";
    QTest::newRow("59.9 truncates") << 59.9 << "0:59";
    QTest::newRow("60") << 60.0 << "1:00";
    QTest::newRow("3599") << 3599.0 << "59:59";
    QTest::newRow("3600") << 3600.0 << "1:00:00";
    QTest::newRow("3661") << 3661.0 << "1:01:01";
    // Hours are the largest unit and do not wrap into days: 90061 = 25 * 3600 + 1 * 60 + 1.
    QTest::newRow("over a day") << 90061.0 << "25:01:01";
    QTest::newRow("100 hours") << 360000.0 << "100:00:00";
    QTest::newRow("negative") << -5.0 << "0:00";
    // NaN fails every ordinary comparison, so a plain "below zero" check would not catch it; it
    // must still give a readable text.
    QTest::newRow("nan") << std::nan("") << "0:00";
}

void TestHelpers::fmt_hms()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(fmt_hms_from_seconds(seconds), text);
}

// A range's end as its field shows it, and back to the same time.
void TestHelpers::range_time_text_reads_back_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0:00";
    QTest::newRow("whole seconds") << qint64(65000) << "1:05";
    // The fraction shows only the digits it needs: 500 ms gives ".5" and 250 ms gives ".25", but 1
    // ms keeps its zeros as ".001".
    QTest::newRow("a half") << qint64(65500) << "1:05.5";
    QTest::newRow("a quarter") << qint64(65250) << "1:05.25";
    QTest::newRow("a millisecond") << qint64(65001) << "1:05.001";
    QTest::newRow("past an hour") << qint64(3725000) << "1:02:05";
}

void TestHelpers::range_time_text_reads_back()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(range_time_text(ms), text);
    // The same ms is input above and expected result here, so the text may lose nothing: 65250
    // shows as "1:05.25", which reads as 60 + 5.25 s, 65250 again.
    QCOMPARE(parse_time_to_ms(text), std::optional<qint64>(ms));
}

void TestHelpers::to_number_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("fallback");
    QTest::addColumn<double>("expected");
    QTest::newRow("int") << QVariant(5) << 0.0 << 5.0;
    QTest::newRow("true") << QVariant(true) << 0.0 << 1.0;
    // False is a value of its own. The fallback of 7 shows that it gives 0 and is not mistaken for
    // a missing number.
    QTest::newRow("false") << QVariant(false) << 7.0 << 0.0;
    QTest::newRow("padded text") << QVariant(QStringLiteral(" 12.5 ")) << 0.0 << 12.5;
    QTest::newRow("no value") << QVariant() << 0.0 << 0.0;
    QTest::newRow("n/a with default") << QVariant(QStringLiteral("n/a")) << 1.0 << 1.0;
    // Five billion does not fit in 32 bits, so a conversion by way of int would spoil it.
    QTest::newRow("big count") << QVariant(qint64(5'000'000'000)) << 0.0 << 5e9;
}

void TestHelpers::to_number()
{
    QFETCH(QVariant, value);
    QFETCH(double, fallback);
    QFETCH(double, expected);
    // The qualification is needed: inside the class, the slot named to_number hides the function
    // of the namespace. The same holds for ext_lower, temp_path and seconds_text.
    QCOMPARE(stemdesk::to_number(value, fallback), expected);
}

void TestHelpers::ext_lower_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("base");
    QTest::newRow("upper case") << "/x/Song.WAV" << ".wav" << "Song";
    // A dot that opens the name starts no extension, so the whole name is the base. A dot at the
    // end does count, and gives "." in the row "trailing dot".
    QTest::newRow("dot file") << "/x/.wav" << "" << ".wav";
    QTest::newRow("no extension") << "/x/noext" << "" << "noext";
    QTest::newRow("trailing dot") << "/x/name." << "." << "name";
    QTest::newRow("two extensions") << "a.b.mp3" << ".mp3" << "a.b";
    // Only the last part of the path is searched for a dot; otherwise this would give ".y/file".
    QTest::newRow("dot in folder") << "/x.y/file" << "" << "file";
    QTest::newRow("accents and blanks") << "/x/Café del Mar — Live.FLAC" << ".flac" << "Café del Mar — Live";
}

void TestHelpers::ext_lower()
{
    QFETCH(QString, path);
    QFETCH(QString, ext);
    QFETCH(QString, base);
    QCOMPARE(stemdesk::ext_lower(path), ext);
    QCOMPARE(base_name_without_ext(path), base);
}

void TestHelpers::temp_path()
{
    QTemporaryDir tmp;
    const QByteArray old = qgetenv("TMPDIR");
    // The environment holds bytes, so the path is set in the encoding used for file names.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QCOMPARE(stemdesk::temp_path(QStringLiteral("local_slice"), QStringLiteral("wav")),
             QDir(tmp.path()).filePath(QStringLiteral("local_slice.wav")));
    QCOMPARE(stemdesk::temp_path(QStringLiteral("grabbed_audio")), QDir(tmp.path()).filePath(QStringLiteral("grabbed_audio")));
    // temp_path only works out a name; it creates no file there.
    QVERIFY(!QFile::exists(stemdesk::temp_path(QStringLiteral("grabbed_audio"))));
    // A TMPDIR that is no folder is skipped.
    qputenv("TMPDIR", "/nonexistent/stemdesk-tmp");
    // The folder used instead depends on the machine, so the test can only check that the bad one
    // was not taken.
    QVERIFY(!stemdesk::temp_path(QStringLiteral("x")).startsWith(QStringLiteral("/nonexistent")));
    qputenv("TMPDIR", old);
}

void TestHelpers::recordings_dir_created()
{
    test::TempHome home;
    const QString dir = get_recordings_dir();
    QCOMPARE(dir, home.recordings());
    // The right path alone would not show that the call also makes the folder.
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(get_recordings_dir(), dir);  // an existing folder is no error
}

void TestHelpers::recordings_dir_blocked_by_file()
{
    test::TempHome home;
    QFile blocker(home.recordings());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A file with the folder's name cannot be used as a folder. The call must throw, and the next
    // check makes sure it did not replace the file.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, get_recordings_dir());
    QVERIFY(QFileInfo(home.recordings()).isFile());
}

void TestHelpers::youtube_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::newRow("https www") << "https://www.youtube.com/watch?v=abc" << true;
    QTest::newRow("mixed case") << "HTTPS://WWW.YouTube.COM/x" << true;
    QTest::newRow("no scheme") << "youtube.com/w" << true;
    QTest::newRow("short link") << "http://youtu.be/abc" << true;
    QTest::newRow("no-cookie embed") << "https://www.youtube-nocookie.com/embed/abc" << true;
    // Only the start of the text is matched; what follows the first character after the slash does
    // not matter here.
    QTest::newRow("trailing text") << "youtu.be/a and more" << true;
    // A host alone names no video: a slash and at least one more character must follow it.
    QTest::newRow("host only") << "https://www.youtube.com" << false;
    QTest::newRow("host and slash only") << "https://youtube.com/" << false;
    QTest::newRow("mobile sub-domain") << "https://m.youtube.com/watch?v=a" << false;
    QTest::newRow("music sub-domain") << "https://music.youtube.com/watch?v=a" << false;
    QTest::newRow("port") << "https://youtube.com:443/watch" << false;
    QTest::newRow("leading space") << " https://youtube.com/watch" << false;
    // The host must come directly after the scheme, so a user name before it is refused, as are a
    // port after it and other sub-domains.
    QTest::newRow("user info") << "https://me@youtube.com/watch" << false;
    QTest::newRow("other scheme") << "ftp://youtube.com/watch" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("line break after slash") << "youtube.com/\nx" << false;
}

void TestHelpers::youtube()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QCOMPARE(looks_like_youtube(url), ok);
}

void TestHelpers::clean_progress_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("clean");
    // With the colour codes gone, " 45% done " and the carriage return are left, and the outer
    // blanks are then trimmed, the carriage return among them.
    QTest::newRow("colours") << "\x1b[32m 45% done\x1b[0m \r" << "45% done";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("null") << QString() << "";
    QTest::newRow("cursor movement") << "\x1b[2K\x1b[1Gabc" << "abc";
    QTest::newRow("window title set") << "\x1b]0;title\x07x" << "x";
    QTest::newRow("window title ended by ESC backslash") << "a\x1b]2;t\x1b\\b" << "ab";
    QTest::newRow("screen cleared") << "\x1b[2J\x1b[Hok" << "ok";
    // U+009B is the single-character form of ESC followed by "[", so "2J" belongs to the sequence
    // and goes with it.
    QTest::newRow("one-byte CSI") << QStringLiteral("\u009b2Jok") << "ok";
    // Without its end the sequence is not removed: the ESC turns into "?" and the rest stays
    // visible, so no text is swallowed.
    QTest::newRow("unfinished escape shown") << "a\x1b]0;no end" << "a?]0;no end";
    QTest::newRow("inner carriage return shown") << "a\rb" << "a?b";
    // The literal is split because a hex escape takes in all hex digits that follow: "\x07b" would
    // be the single character 0x7b.
    QTest::newRow("bell shown") << "a\x07" "b" << "a?b";
}

void TestHelpers::clean_progress()
{
    QFETCH(QString, line);
    QFETCH(QString, clean);
    QCOMPARE(clean_progress_text(line), clean);
}

void TestHelpers::subfolder_data()
{
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("name");
    // Each blank gives an underscore of its own, and so does each bracket here: ") [" becomes
    // three.
    QTest::newRow("brackets") << "My Song (Live) [2020]" << "My_Song__Live___2020_";
    QTest::newRow("hash and colon") << "Track #1: intro" << "Track__1__intro";
    QTest::newRow("accent") << "Café del Mar" << "Café_del_Mar";
    QTest::newRow("dots kept") << "x..y" << "x..y";
    QTest::newRow("a lone dot is no folder name") << "." << "Session";
    QTest::newRow("two dots are no folder name") << " .. " << "Session";
    // The slashes become underscores, giving ".._.._etc", and the leading dots are then dropped.
    // The later dots may stay, as without a slash they climb nowhere.
    QTest::newRow("a path is one name, not hidden") << "../../etc" << "_.._etc";
    QTest::newRow("empty") << "" << "Session";
    QTest::newRow("blanks") << "   " << "Session";
    // Unlike blanks, a run of refused characters shrinks to one underscore. The result is not
    // empty, so "Session" is not used.
    QTest::newRow("asterisks") << "***" << "_";
    QTest::newRow("japanese") << "夜に駆ける" << "夜に駆ける";
    QTest::newRow("emoji") << "Song 🎸 Mix" << "Song___Mix";
    QTest::newRow("slashes") << "a/b\\c" << "a_b_c";
    // A page title of yt-dlp's: JSON's "\ud800" is a lone surrogate, in
    // which no regular expression matches anything.
    QTest::newRow("lone surrogate after a path") << QStringLiteral("../../tmp/x/ESCAPE") + QChar(0xD800)
                                                 << "_.._tmp_x_ESCAPE_";
    QTest::newRow("lone low surrogate") << QString(QChar(0xDC00)) + QStringLiteral("/..") << "_..";
    QTest::newRow("a hidden name") << ".config" << "config";
    QTest::newRow("terminal escapes") << "\x1b]0;pwn\x07Song\x1b[2J" << "_0_pwn_Song_2J";
    QTest::newRow("line break and tab") << "a\nb\tc" << "a_b_c";
    QTest::newRow("replacement beside a dot") << QString(QChar(0xD800)) + QStringLiteral(".") << "_.";
    // The limit counts UTF-8 bytes, and this letter takes two: 150 of them are 300 bytes, cut to
    // half the limit in letters. The row holds only while the limit is at most 300.
    QTest::newRow("long title cut to whole characters")
        << QString(150, QChar(0xE9)) << QString(MAX_FOLDER_NAME_BYTES / 2, QChar(0xE9));
}

void TestHelpers::subfolder()
{
    QFETCH(QString, proposed);
    QFETCH(QString, name);
    const QString got = subfolder_name_from(proposed);
    QCOMPARE(got, name);
    // Beyond the expected text, each row must satisfy the program's own check for folder names and
    // the byte limit, so a wrong expectation in the table cannot pass unnoticed.
    QVERIFY(is_plain_folder_name(got));
    QVERIFY(got.toUtf8().size() <= MAX_FOLDER_NAME_BYTES);
}

void TestHelpers::seconds_text_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("whole") << 10.0 << "10.0";
    QTest::newRow("half") << 30.5 << "30.5";
    QTest::newRow("shortest") << 0.1 << "0.1";
    QTest::newRow("milliseconds") << 90.25 << "90.25";
    // Large values are written out in full, never with an exponent, and whole ones keep their
    // ".0".
    QTest::newRow("a billion seconds") << 1e9 << "1000000000.0";
    QTest::newRow("long with milliseconds") << 123456789.125 << "123456789.125";
    // This is the largest qint64 of milliseconds, in seconds. Doubles of this size lie 2 apart, so
    // the literal itself already becomes 9223372036854776.
    QTest::newRow("largest time the fields accept") << 9223372036854775.807 << "9223372036854776.0";
    QTest::newRow("tiny") << 0.001 << "0.001";
}

void TestHelpers::seconds_text()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(stemdesk::seconds_text(seconds), text);
}

void TestHelpers::model_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    for (const char* good : {"htdemucs", "htdemucs_6s", "mdx_extra_q", "my-model.v2", "955717e8", "hf://htdemucs",
                             "hf://someone/htdemucs_ft"})
        QTest::newRow(good) << QString::fromLatin1(good) << true;
    for (const char* bad : {"", "-n", ".hidden", "../x", "a/b", "a\\b", "h t", "caf\xc3\xa9", "hf://", "hf://a/",
                            "hf://a/b/c", "hf://../x", "hf://-n", "HF://a", "hf:/a"})
        QTest::newRow(bad) << QString::fromUtf8(bad) << false;
}

void TestHelpers::model_names()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(is_plain_model_name(name), plain);
}

void TestHelpers::unused_folder_names()
{
    QTemporaryDir dir;
    // A free name comes back unchanged, and nothing is created: the mkdir below would fail if the
    // folder existed.
    QCOMPARE(unused_folder_name(dir.path(), QStringLiteral("Song")), QStringLiteral("Song"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Song")));
    QFile file(dir.filePath(QStringLiteral("Song_2")));  // a file in the way counts too
    QVERIFY(file.open(QIODevice::WriteOnly));
    // So does a link that leads nowhere: a folder made there would land
    // wherever the link points.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("Song_3"))));
    // Numbering starts at 2, and Song, Song_2 and Song_3 are taken by a folder, a file and a dead
    // link. QFile::exists follows links and reports a dead one as absent, so that check alone
    // would wrongly offer Song_3.
    QCOMPARE(unused_folder_name(dir.path(), QStringLiteral("Song")), QStringLiteral("Song_4"));
    // A name that is a path is made one name below the parent.
    QCOMPARE(unused_folder_name(dir.path(), QStringLiteral("../x")), QStringLiteral("_x"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHelpers)
#include "test_helpers.moc"
