// The song rules the window and the command line share: what part of a
// song a separation keeps (and why not), which typed text is a link, what
// a song is called, and where ~/recordings is when HOME is not set.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include "core/places.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "support/scoped_env.h"

using namespace stemdesk;

namespace {

// Checks the rules with literal inputs and expected texts, without audio, network or a window: the
// paths and links here are only text. local_song and fetched_part build the sources that
// kept_part_data pairs with typed ranges; each row then goes through both kept_part and
// kept_part_text, so the cut that is made and the sentence shown for it are held together. The
// link and name checks work on strings alone, while the last check changes HOME and compares with
// the account's own entry.
SongSource local_song(double seconds)
{
    SongSource source;
    source.path = QStringLiteral("/music/Song.flac");
    source.name = QStringLiteral("Song");
    source.shown_name = QStringLiteral("Song.flac");
    source.duration_s = seconds;
    return source;
}

// seconds is the length of the fetched file and from_s where that file begins in the song: 60 and
// 30 stand for 1:00 to 1:30. kept_part answers in the file's seconds, so it has to take the offset
// off the typed times.
SongSource fetched_part(double from_s, double seconds)
{
    SongSource source = local_song(seconds);
    source.shown_name = QStringLiteral("Song Title");
    source.link = QStringLiteral("https://example.com/watch?v=1");
    source.offset_s = from_s;
    source.partial = true;
    return source;
}

}  // namespace

// Lets the two types serve as test columns, which are looked up by metatype. The macro must stand
// at global scope, outside any namespace, and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(stemdesk::RangeChoice)
Q_DECLARE_METATYPE(stemdesk::SongSource)

class TestSongRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kept_part_data();
    void kept_part();
    void links_data();
    void links();
    void song_names();
    void recordings_without_home();
};

void TestSongRules::kept_part_data()
{
    QTest::addColumn<RangeChoice>("range");
    QTest::addColumn<SongSource>("source");
    QTest::addColumn<QString>("kept");     // "start-end" in the file's seconds, "whole", or the problem
    QTest::addColumn<QString>("shown");    // what the window says of it

    const auto range = [](bool use, const char* start, const char* end) {
        return RangeChoice{use, parse_time_to_ms(QString::fromUtf8(start)), parse_time_to_ms(QString::fromUtf8(end))};
    };
    QTest::newRow("the default on a long file") << range(true, "0:00", "0:10") << local_song(252.0) << "0-10"
                                                << "keeping 0:00\u20130:10 of 4:12";
    QTest::newRow("a part set after the load") << range(true, "0:15", "0:25") << local_song(60.0) << "15-25"
                                               << "keeping 0:15\u20130:25 of 1:00";
    // The cut keeps 12.25 s exactly; only the shown text is shortened to one decimal.
    QTest::newRow("fractions are kept as typed") << range(true, "10.5", "0:12.25") << local_song(60.0) << "10.5-12.25"
                                                 << "keeping 0:10.5\u20130:12.2 of 1:00";
    QTest::newRow("off keeps all") << range(false, "0:15", "0:25") << local_song(60.0) << "whole"
                                   << "keeping all of 1:00";
    QTest::newRow("the whole file is no cut") << range(true, "0", "1:00") << local_song(60.0) << "whole"
                                              << "keeping all of 1:00";
    QTest::newRow("an end beyond the song is cut to it") << range(true, "0:50", "2:00") << local_song(60.0)
                                                         << "50-60" << "keeping 0:50\u20131:00 of 1:00";
    QTest::newRow("a start beyond the song")
        << range(true, "5:00", "5:10") << local_song(252.0)
        << "The range starts at 5:00, after the end of Song.flac (4:12)."
        << "the range cannot be used: The range starts at 5:00, after the end of Song.flac (4:12).";
    QTest::newRow("inverted") << range(true, "0:15", "0:05") << local_song(60.0)
                              << "End must be > Start: the range reads 0:15\u20130:05."
                              << "the range cannot be used: End must be > Start: the range reads 0:15\u20130:05.";
    // Both spellings mean 15 s; equal times are refused just as inverted ones are.
    QTest::newRow("empty") << range(true, "0:15", "15") << local_song(60.0)
                           << "End must be > Start: the range reads 0:15\u20130:15."
                           << "the range cannot be used: End must be > Start: the range reads 0:15\u20130:15.";
    QTest::newRow("a time missing") << range(true, "0:15", "") << local_song(60.0)
                                    << "Need Start/End times or uncheck range."
                                    << "the range cannot be used: Need Start/End times or uncheck range.";
    QTest::newRow("not a time") << range(true, "abc", "0:10") << local_song(60.0)
                                << "Need Start/End times or uncheck range."
                                << "the range cannot be used: Need Start/End times or uncheck range.";
    // 60 to 90 s less the offset of 60 gives 0 to 30, all of the fetched file, hence whole; the
    // shown times stay the song's.
    QTest::newRow("a link's fetched part, as fetched") << range(true, "1:00", "1:30") << fetched_part(60.0, 30.0)
                                                       << "whole" << "keeping 1:00\u20131:30 (the part fetched)";
    // 65 and 70 s less the offset of 60 give 5 and 10 in the file.
    QTest::newRow("a part of a link's fetched part, in the song's time")
        << range(true, "1:05", "1:10") << fetched_part(60.0, 30.0) << "5-10"
        << "keeping 1:05\u20131:10 (the part fetched)";
    QTest::newRow("outside a link's fetched part")
        << range(true, "2:00", "2:10") << fetched_part(60.0, 30.0)
        << "Only 1:00\u20131:30 of Song Title was fetched. Fetch it again to keep 2:00\u20132:10."
        << "the range cannot be used: Only 1:00\u20131:30 of Song Title was fetched. Fetch it again to keep "
           "2:00\u20132:10.";
    // A default source has no known length, so the end is not cut to one and the shown text leaves
    // out the total.
    QTest::newRow("an unknown length keeps what is asked") << range(true, "0:05", "0:07") << SongSource{}
                                                           << "5-7" << "keeping 0:05\u20130:07";
}

