// Text, names and numbers from other programs and pages, at their worst:
// control characters and invalid UTF-16 made printable, endless lines cut,
// progress lines with absurd numbers, typed subfolders with line breaks
// and subfolders that lead elsewhere through a link.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "core/child_process.h"
#include "core/line_splitter.h"
#include "core/outside_text.h"
#include "jobs/separation_worker.h"
#include "separator/demucs_progress.h"
#include "jobs/download_worker.h"
#include "session/song_rules.h"

using namespace stemdesk;

// Test columns are stored through Qt's metatype system, so the two optional types are declared to
// it before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestOutsideInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with the slot of the same name plus `_data`: the data slot fills the
    // table first, then the test runs once for each row, so a failure names its row.
    void printable_data();
    void printable();
    void endless_line_is_cut_data();
    void endless_line_is_cut();
    void endless_output_of_a_child();
    void separator_progress_data();
    void separator_progress();
    void downloader_progress_data();
    void downloader_progress();
    void typed_subfolder_data();
    void typed_subfolder();
    void folder_below_root_data();
    void folder_below_root();
};

// Each row gives one input and what three functions make of it. They differ at line breaks: "a
// b\nc" keeps its break in printable_text, becomes "a b?c" in one_line_text and "a b c" in
// title_text.
void TestOutsideInput::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("one_line");  // one_line_text
    QTest::addColumn<QString>("title");     // title_text
    // This character lies outside the 16-bit range, so the string holds two UTF-16 units, high
    // half at index 0 and low half at index 1. The swapped row below takes them apart.
    const QString guitar = QStringLiteral("\U0001F3B8");
    QTest::newRow("a title over two lines") << "Live\n[1/1] Stems in /x" << "Live\n[1/1] Stems in /x"
                                            << "Live?[1/1] Stems in /x" << "Live [1/1] Stems in /x";
    QTest::newRow("right-to-left override") << QStringLiteral("song\u202Egnp.exe") << "song?gnp.exe" << "song?gnp.exe"
                                            << "song?gnp.exe";
    // Direction marks become '?' in all three results. The separators U+2028 and U+2029 count as
    // line breaks only for the title, which gets blanks there.
    QTest::newRow("isolates, marks, line and paragraph separators")
        << QStringLiteral("a\u2066b\u2069c\u200Fd\u061Ce\u2028f\u2029g") << "a?b?c?d?e?f?g"
        << "a?b?c?d?e?f?g" << "a?b?c?d?e f g";
    QTest::newRow("plain text and line breaks kept") << "a b\nc" << "a b\nc" << "a b?c" << "a b c";
    // Only the control characters themselves are replaced. The rest of the sequence stays as
    // ordinary text, which is why "]0;pwn" is still expected.
    QTest::newRow("escape and bell") << "\x1b]0;pwn\x07 x" << "?]0;pwn? x" << "?]0;pwn? x" << "?]0;pwn? x";
    QTest::newRow("screen clear") << "\x1b[2J" << "?[2J" << "?[2J" << "?[2J";
    // The NUL must not end the text: it comes out as a sixth character, '?'. In the title, tab and
    // carriage return turn into blanks but NUL does not.
    QTest::newRow("tab, carriage return, NUL") << QStringLiteral("a\tb\rc") + QChar(0) << "a?b?c?" << "a?b?c?"
                                               << "a b c?";
    // U+0085 is the next-line control, so the title has a blank for it between the two question
    // marks for DEL and U+009B.
    QTest::newRow("DEL and C1 controls") << QStringLiteral("a\u007f\u0085\u009b") << "a???" << "a???" << "a? ?";
    QTest::newRow("surrogate pair kept") << guitar << guitar << guitar << guitar;
    // Half a pair becomes U+FFFD rather than '?', the mark used for control characters.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + QStringLiteral("x") << QStringLiteral("\ufffdx")
                                         << QStringLiteral("\ufffdx") << QStringLiteral("\ufffdx");
    QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xDC00) << QStringLiteral("x\ufffd")
                                        << QStringLiteral("x\ufffd") << QStringLiteral("x\ufffd");
    // Low half before high half is not a pair, so each unit is replaced by itself and two marks
    // are expected, not one.
    QTest::newRow("pair halves swapped") << QString(guitar.at(1)) + guitar.at(0) << QStringLiteral("\ufffd\ufffd")
                                         << QStringLiteral("\ufffd\ufffd") << QStringLiteral("\ufffd\ufffd");
}

