// The session model without a window: which separation results it keeps,
// how stems merge, what a repair reads, and the host's fallback stem.

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "session/stem_session.h"
#include "support/stem_files.h"

using namespace stemdesk;

using Step = std::function<void(StemSession&, const QString& folder)>;
Q_DECLARE_METATYPE(Step)

class TestSessionModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void steps_data();
    void steps();
};

// Each row runs its steps on a fresh session whose stems folder holds
// vocals.wav, drums.wav, bass.wav, other.wav and a repair's results, then
// compares the stem map, the repair's inputs and the host's fallback.
void TestSessionModel::steps_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("stems"); // "key=file" of the stem map, in its order
    QTest::addColumn<QStringList>("repair_reads"); // "key=file" of the repair's inputs, sorted
    QTest::addColumn<QString>("fallback"); // the host's stem when nothing is selected

    const auto at = [](const QString& folder, const char* name) { return QDir(folder).filePath(QLatin1String(name)); };
    const Step separated = [at](StemSession& s, const QString& f) {
        QVERIFY(s.accept_separation({{"drums", at(f, "drums.wav")}, {"bass", at(f, "bass.wav")},
                                        {"other", at(f, "other.wav")}, {"vocals", at(f, "vocals.wav")}},
            s.source_nonce()));
    };
    const Step stale = [at](StemSession& s, const QString& f) {
        const int started = s.source_nonce();
        s.set_source(at(f, "vocals.wav"), QStringLiteral("another song"));
        QVERIFY(!s.accept_separation({{"drums", at(f, "drums.wav")}}, started));
    };
    const Step repaired = [at](StemSession& s, const QString& f) {
        s.merge_repair_result({{"vocals", at(f, "repaired/vocals_repaired.wav")},
            {"bass", at(f, "repaired/bass_repaired.wav")}, {"drums", at(f, "drums.wav")}});
    };
    const Step folder_loaded = [](StemSession& s, const QString& f) { s.load_folder(f); };
    const Step fetch = [](StemSession& s, const QString&) { s.begin_fetch(); };
    const Step vocals_gone = [at](StemSession&, const QString& f) { QFile::remove(at(f, "vocals.wav")); };

    QTest::newRow("a separation") << QList<Step>{separated}
                                  << QStringList{"drums=drums.wav", "bass=bass.wav", "other=other.wav",
                                         "vocals=vocals.wav"}
                                  << QStringList{"bass=bass.wav", "drums=drums.wav", "other=other.wav",
                                         "vocals=vocals.wav"}
                                  << "vocals.wav";
    QTest::newRow("a stale result is dropped") << QList<Step>{stale} << QStringList{} << QStringList{} << "";
    QTest::newRow("repaired files replace their stems, the repair reads the originals")
        << QList<Step>{separated, repaired}
        << QStringList{"drums=drums.wav", "bass=bass_repaired.wav", "other=other.wav", "vocals=vocals_repaired.wav"}
        << QStringList{"bass=bass.wav", "drums=drums.wav", "other=other.wav", "vocals=vocals.wav"}
        << "vocals_repaired.wav";
    QTest::newRow("a folder merges over a repair: its own files win, other stands in for melody")
        << QList<Step>{separated, repaired, folder_loaded}
        << QStringList{"drums=drums.wav", "bass=bass.wav", "other=other.wav", "vocals=vocals.wav", "melody=other.wav"}
        << QStringList{"bass=bass.wav", "drums=drums.wav", "melody=other.wav", "other=other.wav", "vocals=vocals.wav"}
        << "vocals.wav";
    QTest::newRow("a fetch empties the map") << QList<Step>{separated, fetch} << QStringList{} << QStringList{} << "";
    QTest::newRow("the fallback skips a stem whose file is gone")
        << QList<Step>{separated, vocals_gone}
        << QStringList{"drums=drums.wav", "bass=bass.wav", "other=other.wav", "vocals=vocals.wav"}
        << QStringList{"bass=bass.wav", "drums=drums.wav", "other=other.wav", "vocals=vocals.wav"} << "drums.wav";
}

void TestSessionModel::steps()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, stems);
    QFETCH(QStringList, repair_reads);
    QFETCH(QString, fallback);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Song/htdemucs/Song"));
    for (const char* name : {"vocals.wav", "drums.wav", "bass.wav", "other.wav", "repaired/vocals_repaired.wav",
             "repaired/bass_repaired.wav"}) {
        const QString rel = QString::fromLatin1(name);
        QVERIFY(!test::write_file(QFileInfo(QDir(folder).filePath(rel)).path(), QFileInfo(rel).fileName()).isEmpty());
    }
    StemSession session(dir.filePath(QStringLiteral("recordings")));
    QSignalSpy changed(&session, &StemSession::stems_changed);
    for (const Step& step : steps)
        step(session, folder);

    const auto described = [](const StemMap& map) {
        QStringList out;
        for (const auto& [key, path] : map)
            out.append(key + u'=' + QFileInfo(path).fileName());
        return out;
    };
    QCOMPARE(described(session.stems()), stems);
    QStringList reads = described(session.repair_inputs());
    reads.sort();
    QCOMPARE(reads, repair_reads);
    QCOMPARE(QFileInfo(session.first_existing_stem().value_or(QString())).fileName(), fallback);
    if (!stems.isEmpty())
        QVERIFY(changed.count() > 0); // every change of the map is told
}

QTEST_GUILESS_MAIN(TestSessionModel)
#include "test_session_model.moc"
