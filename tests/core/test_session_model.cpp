// The song's state without a window: which results it keeps, what its
// working list shows after each step (the list's texts, the stem map, the
// originals a repair reads, the host's fallback and the Mixer's rows, which
// all come from the one list), and that each step signals each change once.

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "core/file_names.h"
#include "core/time_text.h"
#include "jobs/song_jobs.h"
#include "mixer/mixer_tracks.h"
#include "session/stem_session.h"
#include "support/stem_files.h"

using namespace stemdesk;

namespace {

// Where a step works: song A's stems folder (a separation with a repair's
// and the drum details' files beside it) and song B's (another song's four
// stems).
struct Folders {
    // Song A's folder, where most steps work; the Mixer rows are written relative to it, so its
    // own files show as plain names such as "bass.wav".
    QString a;
    // Song B's folder, beside A's: a file from it shows in a Mixer row as "../B/bass.wav", which
    // tells it from A's file of the same name.
    QString b;
};

using Step = std::function<void(StemSession&, const Folders&)>;

// `name` may hold a subfolder: "repaired/bass_repaired.wav" gives that file inside the folder's
// "repaired". Nothing is created or looked up.
QString at(const QString& folder, const char* name)
{
    return QDir(folder).filePath(QString::fromUtf8(name));
}

// Writes the files a repair or a drum detail would have written.
void write_made(const QString& folder, const QStringList& names)
{
    // Each name is split, because the writer takes a folder and a file name apart: for
    // "repaired/bass_repaired.wav" the folder is `folder`/repaired and the name bass_repaired.wav.
    // An empty result counts as a failed write.
    for (const QString& rel : names)
        QVERIFY(!test::write_file(QFileInfo(QDir(folder).filePath(rel)).path(), QFileInfo(rel).fileName()).isEmpty());
}

// No drums here: the repair step hands the plain drums.wav back in its result instead of a
// repaired file.
const QStringList REPAIRED = {QStringLiteral("repaired/vocals_repaired.wav"), QStringLiteral("repaired/bass_repaired.wav"),
                              QStringLiteral("repaired/melody_repaired.wav")};

// Drums first and vocals last, unlike the order the list is expected to show (Vocals, Drums, Bass,
// Melody), so the rows also prove that the session orders stems by role and not as they were
// given.
QStringList separation_files(const QString& folder)
{
    return {at(folder, "drums.wav"), at(folder, "bass.wav"), at(folder, "other.wav"), at(folder, "vocals.wav")};
}

// Song A's and song B's folders in `dir`.
Folders folders_in(const QTemporaryDir& dir)
{
    // Only names the two folders. The files come from write_separations, which has to run before a
    // step that loads or accepts them.
    return {dir.filePath(QStringLiteral("A")), dir.filePath(QStringLiteral("B"))};
}

// Each song's folder as its separation left it.
void write_separations(const Folders& folders)
{
    for (const QString& folder : {folders.a, folders.b}) {
        for (const QString& path : separation_files(folder))
            QVERIFY2(!test::write_file(folder, QFileInfo(path).fileName()).isEmpty(), qPrintable(path));
    }
}

// A song as the session takes it, with no length and no link; steps that need these set them on
// the result. The name "Song A" is shown as "Song A.wav", which the intake bar's text for a local
// file repeats.
SongSource song(const QString& path, const QString& name)
{
    SongSource source;
    source.path = path;
    source.name = name;
    source.shown_name = name + QStringLiteral(".wav");
    return source;
}

}  // namespace

// Makes Step known to Qt's metatype system, since the data tables carry QList<Step> columns. It
// stands outside the unnamed namespace because the macro specializes a Qt template at global
// scope.
Q_DECLARE_METATYPE(Step)

class TestSessionModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with steps() by the "_data" suffix and runs steps() once for each row, so
    // renaming one means renaming both.
    void steps_data();
    void steps();
    void new_song_proposes_its_folder();
    void what_the_intake_bar_says_data();
    void what_the_intake_bar_says();
};