void TestOutsideInput::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, one_line);
    QFETCH(QString, title);
    QCOMPARE(printable_text(text), shown);
    // Checked apart from the comparison, so that a malformed expected value in the table cannot
    // let malformed output pass.
    QVERIFY(printable_text(text).isValidUtf16());
    QCOMPARE(one_line_text(text), one_line);
    QCOMPARE(title_text(text), title);
}

void TestOutsideInput::endless_line_is_cut_data()
{
    QTest::addColumn<QByteArray>("head");  // before the long run
    QTest::addColumn<char>("fill");
    QTest::addColumn<QString>("kept");     // what the cut line ends with before the mark
    const qsizetype max = LineSplitter::MAX_LINE_CHARS;
    QTest::newRow("ASCII") << QByteArray() << 'x' << QString(8, QLatin1Char('x'));
    // A four-byte character whose first half would be the last one kept is
    // dropped whole.
    QTest::newRow("surrogate pair at the cut")
        << QByteArray(max - 1, 'a') + QByteArray("\xf0\x9f\x8e\xb8") << 'y' << QString(8, QLatin1Char('a'));
}

// A line without end is cut at the limit and marked; what follows its
// end is a line of its own again.
void TestOutsideInput::endless_line_is_cut()
{
    QFETCH(QByteArray, head);
    QFETCH(char, fill);
    QFETCH(QString, kept);
    // One splitter takes all the blocks, because the cut has to hold for a line that grows over
    // many feeds.
    LineSplitter splitter;
    QStringList lines = splitter.feed(head);
    const QByteArray block(1 << 16, fill);
    for (int i = 0; i < 64; ++i)  // 4 MB
        lines += splitter.feed(block);
    // The carriage return and line feed must count as one line end. Taken as two, they would add
    // an empty line and break the count of 2 below.
    lines += splitter.feed("\r\nnext\n");
    lines += splitter.finish();
    QCOMPARE(lines.size(), 2);
    const QString& cut = lines[0];
    QVERIFY(cut.endsWith(LineSplitter::LINE_CUT_MARK));
    // The mark comes on top of the limit, so it is taken off before the length is measured.
    const QString text = cut.chopped(LineSplitter::LINE_CUT_MARK.size());
    QVERIFY(text.size() <= LineSplitter::MAX_LINE_CHARS);
    // One character less is allowed for the surrogate row: max - 1 letters plus a character of two
    // UTF-16 units make max + 1, so that character goes and max - 1 remain. The 'y' run after it
    // must not fill the free place, as the check on `kept` shows.
    QVERIFY(text.size() >= LineSplitter::MAX_LINE_CHARS - 1);
    QVERIFY(text.endsWith(kept));
    QVERIFY(text.isValidUtf16());
    QCOMPARE(lines[1], QStringLiteral("next"));
}

// A separator that writes megabytes without a line end hands over one
// cut line, not the whole of it.
void TestOutsideInput::endless_output_of_a_child()
{
    QStringList lines;
    // The script writes 48 × 65,536 = 3,145,728 characters before its first line end. A single \n
    // here ends a line of Python source, while the doubled backslash leaves the escape for Python
    // to turn into a line end in the output. The test needs python3 to be found by name.
    const ChildCommand command{QStringLiteral("python3"),
                               {QStringLiteral("-c"),
                                QStringLiteral("import sys\n"
                                               "for _ in range(48): sys.stdout.write('z' * 65536)\n"
                                               "sys.stdout.write('\\ndone\\n')")},
                               false,
                               {},
                               {}};
    // The lines are counted right after this call, so the test also relies on each line being
    // delivered before it returns.
    const ChildExit exit = run_child_process(command, [&](const QString& line) { lines.append(line); }, nullptr, {});
    QCOMPARE(exit.status, ChildExit::Status::Exited);
    QCOMPARE(lines.size(), 2);
    // The output is plain ASCII, one unit per character, so no pair can straddle the cut and the
    // length is exact, without the tolerance of one used above.
    QCOMPARE(lines[0].size(), LineSplitter::MAX_LINE_CHARS + LineSplitter::LINE_CUT_MARK.size());
    QCOMPARE(lines[1], QStringLiteral("done"));
}

