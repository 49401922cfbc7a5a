// Which rows the mixer shows for a stem map, in which order, and which of
// them get an A/B switch between the original and its repaired version.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "mixer/mixer_tracks.h"
#include "support/stem_files.h"

using namespace stemdesk;

namespace {

using Entries = QList<std::pair<QString, QString>>;  // key, path below the folder

// A row as "Name: original | repaired" with paths below the folder.
QStringList describe(const QList<MixerTrack>& rows, const QString& folder)
{
    // Paths are compared relative to the test's folder, because a temporary folder has a different
    // name on each run: <folder>/take/vocals.flac becomes "take/vocals.flac".
    const QDir dir(folder);
    QStringList out;
    for (const MixerTrack& t : rows) {
        QString text = t.name + QStringLiteral(": ") + dir.relativeFilePath(t.original_path);
        // The second half appears only for a row with a repaired file, so an expected text without
        // " | " also asserts that the row has no A/B switch.
        if (t.has_repaired())
            text += QStringLiteral(" | ") + dir.relativeFilePath(t.repaired_path);
        out.append(text);
    }
    return out;
}

const QStringList SEPARATION = {QStringLiteral("drums.wav"), QStringLiteral("bass.wav"), QStringLiteral("other.wav"),
                                QStringLiteral("vocals.wav")};
// There is no repaired drums file, so Drums stays without a switch wherever this list is used. The
// melody file belongs to other.wav, not to an original named melody.
const QStringList REPAIRED = {QStringLiteral("repaired/vocals_repaired.wav"),
                              QStringLiteral("repaired/bass_repaired.wav"),
                              QStringLiteral("repaired/melody_repaired.wav")};

}  // namespace

// Qt Test pairs the two slots by name: the one ending in _data fills the table, then the other
// runs once for each row. Renaming one without the other breaks the pairing.
class TestMixerTracks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_from_stem_map_data();
    void rows_from_stem_map();
};

