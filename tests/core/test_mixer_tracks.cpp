// Which rows the mixer shows for a stem map, in which order, and which of
// them get an A/B switch between the original and its repaired version
// (found by name, or given as the originals the repair was made from).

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
    // Expected rows can then name paths such as take/drums.wav, because the random name of the
    // temporary folder is cut off.
    const QDir dir(folder);
    QStringList out;
    for (const MixerTrack& t : rows) {
        QString text = t.name + QStringLiteral(": ") + dir.relativeFilePath(t.original_path);
        // A row without a pair ends after its original path, so one string shows both whether
        // there is an A/B switch and which file is on its B side.
        if (t.has_repaired())
            text += QStringLiteral(" | ") + dir.relativeFilePath(t.repaired_path);
        out.append(text);
    }
    return out;
}

// Drums come first here while the expected rows begin with Vocals, so rows that simply followed
// this list would fail.
const QStringList SEPARATION = {QStringLiteral("drums.wav"), QStringLiteral("bass.wav"), QStringLiteral("other.wav"),
                                QStringLiteral("vocals.wav")};
// There is no melody.wav in SEPARATION; the repaired melody is expected to pair with other.wav.
const QStringList REPAIRED = {QStringLiteral("repaired/vocals_repaired.wav"),
                              QStringLiteral("repaired/bass_repaired.wav"),
                              QStringLiteral("repaired/melody_repaired.wav")};

}  // namespace

// Qt Test calls the slot ending in _data first and then runs rows_from_stem_map once for each row
// it added.
class TestMixerTracks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_from_stem_map_data();
    void rows_from_stem_map();
};

