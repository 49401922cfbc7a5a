// Each song's record beside its stems (stemdesk-song.json): written and
// read back whole, never written through a link put in its place, read
// leniently (a damaged file is no record, a wrong value its default), and
// what the session takes from it: where the stems start in the song.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "session/song_record.h"
#include "session/stem_session.h"
#include "support/mix_stems.h"

using namespace stemdesk;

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
        QVERIFY(QFile::link(elsewhere, song_record_path(song)));
        QVERIFY(!write_song_record(song, SongRecord{}).isEmpty());
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my notes"));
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
        session.load_folder(plain);
        QCOMPARE(session.stems_song_start_s(), 0.0);
        QVERIFY(session.accept_separation({}, fetched, session.source_nonce(), 25.0));
        QCOMPARE(session.stems_song_start_s(), 25.0);
    }
};

QTEST_GUILESS_MAIN(TestSongRecord)
#include "test_song_record.moc"