void TestSongRules::kept_part()
{
    QFETCH(RangeChoice, range);
    QFETCH(SongSource, source);
    QFETCH(QString, kept);
    QFETCH(QString, shown);
    const KeptPartOrProblem got = stemdesk::kept_part(range, source);
    if (got.part) {
        QVERIFY2(got.problem.isEmpty(), qPrintable(got.problem));
        // The default number format drops trailing zeros, so 5.0 reads as 5 and 10.5 stays 10.5,
        // matching the column.
        const QString text = got.part->whole ? QStringLiteral("whole")
                                             : QStringLiteral("%1-%2").arg(got.part->start_s).arg(got.part->end_s);
        QCOMPARE(text, kept);
    } else {
        QCOMPARE(got.problem, kept);
    }
    QCOMPARE(kept_part_text(range, source), shown);
}

void TestSongRules::links_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("link");  // empty: refused

    QTest::newRow("https") << " https://example.com/a?b=1 " << "https://example.com/a?b=1";
    // The scheme is recognised whatever its case, and the link comes back as typed.
    QTest::newRow("http in capitals") << "HTTP://127.0.0.1:8000/song.m4a" << "HTTP://127.0.0.1:8000/song.m4a";
    QTest::newRow("an address without its scheme") << "www.youtube.com/watch?v=abc"
                                                   << "https://www.youtube.com/watch?v=abc";
    QTest::newRow("a file URL") << "file:///etc/passwd" << "";
    QTest::newRow("an option") << "-rf" << "";
    // The dot could pass for a host name, but this text gets no scheme put before it as the
    // address above does.
    QTest::newRow("an option that looks like a host") << "--exec=x.y" << "";
    QTest::newRow("a search") << "ytsearch:some song" << "";
    QTest::newRow("a local path") << "/home/me/song.mp3" << "";
    QTest::newRow("no host") << "https:///x" << "";
    // Each line alone would pass; the line break inside is what refuses it.
    QTest::newRow("two lines") << "https://a.example/x\nhttps://b.example/y" << "";
}

void TestSongRules::links()
{
    QFETCH(QString, typed);
    QFETCH(QString, link);
    QCOMPARE(web_link(typed).value_or(QString()), link);
}

void TestSongRules::song_names()
{
    QCOMPARE(song_name_from_file(QStringLiteral("/m/Our Song (Live).flac")), QStringLiteral("Our Song (Live)"));
    QCOMPARE(song_name_from_link(QStringLiteral("  A Title "), QStringLiteral("https://x.example/v")),
             QStringLiteral("A Title"));
    // Without a title the last piece of the path is used, percent-decoded and without its suffix;
    // with no such piece, as in the next check, the host.
    QCOMPARE(song_name_from_link(QString(), QStringLiteral("http://127.0.0.1:8000/m%C3%BCsic/T%C3%A4nze.m4a")),
             QStringLiteral("T\u00e4nze"));
    QCOMPARE(song_name_from_link(QString(), QStringLiteral("https://x.example/")), QStringLiteral("x.example"));
    // The slash in the subfolder is kept and makes nested folders, while in the song's name the
    // spaces, the colon and the slash each become an underscore, so the name stays one folder.
    const SongFolders folders = song_folders(QStringLiteral("/r"), QStringLiteral("Band/Live"),
                                             QStringLiteral("htdemucs"), QStringLiteral("Our Song: Take/2"));
    QCOMPARE(folders.out_dir, QStringLiteral("/r/Band/Live"));
    QCOMPARE(folders.stems_dir, QStringLiteral("/r/Band/Live/htdemucs/Our_Song__Take_2"));
}

void TestSongRules::recordings_without_home()
{
    // Without HOME, the account's home from the password database; never
    // the root of the file system.
    test::ScopedEnv env;
    env.unset("HOME");
    const passwd* entry = ::getpwuid(::getuid());
    QVERIFY(entry && entry->pw_dir);
    // pw_dir holds bytes in the file system's encoding, so it is decoded before being compared
    // with a QString.
    QCOMPARE(home_dir(), QFile::decodeName(entry->pw_dir));
    // HOME set but empty has to count as not set.
    env.set("HOME", QString());
    QCOMPARE(home_dir(), QFile::decodeName(entry->pw_dir));
}

QTEST_GUILESS_MAIN(TestSongRules)
#include "test_song_rules.moc"