// The table for steps(): the named steps come first, then the expected texts that several rows
// share, then the rows. A step is only stored here; it runs later in steps(), against that row's
// own session and folders.
void TestSessionModel::steps_data()
{
    // Each row streams five values in the order of these columns, and steps() fetches them by the
    // same names and types. A new column needs a value in every row and a QFETCH there.
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("rows");          // the list's texts
    QTest::addColumn<QStringList>("repair_reads");  // "key=file" of the repair's inputs, sorted
    QTest::addColumn<QString>("fallback");          // the host's stem when nothing is selected
    QTest::addColumn<QStringList>("mixer");         // "Name: A | B"

    // The nonce is read as the result is handed in, so it belongs to the current song and the
    // result has to be taken.
    const Step separated = [](StemSession& s, const Folders& f) {
        QVERIFY(s.accept_separation(separation_files(f.a), f.a, s.source_nonce()));
    };
    const Step separated_as_given = [](StemSession& s, const Folders& f) {
        // Switched off before the result arrives, so only the two files handed in are listed,
        // although bass.wav and other.wav lie in the same folder.
        s.set_auto_load(false);
        QVERIFY(s.accept_separation({at(f.a, "drums.wav"), at(f.a, "vocals.wav")}, f.a, s.source_nonce()));
    };
    const Step stale = [](StemSession& s, const Folders& f) {
        // Read before the song changes, as a job would note it at its start. set_source then
        // brings in another song, and the result with the old number has to be refused.
        const int started = s.source_nonce();
        s.set_source(song(at(f.a, "vocals.wav"), QStringLiteral("another song")));
        QVERIFY(!s.accept_separation(separation_files(f.a), f.a, started));
    };
    const Step repaired = [](StemSession& s, const Folders& f) {
        write_made(f.a, REPAIRED);
        // Taken before the merge and handed back with the result: it says which stems the repair
        // has read, so that a repair of stems that have left the list can be refused.
        const StemMap inputs = s.repair_inputs();
        QVERIFY(s.merge_repair_result({{"vocals", at(f.a, "repaired/vocals_repaired.wav")},
                                       {"bass", at(f.a, "repaired/bass_repaired.wav")},
                                       {"melody", at(f.a, "repaired/melody_repaired.wav")},
                                       {"drums", at(f.a, "drums.wav")}},
                                      inputs));
    };
    // The inputs are A's, but by the time the result comes in the list holds B's stems. The merge
    // has to return false and leave B's list as it is.
    const Step repair_of_a_ends_after_b = [](StemSession& s, const Folders& f) {
        const StemMap inputs = s.repair_inputs();
        s.load_folder(f.b);
        QVERIFY(!s.merge_repair_result({{"vocals", at(f.a, "repaired/vocals_repaired.wav")}}, inputs));
    };
    // The last argument is the drums file the detail was made from. It is the drums stem listed at
    // this point, so the detail is accepted.
    const Step kick = [](StemSession& s, const Folders& f) {
        write_made(f.a, {QStringLiteral("drums_kick.wav")});
        QVERIFY(s.add_drum_detail(QStringLiteral("kick"), at(f.a, "drums_kick.wav"), at(f.a, "drums.wav")));
    };
    // The kick was made from A's drums while B's are listed. Both files are called drums.wav, so
    // only the full path tells them apart.
    const Step kick_of_a_after_b = [](StemSession& s, const Folders& f) {
        write_made(f.a, {QStringLiteral("drums_kick.wav")});
        s.load_folder(f.b);
        QVERIFY(!s.add_drum_detail(QStringLiteral("kick"), at(f.a, "drums_kick.wav"), at(f.a, "drums.wav")));
    };
    const Step folder_a = [](StemSession& s, const Folders& f) {
        // The files are written before the folder is loaded, because the load has to find the
        // repairs and the kick on disk; no repair or drum detail is reported to the session here.
        write_made(f.a, REPAIRED + QStringList{QStringLiteral("drums_kick.wav")});
        s.load_folder(f.a);
    };
    const Step folder_b = [](StemSession& s, const Folders& f) { s.load_folder(f.b); };
    const Step added = [](StemSession& s, const Folders& f) {
        write_made(f.a, {QStringLiteral("take 2.wav")});
        // One file twice and one that was never written: a single new entry is expected, shown as
        // "take 2.wav" because its name gives no role.
        s.add_files({at(f.a, "take 2.wav"), at(f.a, "take 2.wav"), at(f.a, "missing.wav")});
    };
    const Step new_song = [](StemSession& s, const Folders& f) {
        s.set_source(song(at(f.b, "vocals.wav"), QStringLiteral("Song B")));
    };
    // Deletes the file behind the session's back. Its list still holds the stem, so what is tested
    // is how each reader treats an entry without a file.
    const Step vocals_gone = [](StemSession&, const Folders& f) { QFile::remove(at(f.a, "vocals.wav")); };
    // Both numbers count in the list as it stood before the step, where 0 is Vocals and 1 is
    // Drums. Bass and Melody stay.
    const Step removed_first_two = [](StemSession& s, const Folders&) { s.remove_items({1, 0}); };
    const Step cleared = [](StemSession& s, const Folders&) { s.clear_items(); };
    // A separation into two stems, in A's folder "two".
    const auto two_stems = [](const char* stem, const char* rest) {
        // Captures by value, because the step runs after this call has returned and its parameters
        // are gone. The pointers stay good since every caller passes string literals.
        return Step([=](StemSession& s, const Folders& f) {
            const QString two = at(f.a, "two");
            const QStringList names = {QString::fromUtf8(stem), QString::fromUtf8(rest)};
            write_made(two, names);
            QVERIFY(s.accept_separation({at(two, stem), at(two, rest)}, two, s.source_nonce()));
        });
    };
    // Only the rest of the song gets a repaired file; the drums come back under their own path, as
    // in the repair of four stems.
    const Step two_repaired = [](StemSession& s, const Folders& f) {
        const QString two = at(f.a, "two");
        write_made(two, {QStringLiteral("repaired/no_drums_repaired.wav")});
        QVERIFY(s.merge_repair_result({{"no_drums", at(two, "repaired/no_drums_repaired.wav")},
                                       {"drums", at(two, "drums.flac")}},
                                      s.repair_inputs()));
    };
    const Step two_scanned = [](StemSession& s, const Folders& f) { s.load_folder(at(f.a, "two")); };

    // The list's texts for one full separation. A text holds just the role and the file name, so
    // B's stems give the same four lines.
    const QStringList four = {"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                              "Melody \u2014 other.wav"};
    // In order of the keys, as steps() sorts what it reads. These are file names without folders,
    // so the rows for song B use them too; there the Mixer column shows whose files they are.
    const QStringList four_reads = {"bass=bass.wav", "drums=drums.wav", "melody=other.wav", "vocals=vocals.wav"};
    // Relative to A's folder, so these fit only rows that end with A's stems; rows that end with
    // B's spell out "../B/" paths.
    const QStringList four_rows = {"Vocals: vocals.wav", "Drums: drums.wav", "Bass: bass.wav", "Melody: other.wav"};

    QTest::newRow("a separation: every role once, other as melody") << QList<Step>{separated} << four << four_reads
                                                                     << "vocals.wav" << four_rows;
    QTest::newRow("a separation listed as given (auto-load off)")
        << QList<Step>{separated_as_given} << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav"}
        << QStringList{"drums=drums.wav", "vocals=vocals.wav"} << "vocals.wav"
        << QStringList{"Vocals: vocals.wav", "Drums: drums.wav"};
    QTest::newRow("drums and no drums: the rest of the song is what a repair lifts")
        << QList<Step>{two_stems("drums.flac", "no_drums.flac")}
        << QStringList{"Drums \u2014 drums.flac", "No drums \u2014 no_drums.flac"}
        << QStringList{"drums=drums.flac", "no_drums=no_drums.flac"} << "drums.flac"
        << QStringList{"Drums: two/drums.flac", "No drums: two/no_drums.flac"};
    // The same expectations both times: merging the result and scanning the folder afterwards must
    // lead to one and the same list, with the original no_drums.flac still the file a repair
    // reads.
    for (const bool scanned : {false, true}) {
        QTest::addRow("drums and no drums repaired%s", scanned ? ", the folder scanned again" : "")
            << (scanned ? QList<Step>{two_stems("drums.flac", "no_drums.flac"), two_repaired, two_scanned}
                        : QList<Step>{two_stems("drums.flac", "no_drums.flac"), two_repaired})
            << QStringList{"Drums \u2014 drums.flac", "No drums \u2014 no_drums_repaired.wav"}
            << QStringList{"drums=drums.flac", "no_drums=no_drums.flac"} << "drums.flac"
            << QStringList{"Drums: two/drums.flac", "No drums: two/no_drums.flac | two/repaired/no_drums_repaired.wav"};
    }
    // Without drums the rest is not offered to a repair: no_vocals.mp3 is listed and has its Mixer
    // row, but the repair reads only the vocals.
    QTest::newRow("vocals and no vocals as MP3: no drums to repair by")
        << QList<Step>{two_stems("vocals.mp3", "no_vocals.mp3")}
        << QStringList{"Vocals \u2014 vocals.mp3", "No vocals \u2014 no_vocals.mp3"} << QStringList{"vocals=vocals.mp3"}
        << "vocals.mp3" << QStringList{"Vocals: two/vocals.mp3", "No vocals: two/no_vocals.mp3"};
    QTest::newRow("a stale result is dropped") << QList<Step>{stale} << QStringList{} << QStringList{} << ""
                                               << QStringList{};
    QTest::newRow("a repair: each stem once by its role, the originals as A")
        << QList<Step>{separated, repaired}
        << QStringList{"Vocals \u2014 vocals_repaired.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass_repaired.wav",
                       "Melody \u2014 melody_repaired.wav"}
        << four_reads << "vocals_repaired.wav"
        << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav"};
    // The second run starts from a list that shows repaired files, yet its inputs must again be
    // vocals.wav, bass.wav and other.wav, so that no repair is laid over another.
    QTest::newRow("repairing twice reads the originals again")
        << QList<Step>{separated, repaired, repaired}
        << QStringList{"Vocals \u2014 vocals_repaired.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass_repaired.wav",
                       "Melody \u2014 melody_repaired.wav"}
        << four_reads << "vocals_repaired.wav"
        << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav"};
    QTest::newRow("a folder with a repair and a drum detail lists them by role")
        << QList<Step>{folder_a}
        << QStringList{"Vocals \u2014 vocals_repaired.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass_repaired.wav",
                       "Melody \u2014 melody_repaired.wav", "Kick \u2014 drums_kick.wav"}
        << four_reads << "vocals_repaired.wav"
        << QStringList{"Vocals: vocals.wav | repaired/vocals_repaired.wav", "Drums: drums.wav",
                       "Bass: bass.wav | repaired/bass_repaired.wav", "Melody: other.wav | repaired/melody_repaired.wav",
                       "Kick: drums_kick.wav"};
    QTest::newRow("another song's folder after a repair: only its stems")
        << QList<Step>{separated, repaired, folder_b}
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Melody \u2014 other.wav"}
        << four_reads << "vocals.wav"
        << QStringList{"Vocals: ../B/vocals.wav", "Drums: ../B/drums.wav", "Bass: ../B/bass.wav",
                       "Melody: ../B/other.wav"};
    // The expected values equal those of loading B alone: the refused merge leaves no trace in any
    // column.
    QTest::newRow("a repair of stems no longer listed is not merged")
        << QList<Step>{separated, repair_of_a_ends_after_b}
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Melody \u2014 other.wav"}
        << four_reads << "vocals.wav"
        << QStringList{"Vocals: ../B/vocals.wav", "Drums: ../B/drums.wav", "Bass: ../B/bass.wav",
                       "Melody: ../B/other.wav"};
    QTest::newRow("a drum detail joins by its role") << QList<Step>{separated, kick}
                                                      << four + QStringList{"Kick \u2014 drums_kick.wav"} << four_reads
                                                      << "vocals.wav" << four_rows + QStringList{"Kick: drums_kick.wav"};
    QTest::newRow("a drum detail of other drums is not listed")
        << QList<Step>{separated, kick_of_a_after_b} << four << four_reads << "vocals.wav"
        << QStringList{"Vocals: ../B/vocals.wav", "Drums: ../B/drums.wav", "Bass: ../B/bass.wav",
                       "Melody: ../B/other.wav"};
    QTest::newRow("a file added by hand, once, by its name; a missing one not")
        << QList<Step>{separated, added} << four + QStringList{"take 2.wav"} << four_reads << "vocals.wav"
        << four_rows + QStringList{"take 2.wav: take 2.wav"};
    // The source moves to B but no stems of B are loaded, so every column is empty, the hand-added
    // file included.
    QTest::newRow("a new song: everything of the old one goes")
        << QList<Step>{separated, repaired, added, new_song} << QStringList{} << QStringList{} << "" << QStringList{};
    QTest::newRow("removed items leave the pads, the host and the Mixer too")
        << QList<Step>{separated, removed_first_two} << QStringList{"Bass \u2014 bass.wav", "Melody \u2014 other.wav"}
        << QStringList{"bass=bass.wav", "melody=other.wav"} << "bass.wav"
        << QStringList{"Bass: bass.wav", "Melody: other.wav"};
    QTest::newRow("a cleared list") << QList<Step>{separated, cleared} << QStringList{} << QStringList{} << ""
                                    << QStringList{};
    // The repair's inputs still name vocals.wav, since the entry itself stays in the list. The
    // shown texts, the host's stem and the Mixer leave it out, and the host falls back to the next
    // one, drums.wav.
    QTest::newRow("a stem whose file is gone is not shown, and not the host's")
        << QList<Step>{separated, vocals_gone}
        << QStringList{"Drums \u2014 drums.wav", "Bass \u2014 bass.wav", "Melody \u2014 other.wav"} << four_reads
        << "drums.wav"
        << QStringList{"Drums: drums.wav", "Bass: bass.wav", "Melody: other.wav"};
}

// Runs one row: it plays the steps on a fresh session, then reads the one list in four ways and
// compares each with its column.
void TestSessionModel::steps()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, repair_reads);
    QFETCH(QString, fallback);
    QFETCH(QStringList, mixer);

    QTemporaryDir dir;
    // The steps add what a repair or a drum detail writes.
    const Folders folders = folders_in(dir);
    write_separations(folders);

    StemSession session(dir.filePath(QStringLiteral("recordings")));
    // Set before the spy is attached, so this first change is not counted against a step.
    session.set_source(song(at(folders.a, "vocals.wav"), QStringLiteral("Song A")));
    QSignalSpy changed(&session, &StemSession::stems_changed);
    for (const Step& step : steps) {
        // Counted per step and not in total, as rows have different numbers of steps.
        const qsizetype before = changed.count();
        step(session, folders);
        // None is allowed too, as deleting a file tells the session nothing. Steps that do two
        // things are held to one signal as well: removing two items is one change, and a refused
        // drum detail after loading B must add none to the load's.
        QVERIFY2(changed.count() - before <= 1, "one step, one signal");
    }

    QStringList texts;
    for (const StemItem& item : session.items()) {
        // Entries whose file is gone are skipped here, in the test, because items() still returns
        // them.
        if (names_existing_file(item.path))
            texts.append(stem_item_text(item));
    }
    QCOMPARE(texts, rows);
    QStringList reads;
    for (const auto& [key, path] : session.repair_inputs())
        reads.append(key + u'=' + QFileInfo(path).fileName());
    // Sorted so that the comparison does not depend on the order in which the map hands out its
    // keys.
    reads.sort();
    QCOMPARE(reads, repair_reads);
    // With no stem to offer, the empty path gives an empty file name, which is the "" in the rows
    // that end with an empty list.
    QCOMPARE(QFileInfo(session.first_existing_stem().value_or(QString())).fileName(), fallback);
    QStringList mixer_rows;
    const QDir a(folders.a);
    for (const MixerTrack& t : mixer_tracks_of(session.items())) {
        // A track with a repair reads "Bass: bass.wav | repaired/bass_repaired.wav", the original
        // first; one without stops after the original.
        QString text = t.name + QStringLiteral(": ") + a.relativeFilePath(t.original_path);
        if (t.has_repaired())
            text += QStringLiteral(" | ") + a.relativeFilePath(t.repaired_path);
        mixer_rows.append(text);
    }
    QCOMPARE(mixer_rows, mixer);
}