void TestOutsideInput::separator_progress_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<int>>("percent");
    QTest::addColumn<std::optional<qint64>>("left_s");
    // Qt Test checks each value against its column's type, so the absent values are typed
    // optionals.
    const std::optional<int> no_bar;
    const std::optional<qint64> no_time;
    // The time left is the one after '<' (00:03, so 3 s), not the elapsed 00:02 before it.
    QTest::newRow("bar with minutes left") << " 45%|#####     | 4.5/10.0 [00:02<00:03,  1.50seconds/s]"
                                           << std::optional<int>(45) << std::optional<qint64>(3);
    // 1:02:03 is 1 × 3600 + 2 × 60 + 3 = 3723 seconds.
    QTest::newRow("bar with hours left") << "  7%|#  | 1/10 [00:02<1:02:03, 1.5seconds/s]" << std::optional<int>(7)
                                         << std::optional<qint64>(3723);
    // 596,524 hours in seconds is past the range of a 32-bit int.
    QTest::newRow("hours past 32 bits") << "  1%|| 1/99 [00:01<596524:00:00, 0.00seconds/s]"
                                        << std::optional<int>(1) << std::optional<qint64>(qint64(596524) * 3600);
    // Twenty nines do not fit a qint64. Only the time is given up; the percentage of the same line
    // still counts.
    QTest::newRow("hours past 64 bits") << "  1%|| 1/99 [00:01<99999999999999999999:00:00, 0s/s]"
                                        << std::optional<int>(1) << no_time;
    QTest::newRow("bar before the time is known") << "  0%|          | 0/10 [00:00<?, ?seconds/s]"
                                                  << std::optional<int>(0) << no_time;
    QTest::newRow("percent past 100") << "999%|x|" << std::optional<int>(100) << no_time;
    QTest::newRow("no bar") << "Separating track x.wav" << no_bar << no_time;
    // A number too long to read means no bar at all, unlike 999 above, which is read and held to
    // 100.
    QTest::newRow("digits without end") << QString(5000, QLatin1Char('9')) + QStringLiteral("%|") << no_bar << no_time;
}

void TestOutsideInput::separator_progress()
{
    QFETCH(QString, line);
    QFETCH(std::optional<int>, percent);
    QFETCH(std::optional<qint64>, left_s);
    const auto got = parse_separator_progress(line);
    // Once both sides agree on whether there is a bar, the early return covers the rows without
    // one, and both optionals can be dereferenced after it.
    QCOMPARE(got.has_value(), percent.has_value());
    if (!got)
        return;
    QCOMPARE(got->percent, *percent);
    QCOMPARE(got->remaining_s, left_s);
}

void TestOutsideInput::downloader_progress_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<int>>("percent");
    const std::optional<int> none;
    QTest::newRow("half") << "stemdesk-progress downloading 512 1024 NA" << std::optional<int>(50);
    // The last field is the estimated total, used when the exact one is NA: 256 of 1024 is 25 %.
    QTest::newRow("estimate only") << "stemdesk-progress downloading 256 NA 1024" << std::optional<int>(25);
    // 5000 of 1024 would be 488 %. A running download stays between 1 and 99, and the finished row
    // below gives 99 too, not 100.
    QTest::newRow("more than the total") << "stemdesk-progress downloading 5000 1024 NA" << std::optional<int>(99);
    QTest::newRow("negative count") << "stemdesk-progress downloading -5000 1024 NA" << std::optional<int>(1);
    // 1e999 overflows a double. As the count it leaves no report, while as the total in the next
    // row it still gives the lowest value, 1.
    QTest::newRow("count past double") << "stemdesk-progress downloading 1e999 1024 NA" << none;
    QTest::newRow("total past double") << "stemdesk-progress downloading 5 1e999 NA" << std::optional<int>(1);
    QTest::newRow("count of letters") << "stemdesk-progress downloading lots NA NA" << std::optional<int>(1);
    QTest::newRow("finished") << "stemdesk-progress finished NA NA NA" << std::optional<int>(99);
    QTest::newRow("unknown status") << "stemdesk-progress error 1 2 3" << none;
    QTest::newRow("mark alone") << "stemdesk-progress" << none;
}

void TestOutsideInput::downloader_progress()
{
    QFETCH(QString, line);
    QFETCH(std::optional<int>, percent);
    const auto report = download_progress(progress_record(line));
    QCOMPARE(report.has_value(), percent.has_value());
    if (report)
        QCOMPARE(report->percent, *percent);
}

