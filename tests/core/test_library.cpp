// The library of songs already separated, found from the folders: songs of
// several models and subfolders, repaired and not, with drum details or
// not, an incomplete one, what is no song (stray stems, an unfinished
// separation, a repair's folder, a link that loops), the newest first, and
// `stemdesk-cli songs` listing the same.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "core/tools.h"
#include "session/song_library.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Writes each file of `names` (a tone of `seconds`) into `folder`, and
// gives them all one modification time, `minutes_ago` minutes back.
void write_song(const QString& folder, const QStringList& names, double seconds, int minutes_ago)
{
    QVERIFY(QDir().mkpath(folder));
    const QDateTime when = QDateTime::currentDateTime().addSecs(-60LL * minutes_ago);
    for (const QString& name : names) {
        const QString path = QDir(folder).filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        write_tone_wav(path, seconds, 8000, 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
}

const QStringList FOUR = {"drums.wav", "bass.wav", "other.wav", "vocals.wav"};

}  // namespace

class TestLibrary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void songs_found_from_the_folders();
    void the_command_lists_the_same();
    void cleanupTestCase();

private:
    QTemporaryDir root_;
    QString recordings_;
};

void TestLibrary::initTestCase()
{
    init_tools_for_tests();
    recordings_ = root_.filePath(QStringLiteral("recordings"));
    const QDir rec(recordings_);
    write_song(rec.filePath(QStringLiteral("Café Song/htdemucs/Café_Song")), FOUR, 4.0, 30);
    write_song(rec.filePath(QStringLiteral("Café Song/htdemucs/Café_Song")),
               {"repaired/vocals_repaired.wav", "repaired/bass_repaired.wav", "drums_kick.wav"}, 4.0, 20);
    write_song(rec.filePath(QStringLiteral("Band/Live 2024/htdemucs_6s/Opener")),
               FOUR + QStringList{"guitar.wav", "piano.wav"}, 2.5, 10);
    write_song(rec.filePath(QStringLiteral("Old/mdx/Old")), FOUR, 61.0, 600);
    // Stopped by a crash before the last stems: listed as incomplete.
    write_song(rec.filePath(QStringLiteral("Broken/htdemucs/Broken")), {"drums.wav", "bass.wav"}, 3.0, 5);
    // No songs: stems too close to the recordings folder, a folder of text,
    // an unfinished separation, and a link that loops.
    write_song(rec.filePath(QStringLiteral("Loose")), FOUR, 1.0, 1);
    write_song(rec.filePath(QStringLiteral("Notes/htdemucs/Ideas")), {}, 1.0, 1);
    QFile notes(rec.filePath(QStringLiteral("Notes/htdemucs/Ideas/lyrics.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    write_song(rec.filePath(QStringLiteral("Next/htdemucs/.stemdesk-part-a1b2c3/htdemucs/Next")), FOUR, 1.0, 1);
    QVERIFY(QFile::link(recordings_, rec.filePath(QStringLiteral("Band/loop"))));
    // A song whose folder's name holds a Latin-1 byte (not UTF-8): told,
    // not left out without a word.
    const QByteArray latin1 = QFile::encodeName(recordings_) + QByteArrayLiteral("/Caf\xe9 Live");
    const QByteArray song = latin1 + QByteArrayLiteral("/htdemucs/x");
    std::filesystem::create_directories(song.toStdString());
    write_song(rec.filePath(QStringLiteral("made/htdemucs/x")), FOUR, 1.0, 1);
    for (const QString& name : FOUR) {
        std::filesystem::rename(QFile::encodeName(rec.filePath(QStringLiteral("made/htdemucs/x/") + name)).toStdString(),
                                (song + '/' + QFile::encodeName(name)).toStdString());
    }
    QVERIFY(QDir(rec.filePath(QStringLiteral("made"))).removeRecursively());
}

void TestLibrary::songs_found_from_the_folders()
{
    QStringList unlisted;
    const QList<LibrarySong> songs = scan_library(recordings_, {}, &unlisted);
    QCOMPARE(unlisted, QStringList{QDir(recordings_).filePath(QStringLiteral("Caf\ufffd Live"))});
    QStringList seen;
    for (const LibrarySong& song : songs) {
        seen.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                        .arg(song.subfolder, song.model, song.name, song.length_s ? QString::number(*song.length_s) : "?")
                        .arg(song.repaired)
                        .arg(song.details)
                        .arg(song.complete));
        QCOMPARE(song.folder, QDir(recordings_).filePath(song.subfolder + '/' + song.model + '/' + song.name));
    }
    // Newest first.
    QCOMPARE(seen, (QStringList{"Broken|htdemucs|Broken|3|0|0|0", "Band/Live 2024|htdemucs_6s|Opener|2.5|0|0|1",
                                "Café Song|htdemucs|Café_Song|4|1|1|1", "Old|mdx|Old|61|0|0|1"}));
    QCOMPARE(songs[1].roles, (QStringList{"vocals", "drums", "bass", "melody", "guitar", "piano"}));
    QCOMPARE(songs[2].roles, (QStringList{"vocals", "drums", "bass", "melody", "kick"}));
    QCOMPARE(filter_library(songs, QStringLiteral("CAFÉ")).size(), 1);
    QCOMPARE(filter_library(songs, QStringLiteral("live")).size(), 1);
    QCOMPARE(filter_library(songs, QStringLiteral("mdx")).size(), 1);
}

void TestLibrary::the_command_lists_the_same()
{
#ifndef STEMDESK_CLI_PATH
    QSKIP("built without stemdesk-cli");
#else
    QProcess cli;
    cli.start(QStringLiteral(STEMDESK_CLI_PATH), {QStringLiteral("songs"), QStringLiteral("--json"),
                                                  QStringLiteral("--out"), recordings_});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QJsonArray expected;
    for (const LibrarySong& song : scan_library(recordings_))
        expected.append(song.to_json());
    QCOMPARE(QJsonDocument::fromJson(cli.readAllStandardOutput()).array(), expected);

    QProcess lines;
    lines.start(QStringLiteral(STEMDESK_CLI_PATH), {QStringLiteral("songs"), QStringLiteral("--out"), recordings_});
    QVERIFY(lines.waitForFinished(60000));
    QVERIFY(QString::fromUtf8(lines.readAllStandardError())
                .contains(QStringLiteral("not listed, its name is not UTF-8 text (rename it to list it): %1")
                              .arg(QDir(recordings_).filePath(QStringLiteral("Caf\ufffd Live")))));
    const QStringList out = QString::fromUtf8(lines.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(out.size(), 4);
    QCOMPARE(out[0], QDir(recordings_).filePath(QStringLiteral("Broken/htdemucs/Broken")) +
                         QStringLiteral("\thtdemucs\t0:03\tincomplete"));
    QCOMPARE(out[3], QDir(recordings_).filePath(QStringLiteral("Old/mdx/Old")) + QStringLiteral("\tmdx\t1:01"));

    QProcess bad;
    bad.start(QStringLiteral(STEMDESK_CLI_PATH), {QStringLiteral("songs"), QStringLiteral("--out"),
                                                  root_.filePath(QStringLiteral("nowhere"))});
    QVERIFY(bad.waitForFinished(60000));
    QCOMPARE(bad.exitCode(), 2);
#endif
}

// Qt cannot name the Latin-1 folder to remove it.
void TestLibrary::cleanupTestCase()
{
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(recordings_).toStdString(), ec);
    QVERIFY(!ec);
}

QTEST_GUILESS_MAIN(TestLibrary)
#include "test_library.moc"