// Checks the folder name proposed for a new song, that a new song drops the stems folder of the
// old one, and that a name typed by hand is kept.
void TestSessionModel::new_song_proposes_its_folder()
{
    QTemporaryDir dir;
    const QString recordings = dir.filePath(QStringLiteral("recordings"));
    QVERIFY(QDir().mkpath(QDir(recordings).filePath(QStringLiteral("Our_Song"))));
    // A link whose target does not exist. A plain exists() follows the link and reports false, so
    // a check by that alone would take "Our_Song_2" for free.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), QDir(recordings).filePath(QStringLiteral("Our_Song_2"))));
    StemSession session(recordings);
    QSignalSpy proposed(&session, &StemSession::output_subfolder_changed);
    QSignalSpy dir_changed(&session, &StemSession::stems_dir_changed);
    // Gives the session a stems folder first, so that the new song has something to drop: the
    // signal count goes from 1 here to 2 after set_source.
    session.load_folder(dir.path());
    QCOMPARE(dir_changed.count(), 1);
    session.set_source(song(dir.filePath(QStringLiteral("x.wav")), QStringLiteral("Our Song")));
    // Taken by a folder and by a link that leads nowhere: the third name.
    QCOMPARE(session.output_subfolder(), QStringLiteral("Our_Song_3"));
    // Two names were passed over on the way to the third, but only the final proposal is
    // signalled.
    QCOMPARE(proposed.count(), 1);
    QCOMPARE(dir_changed.count(), 2);
    QVERIFY(session.stems_dir().isEmpty());
    // The slash stays as typed, a folder within a folder, while the proposal above turned the
    // space of "Our Song" into an underscore.
    session.set_output_subfolder(QStringLiteral("Band/Live"));
    QCOMPARE(session.output_subfolder(), QStringLiteral("Band/Live"));
}