void TestOutsideInput::typed_subfolder_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("says");  // part of the refusal; empty: not looked at
    QTest::newRow("nested") << "Band/Song" << true << "";
    QTest::newRow("accents and blanks") << "Café del Mar/Live 1" << true << "";
    QTest::newRow("line break") << "Song\nx" << false << "";
    QTest::newRow("tab") << "Song\tx" << false << "";
    QTest::newRow("escape") << "Song\x1b[2J" << false << "";
    QTest::newRow("lone surrogate") << QStringLiteral("Song") + QChar(0xD800) << false << "";
    // Refused for the ".." itself, although this path would end up below the starting folder.
    QTest::newRow("parent") << "a/../b" << false << "";
    // One name of a folder path is at most 255 bytes, however long the path.
    QTest::newRow("a name of 255 bytes") << QString(255, QLatin1Char('a')) << true << "";
    QTest::newRow("a name of 300 characters") << QString(300, QLatin1Char('a')) << false
                                              << "at most 255 bytes long (an accented letter counts as two), and "
                                                 "this one is 300 bytes long.";
    // In UTF-8 this letter takes two bytes, so 128 of them make 256, one over the limit, though
    // the name has far fewer than 255 characters.
    QTest::newRow("128 accented letters") << QString(128, QChar(0xE9)) << false << "this one is 256 bytes long.";
    QTest::newRow("a long name below a short one") << QStringLiteral("Band/") + QString(256, QLatin1Char('b'))
                                                   << false << "one in it is 256 bytes long.";
    // The whole path is 10 × 200 + 9 = 2009 bytes and still usable, since the limit holds for each
    // name alone.
    QTest::newRow("many names of 200 bytes") << QStringList(10, QString(200, QLatin1Char('c'))).join(QLatin1Char('/'))
                                             << true << "";
}

void TestOutsideInput::typed_subfolder()
{
    QFETCH(QString, subfolder);
    QFETCH(bool, usable);
    QFETCH(QString, says);
    const QString problem = output_subfolder_problem(subfolder);
    QCOMPARE(problem.isEmpty(), usable);
    // An empty `says` is contained in any string, so rows without an expected wording pass here.
    QVERIFY2(problem.contains(says), qPrintable(problem));
}

// The names refer to the tree that folder_below_root() builds, so a change to one needs the other.
void TestOutsideInput::folder_below_root_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("problem");  // part of the text; empty when usable
    QTest::newRow("new") << "New/Song" << "";
    QTest::newRow("existing folders") << "Band/Song" << "";
    QTest::newRow("link to a folder inside") << "Alias/Song" << "";
    QTest::newRow("link to a folder outside") << "Away" << "is a link to a folder outside";
    QTest::newRow("link to a folder outside, deeper") << "Away/Song/htdemucs" << "is a link to a folder outside";
    QTest::newRow("link further down") << "Band/Away/x" << "is a link to a folder outside";
    QTest::newRow("link that leads nowhere") << "Gone/x" << "is a link that leads nowhere";
    QTest::newRow("a file in the way") << "File/x" << "is a file, not a folder";
}

// The window checks a typed subfolder against the disk before the
// separator writes there: a link out of the recordings folder is refused.
void TestOutsideInput::folder_below_root()
{
    QFETCH(QString, relative);
    QFETCH(QString, problem);
    QTemporaryDir place;
    const QString outside = place.filePath(QStringLiteral("outside"));
    // The root itself reached through a link, as a recordings folder on
    // another disk often is.
    const QString real_root = place.filePath(QStringLiteral("real root"));
    // The links below point into the real root. A check comparing their targets with this path as
    // written would take Alias for a folder outside.
    const QString root = place.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(outside) && QDir().mkpath(real_root + QStringLiteral("/Band/Song")));
    QVERIFY(QFile::link(real_root, root));
    QVERIFY(QFile::link(real_root + QStringLiteral("/Band"), real_root + QStringLiteral("/Alias")));
    QVERIFY(QFile::link(outside, real_root + QStringLiteral("/Away")));
    QVERIFY(QFile::link(outside, real_root + QStringLiteral("/Band/Away")));
    // Nothing creates "gone", so this link dangles.
    QVERIFY(QFile::link(place.filePath(QStringLiteral("gone")), real_root + QStringLiteral("/Gone")));
    QFile file(real_root + QStringLiteral("/File"));
    // Opening for writing is what creates the file on disk.
    QVERIFY(file.open(QIODevice::WriteOnly));

    const QString got = folder_below_problem(root, relative);
    if (problem.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOutsideInput)
#include "test_outside_input.moc"