// A name in "files" that is missing from "map" exists on disk only, so a row that shows it proves
// that the folder was searched.
void TestMixerTracks::rows_from_stem_map_data()
{
    QTest::addColumn<QStringList>("files");  // made below the folder
    QTest::addColumn<Entries>("map");
    QTest::addColumn<QStringList>("rows");
    const auto k = [](const char* key, const char* path) {
        return std::pair{QString::fromUtf8(key), QString::fromUtf8(path)};
    };

    // The map is given with drums first and vocals last, yet Vocals is expected on top.
    QTest::newRow("separation, in row order")
        << SEPARATION << Entries{k("drums", "drums.wav"), k("bass", "bass.wav"), k("other", "other.wav"), k("vocals", "vocals.wav")}
        << QStringList{"Vocals: vocals.wav", "Drums: drums.wav", "Bass: bass.wav", "Other: other.wav"};
    // One file under two keys gives a single row, named Melody. bass.wav is on disk but not in the
    // map, and gets no row.
    QTest::newRow("other.wav under melody and other: one row")
        << SEPARATION
        << Entries{k("drums", "drums.wav"), k("other", "other.wav"), k("vocals", "vocals.wav"), k("melody", "other.wav")}
        << QStringList{"Vocals: vocals.wav", "Drums: drums.wav", "Melody: other.wav"};
    // The originals have to be found from the repaired paths: repaired/vocals_repaired.wav leads
    // back to vocals.wav, and the melody leads to other.wav. The entry for other then gets no row
    // of its own.
    QTest::newRow("after the repair: repaired files in the map")
        << SEPARATION + REPAIRED
        << Entries{k("drums", "drums.wav"), k("other", "other.wav"), k("vocals", "repaired/vocals_repaired.wav"),
                   k("bass", "repaired/bass_repaired.wav"), k("melody", "repaired/melody_repaired.wav")}
        << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav"};
    // The opposite direction: the map knows only originals, and the same four rows are expected.
    QTest::newRow("originals in the map, repaired folder beside")
        << SEPARATION + REPAIRED
        << Entries{k("vocals", "vocals.wav"), k("drums", "drums.wav"), k("bass", "bass.wav"), k("melody", "other.wav")}
        << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav"};
    // The pair matches although the extensions differ and there is no "repaired" folder.
    QTest::newRow("repaired file beside the original, FLAC original")
        << QStringList{"take/vocals.flac", "take/vocals_repaired.wav"} << Entries{k("vocals", "take/vocals.flac")}
        << QStringList{"Vocals: take/vocals.flac | take/vocals_repaired.wav"};
    // Nothing in the name v.wav points to vocals, so only the key vocals_repaired can link the
    // two.
    QTest::newRow("repaired file under its own key")
        << QStringList{"vocals.wav", "elsewhere/v.wav"}
        << Entries{k("vocals", "vocals.wav"), k("vocals_repaired", "elsewhere/v.wav")}
        << QStringList{"Vocals: vocals.wav | elsewhere/v.wav"};
    // The repaired file takes the original's place in the row, so there is nothing to switch to.
    QTest::newRow("repaired file whose original is gone plays alone")
        << QStringList{"repaired/bass_repaired.wav"} << Entries{k("bass", "repaired/bass_repaired.wav")}
        << QStringList{"Bass: repaired/bass_repaired.wav"};
    QTest::newRow("original named otherwise: no A/B")
        << QStringList{"lead_vocal.flac", "repaired/vocals_repaired.wav"}
        << Entries{k("vocals", "repaired/vocals_repaired.wav")}
        << QStringList{"Vocals: repaired/vocals_repaired.wav"};
    // The map lists the stems in exactly the reverse of the expected order. The four drum details
    // are on disk only and come after all the stems.
    QTest::newRow("six stems and drum details beside the drums")
        << QStringList{"vocals.wav", "drums.wav", "bass.wav", "other.wav", "guitar.wav", "piano.wav",
                       "drums_kick.wav", "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"}
        << Entries{k("piano", "piano.wav"), k("guitar", "guitar.wav"), k("other", "other.wav"), k("bass", "bass.wav"),
                   k("drums", "drums.wav"), k("vocals", "vocals.wav")}
        << QStringList{"Vocals: vocals.wav", "Drums: drums.wav", "Bass: bass.wav", "Other: other.wav",
                       "Guitar: guitar.wav", "Piano: piano.wav", "Kick: drums_kick.wav", "Snare: drums_snare.wav",
                       "Hi-Hat: drums_hihat.wav", "Percussion: drums_percussion.wav"};
    // Both drums_kick and the short key hihat are accepted. The key tom, which names the same file
    // as hihat, adds no row.
    QTest::newRow("drum details from the map, without a drums stem")
        << QStringList{"x/drums_kick.wav", "x/hats.wav"}
        << Entries{k("drums_kick", "x/drums_kick.wav"), k("hihat", "x/hats.wav"), k("tom", "x/hats.wav")}
        << QStringList{"Kick: x/drums_kick.wav", "Hi-Hat: x/hats.wav"};
    // Three entries drop out: vocals has no file, click has a file but no mixer row, and drums has
    // an empty path.
    QTest::newRow("missing files and unknown keys give no rows")
        << QStringList{"bass.wav", "click.wav"}
        << Entries{k("vocals", "vocals.wav"), k("bass", "bass.wav"), k("click", "click.wav"), k("drums", "")}
        << QStringList{"Bass: bass.wav"};
    QTest::newRow("empty map") << QStringList{} << Entries{} << QStringList{};
}

void TestMixerTracks::rows_from_stem_map()
{
    QFETCH(QStringList, files);
    QFETCH(Entries, map);
    QFETCH(QStringList, rows);
    QTemporaryDir dir;
    // The files must exist before the map is evaluated, since the expected rows depend on what is
    // on disk. Each name is split into folder and file name, as in "take" and "vocals.flac".
    for (const QString& f : files) {
        const QFileInfo info(dir.filePath(f));
        QVERIFY(!test::write_file(info.path(), info.fileName()).isEmpty());
    }
    StemMap stems;
    // An empty path is passed on as empty. dir.filePath("") would return the folder itself, which
    // exists, and the case would no longer test an empty entry.
    for (const auto& [key, path] : map)
        stems.insert(key, path.isEmpty() ? QString() : dir.filePath(path));
    // The lists are compared element by element, so a wrong order or an extra row fails as well as
    // a wrong path.
    QCOMPARE(describe(mixer_tracks_from_stem_map(stems), dir.path()), rows);
}

// No widgets are involved, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestMixerTracks)
#include "test_mixer_tracks.moc"