// The table for what_the_intake_bar_says(). The steps start from a session without a song, so a
// row that needs one sets it itself, and the range column shows what is left of the range after
// the last step.
void TestSessionModel::what_the_intake_bar_says_data()
{
    QTest::addColumn<QList<Step>>("steps");  // on a session that holds nothing yet
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("range");  // "on" or "off", start, end

    // The range typed for the song before, with the switch off.
    const Step typed = [](StemSession& s, const Folders&) { s.set_range({false, 20000, 60000}); };
    const Step local = [](StemSession& s, const Folders& f) {
        SongSource a = song(at(f.a, "vocals.wav"), QStringLiteral("Song A"));
        // 75 seconds is the "1:15" in the text. It is set before set_source so that the session
        // has the length along with the song.
        a.duration_s = 75.0;
        s.set_source(a);
    };
    const Step fetched = [](StemSession& s, const Folders& f) {
        SongSource b = song(at(f.b, "vocals.wav"), QStringLiteral("Page Title"));
        // Replaces the "Page Title.wav" that song() makes, as a fetched page is shown by its title
        // alone.
        b.shown_name = QStringLiteral("Page Title");
        b.link = QStringLiteral("https://example.com/b");
        s.set_source(b);
    };
    const Step opened = [](StemSession& s, const Folders& f) { s.open_song(f.b, QStringLiteral("Chanson")); };
    const Step folder_b = [](StemSession& s, const Folders& f) { s.load_folder(f.b); };
    const Step added = [](StemSession& s, const Folders& f) { s.add_files({at(f.a, "vocals.wav")}); };

    const QStringList typed_range = {"off", "0:20", "1:00"};
    // The range of an untouched session: switched on, from 0:00 to 0:10. Rows that never set a
    // range expect the same.
    QTest::newRow("nothing") << QList<Step>{} << "" << QStringList{"on", "0:00", "0:10"};
    // The range is typed before the song is set and is still there afterwards: a new song with
    // audio leaves it alone.
    QTest::newRow("a local file") << QList<Step>{typed, local} << "Local ready: Song A.wav \u2014 keeping all of 1:15"
                                  << typed_range;
    QTest::newRow("a fetched page") << QList<Step>{fetched} << "Fetched: Page Title \u2014 keeping 0:00\u20130:10"
                                    << QStringList{"on", "0:00", "0:10"};
    // Opened from its stems: no audio, so no range of the song before.
    QTest::newRow("a song opened from its stems") << QList<Step>{local, typed, opened}
                                                  << "Opened: Chanson \u2014 its stems, no audio to separate"
                                                  << QStringList{"off", "0:00", "0:10"};
    // Loading B's stems changes the list but not the song, so the bar still speaks of Song A and
    // the typed range stays.
    QTest::newRow("another song's stems beside a song") << QList<Step>{typed, local, folder_b}
                                                        << "Local ready: Song A.wav \u2014 keeping all of 1:15"
                                                        << typed_range;
    // With no song set, the bar names the folder the stems came from, by its last part "B" and not
    // by its whole path.
    QTest::newRow("a folder of stems, no song") << QList<Step>{folder_b} << "Stems from B \u2014 no audio to separate"
                                                << QStringList{"on", "0:00", "0:10"};
    QTest::newRow("a file added by hand, no song") << QList<Step>{added}
                                                   << "1 file listed \u2014 no audio to separate"
                                                   << QStringList{"on", "0:00", "0:10"};
}

// Plays a row's steps on a session with no song, then compares the bar's sentence and the range
// that is left.
void TestSessionModel::what_the_intake_bar_says()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QString, text);
    QFETCH(QStringList, range);

    QTemporaryDir dir;
    const Folders folders = folders_in(dir);
    write_separations(folders);
    StemSession session(dir.filePath(QStringLiteral("recordings")));
    for (const Step& step : steps)
        step(session, folders);
    QCOMPARE(song_on_screen_text(session), text);
    const RangeChoice& kept = session.range();
    // A start or end that is not set becomes "none", so it shows up as a plain mismatch in the
    // comparison instead of an empty optional being read.
    const auto time = [](std::optional<qint64> ms) { return ms ? range_time_text(*ms) : QStringLiteral("none"); };
    // The extra parentheses are needed: the commas inside the braces would otherwise split the
    // list into several macro arguments.
    QCOMPARE((QStringList{kept.use ? "on" : "off", time(kept.start_ms), time(kept.end_ms)}), range);
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestSessionModel)
#include "test_session_model.moc"
