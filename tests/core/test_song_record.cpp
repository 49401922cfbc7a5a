// Each song's record beside its stems (stemdesk-song.json): written and
// read back whole, never written through a link put in its place, read
// leniently (a damaged file is no record, a wrong value its default), and
// what the session takes from it: where the stems start in the song.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "jobs/song_plan.h"
#include "session/song_record.h"
#include "session/stem_session.h"
#include "support/mix_stems.h"

using namespace stemdesk;

// Puts a song's record through its whole life in fresh temporary folders: written, read back,
// added to, turned into a new separation request, and picked up by a session. The writing calls
// answer with an error text that is empty on success, while reading answers with an optional, so
// the checks look at both. A slot ending in _data supplies rows of columns to the slot of the same
// name, which runs once for each row and fetches the columns by name.
class TestSongRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void written_and_read_back()
    {
        QTemporaryDir dir;
        SongRecord r;
        r.source_name = QStringLiteral("Chanson d'été — live");
        r.source_link = QStringLiteral("https://example.org/v?id=1&t=10");
        r.start_s = 10.0;
        r.length_s = 40.0;
        r.separator = QStringLiteral("Demucs");
        r.model = QStringLiteral("htdemucs_6s");
        r.options.shifts = 2;
        r.options.two_stems = QStringLiteral("vocals");
        // A whole second in UTC: the comparison depends neither on the machine's time zone nor on
        // how fractions of a second are stored.
        r.made = QDateTime(QDate(2027, 1, 3), QTime(11, 30, 0), Qt::UTC);
        r.made_by = stemdesk_made_by();
        QCOMPARE(write_song_record(dir.path(), r), QString());
        QCOMPARE(read_song_record(dir.path()), std::optional<SongRecord>(r));
        QVERIFY(stemdesk_made_by().startsWith(QStringLiteral("stemdesk ")));
    }

    void damaged_files_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("record");
        QTest::addColumn<double>("start_s");
        QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n") << false << 0.0;
        QTest::newRow("a list") << QByteArray("[1, 2]") << false << 0.0;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0.0;
        QTest::newRow("a start in words") << QByteArray(R"({"part": {"start_s": "ten"}})") << true << 0.0;
        QTest::newRow("a negative start") << QByteArray(R"({"part": {"start_s": -5}})") << true << 0.0;
        QTest::newRow("a start") << QByteArray(R"({"part": {"start_s": 12.5}})") << true << 12.5;
        // 102400 spaces and an empty object are still valid JSON, the same as the row with the
        // bare object, so only the size can make this one refused.
        QTest::newRow("too large to be ours") << QByteArray(100 * 1024, ' ') + "{}" << false << 0.0;
    }

    void damaged_files()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, record);
        QFETCH(double, start_s);
        QTemporaryDir dir;
        QFile file(song_record_path(dir.path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const std::optional<SongRecord> r = read_song_record(dir.path());
        QCOMPARE(r.has_value(), record);
        if (r)
            QCOMPARE(r->start_s, start_s);
    }

    void never_written_through_a_link()
    {
        QTemporaryDir dir;
        const QString elsewhere = dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(elsewhere);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("my notes");
        notes.close();
        const QString song = dir.filePath(QStringLiteral("song"));
        QVERIFY(QDir().mkpath(song));
        // The first argument is the target and the second the link's own name, so the record's
        // place in the song folder now leads to the notes.
        QVERIFY(QFile::link(elsewhere, song_record_path(song)));
        QVERIFY(!write_song_record(song, SongRecord{}).isEmpty());
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my notes"));
    }

    // Steps done after are noted in a record, never in a folder without one.
    void steps_after_are_noted()
    {
        QTemporaryDir dir;
        QCOMPARE(write_song_record(dir.path(), SongRecord{}), QString());
        QCOMPARE(note_in_song_record(dir.path(), QStringLiteral("repair")), QString());
        QCOMPARE(note_in_song_record(dir.path(), QStringLiteral("drum details")), QString());
        const std::optional<SongRecord> r = read_song_record(dir.path());
        QVERIFY(r);
        QCOMPARE(r->after.size(), 2);
        QCOMPARE(r->after[0].what, QStringLiteral("repair"));
        // The caller gives only the step's name; the program that did it is filled in by
        // note_in_song_record.
        QCOMPARE(r->after[1].done_by, stemdesk_made_by());
        QVERIFY(song_record_text(*r).endsWith(QStringLiteral("then repair, drum details.")));
        QTemporaryDir elsewhere;
        // A folder without a record is no failure: the answer is empty as on success, and the
        // check after it shows that no file was made.
        QCOMPARE(note_in_song_record(elsewhere.path(), QStringLiteral("repair")), QString());
        QVERIFY(!QFile::exists(song_record_path(elsewhere.path())));
    }

    void separated_again_as_it_was_made_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("file");       // the record names a local file (that exists)
        QTest::addColumn<bool>("file_gone");  // ... that is gone since
        QTest::addColumn<bool>("part");
        QTest::addColumn<bool>("repaired");
        QTest::addColumn<QString>("problem");  // empty: a request
        QTest::newRow("a link, all of it") << "https://example.org/a" << false << false << false << false << "";
        QTest::newRow("a link's part, repaired") << "https://example.org/a" << false << false << true << true << "";
        QTest::newRow("a file's part") << "" << true << false << true << false << "";
        QTest::newRow("a file gone since") << "" << true << true << false << false << "is gone";
        QTest::newRow("no source") << "" << false << false << false << false << "does not say";
    }

    void separated_again_as_it_was_made()
    {
        QFETCH(QString, link);
        QFETCH(bool, file);
        QFETCH(bool, file_gone);
        QFETCH(bool, part);
        QFETCH(bool, repaired);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        SongRecord r;
        r.source_link = link;
        if (file) {
            r.source_path = dir.filePath(QStringLiteral("Chanson d'été.wav"));
            // The path is recorded either way; leaving the file unwritten is what makes it gone.
            if (!file_gone)
                test::write_stem(dir.path(), test::StemFile{QStringLiteral("Chanson d'été.wav")});
        }
        r.part = part;
        r.start_s = part ? 10.0 : 0.0;
        // The length is set even when the whole song was separated, so the missing start and end
        // expected then show that the part flag decides, not the length.
        r.length_s = 40.0;
        r.model = QStringLiteral("htdemucs_6s");
        r.options.shifts = 2;
        if (repaired)
            r.after.append({QStringLiteral("repair"), QDateTime::currentDateTimeUtc(), stemdesk_made_by()});
        const AgainOrProblem again = request_again(r, dir.path());
        // Rows that expect a refusal end here: there is no request to look into, and only a
        // fragment of the message is compared.
        if (!problem.isEmpty()) {
            QVERIFY(!again.request);
            QVERIFY2(again.problem.text.contains(problem), qPrintable(again.problem.text));
            return;
        }
        QVERIFY2(again.request, qPrintable(again.problem.text));
        const SeparateRequest& q = *again.request;
        QCOMPARE(q.sources, QStringList{link.isEmpty() ? r.source_path : link});
        QCOMPARE(q.model, r.model);
        QCOMPARE(q.options, r.options);
        QCOMPARE(q.out_dir, dir.path());
        // Seconds with a length become milliseconds with an end: a start of 10 s gives 10000, and
        // 10 s plus 40 s gives 50000. For a whole song both stay unset.
        QCOMPARE(q.start_ms, part ? std::optional<qint64>(10000) : std::nullopt);
        QCOMPARE(q.end_ms, part ? std::optional<qint64>(50000) : std::nullopt);
        QCOMPARE(q.repair, repaired);
        QVERIFY(!q.drum_details);
    }

    // Stems opened from their folder start where the record says; another
    // folder without one starts at 0.
    void the_session_reads_where_the_stems_start()
    {
        QTemporaryDir dir;
        const QString fetched = dir.filePath(QStringLiteral("Fetched/htdemucs/Fetched"));
        const QString plain = dir.filePath(QStringLiteral("Plain/htdemucs/Plain"));
        test::write_stem(fetched, test::StemFile{QStringLiteral("vocals.wav")});
        test::write_stem(plain, test::StemFile{QStringLiteral("vocals.wav")});
        SongRecord r;
        r.start_s = 10.0;
        QCOMPARE(write_song_record(fetched, r), QString());
        StemSession session(dir.path());
        session.load_folder(fetched);
        QCOMPARE(session.stems_song_start_s(), 10.0);
        // The same session goes on to the second folder, so 0 also shows that the 10 s of the
        // first one is not carried over.
        session.load_folder(plain);
        QCOMPARE(session.stems_song_start_s(), 0.0);
        // The folder's record still says 10 s, so 25 shows that the start handed over with a
        // finished separation wins over it. The nonce is taken from the session at the moment of
        // the call, so it is the current one.
        QVERIFY(session.accept_separation({}, fetched, session.source_nonce(), 25.0));
        QCOMPARE(session.stems_song_start_s(), 25.0);
    }
};

// Makes a main with a QCoreApplication and no GUI. The moc include must follow the class, since
// Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestSongRecord)
#include "test_song_record.moc"