void TestMixerTracks::rows_from_stem_map_data()
{
    // QFETCH finds a column by its name and type, so both must match the fetches in
    // rows_from_stem_map.
    QTest::addColumn<QStringList>("files");  // made below the folder
    QTest::addColumn<Entries>("map");
    QTest::addColumn<Entries>("originals");
    QTest::addColumn<QStringList>("rows");
    const auto k = [](const char* key, const char* path) {
        return std::pair{QString::fromUtf8(key), QString::fromUtf8(path)};
    };

    QTest::newRow("separation, in row order")
        << SEPARATION << Entries{k("drums", "drums.wav"), k("bass", "bass.wav"), k("other", "other.wav"), k("vocals", "vocals.wav")}
        << Entries{} << QStringList{"Vocals: vocals.wav", "Drums: drums.wav", "Bass: bass.wav", "Other: other.wav"};
    // The shared file is listed once, as Melody, and the Other row goes. bass.wav lies on disk but
    // not in the map, and gets no row for that.
    QTest::newRow("other.wav under melody and other: one row")
        << SEPARATION
        << Entries{k("drums", "drums.wav"), k("other", "other.wav"), k("vocals", "vocals.wav"), k("melody", "other.wav")}
        << Entries{} << QStringList{"Vocals: vocals.wav", "Drums: drums.wav", "Melody: other.wav"};
    // The map names only the repaired files of three stems, so their originals have to be found
    // from the file names, one folder up. Melody takes other.wav as its original, which is why the
    // map's own "other" entry no longer gives a row.
    QTest::newRow("after the repair: repaired files in the map")
        << SEPARATION + REPAIRED
        << Entries{k("drums", "drums.wav"), k("other", "other.wav"), k("vocals", "repaired/vocals_repaired.wav"),
                   k("bass", "repaired/bass_repaired.wav"), k("melody", "repaired/melody_repaired.wav")}
        << Entries{} << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav"};
    // This is the search in the other direction: from vocals.wav to repaired/vocals_repaired.wav.
    // The rows must equal those of the case above. Drums have no repaired file and stay single.
    QTest::newRow("originals in the map, repaired folder beside")
        << SEPARATION + REPAIRED
        << Entries{k("vocals", "vocals.wav"), k("drums", "drums.wav"), k("bass", "bass.wav"), k("melody", "other.wav")}
        << Entries{} << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav"};
    // The pair may share one folder and differ in extension, so neither a "repaired" folder nor an
    // equal suffix can be required.
    QTest::newRow("repaired file beside the original, FLAC original")
        << QStringList{"take/vocals.flac", "take/vocals_repaired.wav"} << Entries{k("vocals", "take/vocals.flac")}
        << Entries{} << QStringList{"Vocals: take/vocals.flac | take/vocals_repaired.wav"};
    // The file name v.wav says nothing, so the key vocals_repaired alone makes it the B side of
    // Vocals; that key gives no row of its own.
    QTest::newRow("repaired file under its own key")
        << QStringList{"vocals.wav", "elsewhere/v.wav"}
        << Entries{k("vocals", "vocals.wav"), k("vocals_repaired", "elsewhere/v.wav")}
        << Entries{} << QStringList{"Vocals: vocals.wav | elsewhere/v.wav"};
    // With no original on disk the repaired file takes the place of the original path and
    // has_repaired() is false, so the stem can still be heard.
    QTest::newRow("repaired file whose original is gone plays alone")
        << QStringList{"repaired/bass_repaired.wav"} << Entries{k("bass", "repaired/bass_repaired.wav")}
        << Entries{} << QStringList{"Bass: repaired/bass_repaired.wav"};
    // lead_vocal.flac exists, but its name does not follow from vocals_repaired.wav, and no
    // originals are given to link the two.
    QTest::newRow("original named otherwise: no A/B")
        << QStringList{"lead_vocal.flac", "repaired/vocals_repaired.wav"}
        << Entries{k("vocals", "repaired/vocals_repaired.wav")}
        << Entries{} << QStringList{"Vocals: repaired/vocals_repaired.wav"};
    // The four drum files are not in the map; they are picked up from the folder of drums.wav and
    // follow the six stems.
    QTest::newRow("six stems and drum details beside the drums")
        << QStringList{"vocals.wav", "drums.wav", "bass.wav", "other.wav", "guitar.wav", "piano.wav",
                       "drums_kick.wav", "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"}
        << Entries{k("piano", "piano.wav"), k("guitar", "guitar.wav"), k("other", "other.wav"), k("bass", "bass.wav"),
                   k("drums", "drums.wav"), k("vocals", "vocals.wav")}
        << Entries{} << QStringList{"Vocals: vocals.wav", "Drums: drums.wav", "Bass: bass.wav", "Other: other.wav",
                       "Guitar: guitar.wav", "Piano: piano.wav", "Kick: drums_kick.wav", "Snare: drums_snare.wav",
                       "Hi-Hat: drums_hihat.wav", "Percussion: drums_percussion.wav"};
    // Both key forms count, "drums_kick" and the short "hihat". The "tom" entry adds no row,
    // though its file exists.
    QTest::newRow("drum details from the map, without a drums stem")
        << QStringList{"x/drums_kick.wav", "x/hats.wav"}
        << Entries{k("drums_kick", "x/drums_kick.wav"), k("hihat", "x/hats.wav"), k("tom", "x/hats.wav")}
        << Entries{} << QStringList{"Kick: x/drums_kick.wav", "Hi-Hat: x/hats.wav"};
    // Three entries drop out for different reasons: vocals.wav is not on disk, "click" has a file
    // but no row, and drums has an empty path.
    QTest::newRow("missing files and unknown keys give no rows")
        << QStringList{"bass.wav", "click.wav"}
        << Entries{k("vocals", "vocals.wav"), k("bass", "bass.wav"), k("click", "click.wav"), k("drums", "")}
        << Entries{} << QStringList{"Bass: bass.wav"};
    QTest::newRow("empty map") << QStringList{} << Entries{} << Entries{} << QStringList{};

    // The originals a repair read, as the session keeps them.
    QTest::newRow("originals named otherwise give the repaired rows their A")
        << QStringList{"take/Lead Vocal.flac", "take/accompaniment.wav", "take/drums.wav",
                       "take/repaired/vocals_repaired.wav", "take/repaired/melody_repaired.wav"}
        << Entries{k("vocals", "take/repaired/vocals_repaired.wav"), k("drums", "take/drums.wav"),
                   k("melody", "take/repaired/melody_repaired.wav")}
        << Entries{k("vocals", "take/Lead Vocal.flac"), k("drums", "take/drums.wav"),
                   k("melody", "take/accompaniment.wav")}
        << QStringList{"Vocals: take/Lead Vocal.flac | take/repaired/vocals_repaired.wav", "Drums: take/drums.wav",
                       "Melody: take/accompaniment.wav | take/repaired/melody_repaired.wav"};
    // gone/bass.wav is never created, so the given original must not be used blindly; the search
    // by name then finds bass.wav.
    QTest::newRow("an original that is gone: found by name instead")
        << SEPARATION + REPAIRED << Entries{k("bass", "repaired/bass_repaired.wav")}
        << Entries{k("bass", "gone/bass.wav")} << QStringList{"Bass: bass.wav | repaired/bass_repaired.wav"};
    // Here the map already points at an original, a/vocals.wav. The given b/vocals.wav exists too
    // but must not replace it, and the repaired file is still found by name below a/.
    QTest::newRow("originals of stems that were not repaired change nothing")
        << QStringList{"a/vocals.wav", "b/vocals.wav", "a/repaired/vocals_repaired.wav"}
        << Entries{k("vocals", "a/vocals.wav")} << Entries{k("vocals", "b/vocals.wav")}
        << QStringList{"Vocals: a/vocals.wav | a/repaired/vocals_repaired.wav"};
}

void TestMixerTracks::rows_from_stem_map()
{
    QFETCH(QStringList, files);
    QFETCH(Entries, map);
    QFETCH(Entries, originals);
    QFETCH(QStringList, rows);
    // Each data row gets a new folder, removed when the function ends, so files of one case cannot
    // be found by the next.
    QTemporaryDir dir;
    for (const QString& f : files) {
        const QFileInfo info(dir.filePath(f));
        // An empty result counts as a failed write and ends this data row here, before a missing
        // file could show up as a wrong row.
        QVERIFY(!test::write_file(info.path(), info.fileName()).isEmpty());
    }
    const auto stem_map = [&](const Entries& entries) {
        StemMap stems;
        // An empty path stays empty. Passed to filePath it would become the temporary folder
        // itself, which exists, and the "drums" entry with no file would no longer be tested.
        for (const auto& [key, path] : entries)
            stems.insert(key, path.isEmpty() ? QString() : dir.filePath(path));
        return stems;
    };
    // The lists are compared whole, so a changed order, an extra row or a missing one fails as
    // well as a wrong path.
    QCOMPARE(describe(mixer_tracks_from_stem_map(stem_map(map), stem_map(originals)), dir.path()), rows);
}

// No GUI application is created, so the test needs no display.
QTEST_GUILESS_MAIN(TestMixerTracks)
#include "test_mixer_tracks.moc"
