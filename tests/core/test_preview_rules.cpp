// The preview's plain rules, without a window: the stem map as a value that
// keeps its order and crosses threads, the preview order and item texts,
// folder walking and classification (two-stem separations and MP3 stems
// among them), and the quick-play pads' enable and search rules and the
// pad the rest of a two-stem separation takes.

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

#include "session/pad_rules.h"
#include "session/stem_map.h"
#include "session/stem_rules.h"
#include "support/ordinary_file_access.h"
#include "support/stem_files.h"

using namespace stemdesk;

namespace {

// Sends a map from its own thread, as the background jobs do.
class MapSender : public QObject {
    Q_OBJECT
public:
    // Emits from whatever thread calls it, so the test has to invoke it through the sender's event
    // loop to get a signal from the other thread.
    void send(const StemMap& map) { Q_EMIT ready(map); }
Q_SIGNALS:
    // The type is written with its namespace because moc records the name as text; this is the
    // spelling the test looks up in QMetaType.
    void ready(const stemdesk::StemMap& map);
};

// The names in a folder in the order the system lists them (readdir).
QStringList system_listing(const QString& folder)
{
    QStringList names;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened yields an empty list. The encoded name is a temporary that
    // lives until the end of the opendir() statement, which is as long as its pointer is needed.
    if (!dir)
        return names;
    // The next readdir() call may overwrite the entry, so its name is copied into a QString at
    // once.
    while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QStringLiteral(".") && name != QStringLiteral(".."))
            names.append(name);
    }
    closedir(dir);
    return names;
}

// Shortens full paths to paths below the folder and keeps their order, so that walking order can
// be compared without the temporary folder's random name.
QStringList relative_to(const QString& folder, const QStringList& paths)
{
    QStringList out;
    const QDir base(folder);
    for (const QString& p : paths)
        out.append(base.relativeFilePath(p));
    return out;
}

// A map whose entries name files in `dir`; keys listed in `missing` name
// files that do not exist.
StemMap map_in(const QTemporaryDir& dir, const QStringList& keys, const QStringList& missing = {})
{
    StemMap map;
    for (const QString& key : keys) {
        const QString name = key + QStringLiteral(".wav");
        // A missing key still gets an entry, with a path in the same folder, but its file is never
        // created. This is how a stem deleted after separation looks to the rules. Insertion
        // follows the order of the keys.
        map.insert(key, missing.contains(key) ? dir.filePath(name) : test::write_file(dir.path(), name));
    }
    return map;
}

}  // namespace

// QTest runs the private slots, pairing a _data slot with the test of the same name. The class has
// no members: a test builds its own maps and temporary folders, so none depends on another having
// run first.
class TestPreviewRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stem_map_keeps_insertion_order();
    void stem_map_travels_in_queued_signals();
    void preview_order_data();
    void preview_order();
    void item_text_data();
    void item_text();
    void classify_name_data();
    void classify_name();
    void classify_files_data();
    void classify_files();
    void classify_folder_layouts_data();
    void classify_folder_layouts();
    void scan_walks_top_down_in_name_order();
    void scan_takes_stem_files_only();
    void scan_does_not_follow_links_to_folders();
    void scan_skips_unreadable_and_missing_folders();
    void pads_enabled_data();
    void pads_enabled();
    void pad_file_data();
    void pad_file();
    void segment_end_data();
    void segment_end();
    void stem_pad_roles_data();
    void stem_pad_roles();
};

void TestPreviewRules::stem_map_keeps_insertion_order()
{
    // The keys are out of alphabetical order on purpose: a sorted container would give bass,
    // drums, other and fail the first comparison.
    StemMap map{{QStringLiteral("other"), QStringLiteral("/s/other.wav")},
                {QStringLiteral("drums"), QStringLiteral("/s/drums.wav")}};
    map.insert(QStringLiteral("bass"), QStringLiteral("/s/bass.wav"));
    QCOMPARE(map.keys(), (QStringList{"other", "drums", "bass"}));
    QCOMPARE(map.first_path(), QStringLiteral("/s/other.wav"));

    // A new path for a key keeps the key's place.
    map.insert(QStringLiteral("drums"), QStringLiteral("/s/repaired/drums.wav"));
    QCOMPARE(map.keys(), (QStringList{"other", "drums", "bass"}));
    QCOMPARE(map.value(QStringLiteral("drums")), QStringLiteral("/s/repaired/drums.wav"));

    // Merging replaces in place and appends what is new; the rest stays.
    const StemMap copy = map;
    // The merge brings one new key and one known key. vocals goes to the end, while other keeps
    // its first place and just gets the new path. The copy taken before must not see either
    // change.
    map.merge({{QStringLiteral("vocals"), QStringLiteral("/r/vocals.wav")},
               {QStringLiteral("other"), QStringLiteral("/r/other.wav")}});
    QCOMPARE(map.keys(), (QStringList{"other", "drums", "bass", "vocals"}));
    QCOMPARE(map.value(QStringLiteral("other")), QStringLiteral("/r/other.wav"));
    QCOMPARE(copy.value(QStringLiteral("other")), QStringLiteral("/s/other.wav"));
    QVERIFY(!copy.contains(QStringLiteral("vocals")));

    // take() returns the path and removes the entry, so a second call for the same key finds
    // nothing and gives an empty string, as value() does for an unknown key.
    QCOMPARE(map.take(QStringLiteral("drums")), QStringLiteral("/s/repaired/drums.wav"));
    QCOMPARE(map.take(QStringLiteral("drums")), QString());
    QCOMPARE(map.keys(), (QStringList{"other", "bass", "vocals"}));
    QCOMPARE(map.value(QStringLiteral("piano")), QString());
}

void TestPreviewRules::stem_map_travels_in_queued_signals()
{
    // A queued connection copies its arguments into an event by means of their metatype, so the
    // type is registered before the signal is sent.
    register_stem_map_metatype();
    QVERIFY(QMetaType::fromName("stemdesk::StemMap").isValid());

    // Keys out of alphabetical order, with names from a musician's folder.
    const StemMap sent{{QStringLiteral("vocals"), QStringLiteral("/rec/Émilie — ボーカル 🎤.wav")},
                       {QStringLiteral("drums"), QStringLiteral("/rec/drums.wav")},
                       {QStringLiteral("bass"), QStringLiteral("/rec/bass.flac")}};
    QThread thread;
    MapSender sender;
    // From here on, calls queued for the sender run in the other thread. The object has no parent,
    // which moveToThread() requires.
    sender.moveToThread(&thread);
    StemMap received;
    // Serves two purposes: it tells that the signal has arrived, and in which thread the receiver
    // ran.
    QThread* received_on = nullptr;
    // With this as context the lambda runs in the test's thread, so it may write to the local
    // variables without a lock.
    connect(&sender, &MapSender::ready, this,
            [&](const StemMap& map) {
                received = map;
                received_on = QThread::currentThread();
            },
            Qt::QueuedConnection);
    thread.start();
    // The sender lives in another thread, so the call is queued there, even if that thread's event
    // loop has not started yet. The captured map outlives the call because the test waits for the
    // thread below.
    QMetaObject::invokeMethod(&sender, [&] { sender.send(sent); });
    // The macro keeps processing events while it waits. A plain sleep would block the very thread
    // that has to deliver the queued signal.
    QTRY_VERIFY_WITH_TIMEOUT(received_on != nullptr, 10000);
    thread.quit();
    // The thread must have ended before the local objects go: destroying a QThread that still runs
    // aborts the program.
    QVERIFY(thread.wait(10000));

    QCOMPARE(received_on, QThread::currentThread());
    QCOMPARE(received, sent);
    QCOMPARE(received.keys(), (QStringList{"vocals", "drums", "bass"}));
}

void TestPreviewRules::preview_order_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("preferred keys first, the rest after")
        << QStringList{"other", "piano", "guitar", "bass", "drums", "vocals"}
        << QStringList{"vocals", "drums", "bass", "guitar", "piano", "other"};
    // kick has no preferred place, so it comes after melody, although it was inserted before it.
    QTest::newRow("kick before other") << QStringList{"other", "kick", "melody"}
                                       << QStringList{"melody", "kick", "other"};
    // Plain character codes decide: Z is 0x5A, d is 0x64 and s is 0x73. A comparison that ignores
    // case would put Zither last.
    QTest::newRow("capitals before small letters") << QStringList{"snare", "Zither", "drums_kick"}
                                                   << QStringList{"Zither", "drums_kick", "snare"};
    // By code point, not by UTF-16 unit: an emoji (U+1F941, stored as a
    // surrogate pair starting 0xD83E) sorts after U+FF21.
    QTest::newRow("code points beyond the basic plane")
        << QStringList{QStringLiteral("🥁"), QStringLiteral("Ａ"), QStringLiteral("ドラム"), QStringLiteral("é")}
        << QStringList{QStringLiteral("é"), QStringLiteral("ドラム"), QStringLiteral("Ａ"), QStringLiteral("🥁")};
    QTest::newRow("empty map") << QStringList{} << QStringList{};
}

void TestPreviewRules::preview_order()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, expected);
    // The map keeps the order of insertion, so the scrambled keys really reach the function
    // scrambled.
    StemMap map;
    for (const QString& key : keys)
        map.insert(key, QStringLiteral("/s/") + key + QStringLiteral(".wav"));
    QCOMPARE(preview_key_order(map), expected);
}

void TestPreviewRules::item_text_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("vocals") << "vocals" << "/rec/Song/vocals.wav" << QStringLiteral("Vocals — vocals.wav");
    // The label comes from the key and the rest from the path, so the two may disagree: other.wav
    // is shown as Melody.
    QTest::newRow("other shown as melody") << "melody" << "/rec/Song/other.wav" << QStringLiteral("Melody — other.wav");
    // The first letter is raised and the others are lowered, so DRUMS becomes Drums and the part
    // after the underscore stays small.
    QTest::newRow("key lower-cased after its first letter")
        << "DRUMS_kick" << "/rec/x.wav" << QStringLiteral("Drums_kick — x.wav");
    QTest::newRow("accented key") << QStringLiteral("élan") << "/rec/a.flac" << QStringLiteral("Élan — a.flac");
    QTest::newRow("musician's file name")
        << "vocals" << QStringLiteral("/rec/曲/Émilie — ボーカル 🎤 (take 3).wav")
        << QStringLiteral("Vocals — Émilie — ボーカル 🎤 (take 3).wav");
}

void TestPreviewRules::item_text()
{
    QFETCH(QString, key);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(preview_item_text(key, path), expected);
    // Checks the em dash by its code point, since in a literal it is easily confused with a hyphen
    // or an en dash.
    QVERIFY(preview_item_text(key, path).contains(QChar(0x2014)));
}

void TestPreviewRules::classify_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");  // empty: ignored
    QTest::newRow("Drums.WAV") << "Drums.WAV" << "drums";
    QTest::newRow("lead_vocal.flac") << "lead_vocal.flac" << "vocals";
    // The name also contains vocal, so the test for the rest of the song has to come before the
    // plain stem words.
    QTest::newRow("no_vocals is the rest of the song") << "no_vocals.wav" << "no_vocals";
    QTest::newRow("no_drums is not the drums") << "no_drums.mp3" << "no_drums";
    QTest::newRow("the rest of the song in a longer name") << "Song - No_Bass.flac" << "no_bass";
    // The letters no_drums do occur inside casino_drums, but another letter stands before them, so
    // no is not a word of its own here and the file counts as drums.
    QTest::newRow("a word that ends in no") << "casino_drums.wav" << "drums";
    // The stem word must end where the name's word ends. vocalsynth goes on, so this is not the
    // rest of the song, and the plain vocal rule takes it.
    QTest::newRow("no_ before a longer word") << "no_vocalsynth.wav" << "vocals";
    // Both words match, and the drums rule is asked before the bass rule.
    QTest::newRow("bass_drum is drums") << "bass_drum.wav" << "drums";
    QTest::newRow("bass.wav") << "bass.wav" << "bass";
    QTest::newRow("melody.wav") << "melody.wav" << "melody";
    QTest::newRow("other.wav") << "other.wav" << "other";
    QTest::newRow("instrumental") << "instrumental.flac" << "other";
    QTest::newRow("accompaniment") << "accompaniment.wav" << "other";
    QTest::newRow("guitar") << "guitar.wav" << "guitar";
    QTest::newRow("piano") << "Piano.flac" << "piano";
    QTest::newRow("other rules come first") << "drums_and_piano.wav" << "drums";
    QTest::newRow("no rule") << "click track.wav" << "";
    QTest::newRow("drum detail file") << "drums_kick.wav" << "drums";
    QTest::newRow("japanese and emoji") << QStringLiteral("ドラム Drums 🥁.wav") << "drums";
    QTest::newRow("accents and em dash") << QStringLiteral("Émilie — Vocal take.wav") << "vocals";
    // The whole name is searched, the extension included. Picking files by extension is left to
    // the folder scan.
    QTest::newRow("word in the extension") << "take1.other" << "other";
}

void TestPreviewRules::classify_name()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    // No match comes back as an empty optional and is turned into the empty string that the table
    // uses for it.
    QCOMPARE(classify_stem_name(name).value_or(QString()), key);
}

void TestPreviewRules::classify_files_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("files");  // file name per key
    // Without a melody file, the stem called other takes the melody key. The row below shows that
    // it keeps its own key once a real melody exists.
    QTest::newRow("other becomes melody")
        << QStringList{"/s/Drums.WAV", "/s/lead_vocal.flac", "/s/bass.wav", "/s/other.wav"}
        << QStringList{"drums", "vocals", "bass", "melody"}
        << QStringList{"Drums.WAV", "lead_vocal.flac", "bass.wav", "other.wav"};
    QTest::newRow("melody and other both kept") << QStringList{"/s/other.wav", "/s/melody.wav"}
                                                << QStringList{"other", "melody"}
                                                << QStringList{"other.wav", "melody.wav"};
    // Two rules meet here: the exact stem name beats the longer drums_kick, and the folder's own
    // drums.wav beats the one in the subfolder, although it is listed last.
    QTest::newRow("the separator's own stem wins over a drum detail")
        << QStringList{"/s/drums_kick.wav", "/s/sub/drums.wav", "/s/drums.wav"} << QStringList{"drums"}
        << QStringList{"drums.wav"};
    // Neither file has the plain stem name, but drums_kick is a detail made from the drums, so the
    // loop wins in spite of its later place in the list.
    QTest::newRow("a derived file only where nothing else claims the key")
        << QStringList{"/s/drums_kick.wav", "/s/Drum Loop.wav"} << QStringList{"drums"}
        << QStringList{"Drum Loop.wav"};
    // The file in the subfolder loses to both files above it; of those two, a comes before b by
    // name and not by place in the list.
    QTest::newRow("then the folder's own files, then name order")
        << QStringList{"/s/sub/lead vocals.wav", "/s/vocal b.wav", "/s/vocal a.wav"} << QStringList{"vocals"}
        << QStringList{"vocal a.wav"};
    QTest::newRow("six stems") << QStringList{"/s/guitar.wav", "/s/piano.flac", "/s/other.wav"}
                               << QStringList{"guitar", "piano", "melody"}
                               << QStringList{"guitar.wav", "piano.flac", "other.wav"};
    QTest::newRow("unclassified files ignored") << QStringList{"/s/click.wav", "/s/count-in.flac"} << QStringList{}
                                                << QStringList{};
    QTest::newRow("folder name does not count") << QStringList{"/s/drums/take.wav"} << QStringList{}
                                                << QStringList{};
}

void TestPreviewRules::classify_files()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, files);
    const StemMap map = classify_stem_files(paths);
    // Key lists are compared in order, so this also checks the order of the map. It guards the
    // loop below as well, which reads keys and files by the same index.
    QCOMPARE(map.keys(), keys);
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(QFileInfo(map.value(keys[i])).fileName(), files[i]);
}

void TestPreviewRules::classify_folder_layouts_data()
{
    QTest::addColumn<QStringList>("files");        // relative paths, created in this order and reversed
    QTest::addColumn<QStringList>("shown");        // "key=relative path" of the classification
    QTest::addColumn<QStringList>("repair_reads"); // "key=relative path" of the repair's sources

    const QStringList separated = {"drums.wav", "bass.wav", "other.wav", "vocals.wav"};
    const QStringList details = {"drums_kick.wav", "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"};
    const QStringList repaired = {"repaired/vocals_repaired.wav", "repaired/bass_repaired.wav",
                                  "repaired/melody_repaired.wav"};
    QTest::newRow("separation with drum details")
        << separated + details
        << QStringList{"drums=drums.wav", "bass=bass.wav", "vocals=vocals.wav", "melody=other.wav"}
        << QStringList{"drums=drums.wav", "vocals=vocals.wav", "bass=bass.wav", "melody=other.wav"};
    // The repaired melody claims the melody key, so other.wav stays under its own key in the
    // preview. The original vocals and bass win over their repaired versions. The repair reads
    // just the originals, with other.wav as the melody.
    QTest::newRow("after a repair, with drum details")
        << separated + details + repaired
        << QStringList{"drums=drums.wav", "bass=bass.wav", "other=other.wav", "vocals=vocals.wav",
                       "melody=repaired/melody_repaired.wav"}
        << QStringList{"drums=drums.wav", "vocals=vocals.wav", "bass=bass.wav", "melody=other.wav"};
    // drums.wav is still an original and may guide the repair, but the repaired files must not
    // become its input.
    QTest::newRow("originals gone: repaired files are shown, never repaired again")
        << QStringList{"drums.wav"} + details + repaired
        << QStringList{"drums=drums.wav", "vocals=repaired/vocals_repaired.wav", "bass=repaired/bass_repaired.wav",
                       "melody=repaired/melody_repaired.wav"}
        << QStringList{"drums=drums.wav"};
    // The details tie for the drums key and name order decides: hihat comes before kick,
    // percussion and snare. A single detail is good enough to show but not to guide a repair, so
    // nothing is read.
    QTest::newRow("only drum details: shown as drums, never the repair's guide")
        << details << QStringList{"drums=drums_hihat.wav"} << QStringList{};
    QTest::newRow("drums and no drums as FLAC, repaired, with drum details")
        << QStringList{"drums.flac", "no_drums.flac", "drums_kick.wav", "repaired/no_drums_repaired.wav"}
        << QStringList{"drums=drums.flac", "no_drums=no_drums.flac"}
        << QStringList{"drums=drums.flac", "no_drums=no_drums.flac"};
    // Compare the FLAC row above, where no_drums is read beside drums: here no_vocals is shown but
    // is not among the repair's sources.
    QTest::newRow("vocals and no vocals as MP3: nothing for the repair to go by")
        << QStringList{"vocals.mp3", "no_vocals.mp3"} << QStringList{"vocals=vocals.mp3", "no_vocals=no_vocals.mp3"}
        << QStringList{"vocals=vocals.mp3"};
    // no_drums already contains the bass, vocals and melody that are present on their own, so it
    // is shown but not read by the repair.
    QTest::newRow("the rest of the song beside the stems it holds: the stems are repaired")
        << separated + QStringList{"no_drums.wav"}
        << QStringList{"drums=drums.wav", "bass=bass.wav", "vocals=vocals.wav", "melody=other.wav",
                       "no_drums=no_drums.wav"}
        << QStringList{"drums=drums.wav", "vocals=vocals.wav", "bass=bass.wav", "melody=other.wav"};
    // guitar and piano are shown but are not among the repair's sources, which remain the same
    // four as without them.
    QTest::newRow("six stems")
        << separated + QStringList{"guitar.wav", "piano.wav"}
        << QStringList{"drums=drums.wav", "bass=bass.wav", "vocals=vocals.wav", "guitar=guitar.wav",
                       "piano=piano.wav", "melody=other.wav"}
        << QStringList{"drums=drums.wav", "vocals=vocals.wav", "bass=bass.wav", "melody=other.wav"};
}

// Whatever order the files were made in (and so listed in), a folder gives
// the same stems.
void TestPreviewRules::classify_folder_layouts()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, repair_reads);

    // Turns a map into sorted "key=relative path" texts. Sorting leaves out the order of the map,
    // which is not under test here, and the relative paths leave out the temporary folder's name.
    const auto described = [](const QString& root, const StemMap& map) {
        QStringList out;
        for (const auto& [key, path] : map)
            out.append(key + u'=' + QDir(root).relativeFilePath(path));
        out.sort();
        return out;
    };
    shown.sort();
    repair_reads.sort();
    // A second pass in a fresh folder creates the files in reverse, since the order in which a
    // file system lists them can depend on the order of their creation.
    for (const bool reversed : {false, true}) {
        QTemporaryDir dir;
        QStringList order = files;
        if (reversed)
            std::reverse(order.begin(), order.end());
        // Folder and name are passed separately because some rows have files in repaired, a folder
        // that is made only by writing into it.
        for (const QString& rel : order)
            QVERIFY(!test::write_file(QFileInfo(dir.filePath(rel)).path(), QFileInfo(rel).fileName()).isEmpty());
        // One scan feeds both functions, so the preview and the repair are judged on the same
        // list.
        const QStringList scanned = scan_stem_files(dir.path());
        QCOMPARE(described(dir.path(), classify_stem_files(scanned)), shown);
        QCOMPARE(described(dir.path(), repair_source_stems(scanned)), repair_reads);
    }
}

void TestPreviewRules::scan_walks_top_down_in_name_order()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString sub = QStringLiteral("曲 — Sub 🎛");
    const QString deeper = sub + QStringLiteral("/deeper");
    // Enough names that the listing order is unlikely to be the sorted one.
    for (const QString& folder : {root, root + u'/' + sub, root + u'/' + deeper}) {
        for (const char* name : {"vocals.wav", "drums.wav", "bass.flac", "other.wav", "b.wav", "a.wav"})
            QVERIFY(!test::write_file(folder, QString::fromUtf8(name)).isEmpty());
    }
    // An empty folder must add nothing to the result and must not stop the walk.
    QVERIFY(QDir(root).mkdir(QStringLiteral("empty")));

    const QStringList found = relative_to(root, scan_stem_files(root));

    // A folder's own files first, in name order whatever order the system
    // lists them in; then each subfolder, walked the same way.
    QStringList expected;
    // The folders form a single chain, so walking from the top down can give only one order: the
    // root, its subfolder, then the folder inside that.
    for (const QString& rel : {QString(), sub, deeper}) {
        // The listing also contains subfolders; the check of the endings below drops them. It can
        // be case-sensitive because the names written above are in small letters.
        QStringList names = system_listing(rel.isEmpty() ? root : root + u'/' + rel);
        // QString's own comparison goes by UTF-16 unit and would put characters beyond U+FFFF
        // before some below it, so the names are compared as UCS-4.
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
        for (const QString& name : names) {
            if (name.endsWith(QStringLiteral(".wav")) || name.endsWith(QStringLiteral(".flac")))
                expected.append(rel.isEmpty() ? name : rel + u'/' + name);
        }
    }
    QCOMPARE(found, expected);
    // The full paths join the given folder and the file name.
    QCOMPARE(scan_stem_files(root).first(), root + u'/' + found.first());
}

void TestPreviewRules::scan_takes_stem_files_only()
{
    QTemporaryDir dir;
    // Endings count in any mix of capitals, and a leading dot does not hide a file. The last name
    // is built to a byte length in UTF-8 rather than a character count.
    const QStringList stems = {QStringLiteral("Drums.WAV"), QStringLiteral("vocals.Flac"), QStringLiteral("no_vocals.MP3"),
                               QStringLiteral("Émilie — ボーカル 🎤.wav"), QStringLiteral(".hidden.wav"),
                               test::name_of_utf8_length(QStringLiteral("bass 🎸 "), QStringLiteral(".wav"))};
    for (const QString& name : stems)
        QVERIFY2(!test::write_file(dir.path(), name).isEmpty(), qPrintable(name));
    // Near misses: wav and mp3 have no dot, .wav has nothing before it, and drums.wav.bak ends in
    // something else. Compare .hidden.wav above, which is taken.
    for (const char* name : {"notes.txt", "mix.ogg", "take.m4a", "wav", "drums.wav.bak", ".wav", "mp3"})
        QVERIFY(!test::write_file(dir.path(), QString::fromUtf8(name)).isEmpty());
    // The name fits but it is a folder, so the ending alone must not be enough.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));

    QStringList names;
    for (const QString& p : scan_stem_files(dir.path()))
        names.append(QFileInfo(p).fileName());
    // Sets are compared because the order is another test's concern. The sizes are checked as
    // well, since a set would hide a file that was returned twice.
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()), QSet<QString>(stems.cbegin(), stems.cend()));
    QCOMPARE(names.size(), stems.size());
}

void TestPreviewRules::scan_does_not_follow_links_to_folders()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("stems"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const QString own = test::write_file(root, QStringLiteral("drums.wav"));
    QVERIFY(!test::write_file(elsewhere, QStringLiteral("vocals.wav")).isEmpty());
    QVERIFY(QFile::link(elsewhere, root + QStringLiteral("/linked folder")));
    QVERIFY(QFile::link(root, root + QStringLiteral("/loop")));  // would never end if followed
    // A link to a file is a file of the folder like any other.
    const QString file_link = root + QStringLiteral("/bass.wav");
    // The link is called bass.wav and its target vocals.wav. The scan has to return the link's own
    // path, because the name in this folder decides which stem it is.
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/vocals.wav"), file_link));

    QStringList found = scan_stem_files(root);
    found.sort();
    QCOMPARE(found, (QStringList{file_link, own}));
}

void TestPreviewRules::scan_skips_unreadable_and_missing_folders()
{
    QTemporaryDir dir;
    // A temporary folder is open to its owner alone. Others may read and enter this one, so that a
    // scan with another user's rights is stopped by the locked folder and not by the root.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    const QString root = dir.path();
    const QString own = test::write_file(root, QStringLiteral("drums.wav"));
    const QString locked = root + QStringLiteral("/locked");
    QVERIFY(!test::write_file(locked, QStringLiteral("vocals.wav")).isEmpty());
    const QString open = test::write_file(root + QStringLiteral("/open"), QStringLiteral("bass.wav"));
    // Taken away last, because with no permissions left the file inside could not have been
    // written.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));

    QStringList found;
    {
        // Lives only in this block: the scans run while it exists, and the permissions are
        // restored after it has gone.
        test::OrdinaryFileAccess access;
        if (!access.permissions_apply()) {
            // QSKIP leaves the function at once, so the rights are given back first; otherwise the
            // temporary folder could not be removed with its contents. Skipping is needed because
            // root, for example, reads folders whatever their permissions.
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("folder permissions cannot be made to apply to this user");
        }
        found = scan_stem_files(root);
        // A folder that cannot be read gives an empty list when it is the starting point too, not
        // just when it is met on the way.
        QVERIFY(scan_stem_files(locked).isEmpty());
    }
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The folder's own file comes first, then the one in open: the locked folder is passed over
    // and the walk goes on to its neighbour.
    QCOMPARE(found, (QStringList{own, open}));

    QVERIFY(scan_stem_files(dir.filePath(QStringLiteral("gone"))).isEmpty());
    QVERIFY(scan_stem_files(own).isEmpty());  // a file, not a folder
    QVERIFY(scan_stem_files(QString()).isEmpty());
}

void TestPreviewRules::pads_enabled_data()
{
    QTest::addColumn<QStringList>("map_keys");
    QTest::addColumn<QStringList>("missing");  // map keys whose file is gone
    QTest::addColumn<QStringList>("texts");    // list item texts
    QTest::addColumn<QStringList>("enabled");  // pad keys
    QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{} << QStringList{};
    // The expected keys follow the order of the pads, which the test loops over, and not the order
    // of the map.
    QTest::newRow("separated stems") << QStringList{"vocals", "drums", "bass", "melody"} << QStringList{}
                                     << QStringList{} << QStringList{"drums", "bass", "vocals", "melody"};
    // An entry in the map is not enough; its file has to exist.
    QTest::newRow("map file gone") << QStringList{"bass"} << QStringList{"bass"} << QStringList{}
                                   << QStringList{};
    // The same missing file, but a list item names the bass. The text alone decides here, so a pad
    // can be enabled although a later search for its file finds nothing.
    QTest::newRow("listed text enables, file not looked at")
        << QStringList{"bass"} << QStringList{"bass"} << QStringList{QStringLiteral("Bass — bass.wav")}
        << QStringList{"bass"};
    // The text contains both words, so a single detail file enables the general pad and its own.
    QTest::newRow("kick detail enables kick and drums")
        << QStringList{} << QStringList{} << QStringList{"drums_kick.wav"} << QStringList{"drums", "kick"};
    QTest::newRow("hihat detail") << QStringList{} << QStringList{} << QStringList{"drums_hihat.wav"}
                                  << QStringList{"drums", "hihat"};
    QTest::newRow("percussion detail") << QStringList{} << QStringList{} << QStringList{"drums_percussion.wav"}
                                       << QStringList{"drums", "perc"};
    QTest::newRow("vocal without s") << QStringList{} << QStringList{} << QStringList{"Lead Vocal take 2.wav"}
                                     << QStringList{"vocals"};
    QTest::newRow("hi-hat with hyphen") << QStringList{} << QStringList{} << QStringList{"HI-HAT loop.flac"}
                                        << QStringList{"hihat"};
    QTest::newRow("snare and melody by text")
        << QStringList{} << QStringList{} << QStringList{QStringLiteral("スネア snare 🥁.wav"), "Melody — other.wav"}
        << QStringList{"melody", "snare"};
    // guitar and other have files but no pad of their own, and an empty item text must not match
    // every pad.
    QTest::newRow("map keys outside the pads") << QStringList{"guitar", "other"} << QStringList{}
                                               << QStringList{""} << QStringList{};
    // The blank counts as much as the underscore: No vocals and no_vocals both mean the rest of
    // the song, and the text must match neither way.
    QTest::newRow("the rest of a song is not its stem")
        << QStringList{} << QStringList{} << QStringList{QStringLiteral("No vocals — no_vocals.wav"), "no drums.wav"}
        << QStringList{};
    // piano and casino end in no, so a careless search would read no vocals and no_bass here.
    QTest::newRow("a word that ends in no before a stem")
        << QStringList{} << QStringList{} << QStringList{"piano vocals.wav", "casino_bass.flac"}
        << QStringList{"bass", "vocals"};
}

void TestPreviewRules::pads_enabled()
{
    QFETCH(QStringList, map_keys);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, enabled);
    QTemporaryDir dir;
    const StemMap map = map_in(dir, map_keys, missing);
    QStringList usable;
    // Looping over the constant makes the result follow the pads' order, which the rows rely on.
    for (const QString& key : QUICK_PAD_KEYS) {
        if (pad_enabled(key, map, texts))
            usable.append(key);
    }
    QCOMPARE(usable, enabled);
}

void TestPreviewRules::pad_file_data()
{
    // Items are "text|file" (file relative to the test folder, "-" for no
    // user-role data, "!" prefix for a file that does not exist).
    QTest::addColumn<QStringList>("map_keys");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");  // file name, or empty for none
    QTest::newRow("map first") << QStringList{"vocals"} << QStringList{} << QStringList{"lead vocal.wav|lead vocal.wav"}
                               << "vocals" << "vocals.wav";
    QTest::newRow("map file gone, list used")
        << QStringList{"vocals"} << QStringList{"vocals"} << QStringList{"lead vocal.wav|lead vocal.wav"} << "vocals"
        << "lead vocal.wav";
    // The vocals item is passed over, then both details would fit the drums; the upper one is
    // taken.
    QTest::newRow("first matching item from the top")
        << QStringList{} << QStringList{}
        << QStringList{QStringLiteral("Vocals — vocals.wav|vocals.wav"), "drums_kick.wav|drums_kick.wav",
                       "drums_snare.wav|drums_snare.wav"}
        << "drums" << "drums_kick.wav";
    // A matching item whose file is gone does not end the search, which goes on down the list.
    QTest::newRow("item whose file is gone skipped")
        << QStringList{} << QStringList{} << QStringList{"drums_kick.wav|!drums_kick.wav", "kick 2.wav|kick 2.wav"}
        << "kick" << "kick 2.wav";
    QTest::newRow("item without a path skipped")
        << QStringList{} << QStringList{} << QStringList{"snare.wav|-", "Snare roll.wav|Snare roll.wav"} << "snare"
        << "Snare roll.wav";
    QTest::newRow("perc finds percussion") << QStringList{} << QStringList{}
                                           << QStringList{"drums_percussion.wav|drums_percussion.wav"} << "perc"
                                           << "drums_percussion.wav";
    // The item text is searched, not the file name: hh.wav alone would not tell that it is a
    // hi-hat.
    QTest::newRow("hihat finds hi-hat") << QStringList{} << QStringList{} << QStringList{"Hi-Hat 🎩.wav|hh.wav"}
                                        << "hihat" << "hh.wav";
    QTest::newRow("vocals finds VOCAL") << QStringList{} << QStringList{} << QStringList{"VOCAL.WAV|VOCAL.WAV"}
                                        << "vocals" << "VOCAL.WAV";
    // Both sources fail, since the map's file and the listed file are gone, and the result is
    // empty rather than a path that leads nowhere.
    QTest::newRow("nothing found") << QStringList{"bass"} << QStringList{"bass"}
                                   << QStringList{QStringLiteral("Bass — bass.wav|!bass.wav")} << "bass" << "";
    QTest::newRow("vocals never finds the rest of the song")
        << QStringList{} << QStringList{}
        << QStringList{QStringLiteral("No vocals — no_vocals.wav|no_vocals.wav"), "Lead vocal.wav|Lead vocal.wav"}
        << "vocals" << "Lead vocal.wav";
    QTest::newRow("the rest of the song by its role") << QStringList{"vocals", "no_vocals"} << QStringList{}
                                                     << QStringList{} << "no_vocals" << "no_vocals.wav";
}

void TestPreviewRules::pad_file()
{
    QFETCH(QStringList, map_keys);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, items);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const StemMap map = map_in(dir, map_keys, missing);
    QList<ListedItem> listed;
    for (const QString& entry : items) {
        const QString text = entry.section(u'|', 0, 0);
        // Takes everything after the first bar; the text before it is the item's label.
        QString file = entry.section(u'|', 1);
        // Stays an invalid QVariant for "-", which stands for an item that carries no path.
        QVariant data;
        // The marked path goes into the item without a file being written, so it names something
        // that does not exist. Other files are created on the spot.
        if (file.startsWith(u'!'))
            data = dir.filePath(file.mid(1));
        else if (file != QStringLiteral("-"))
            data = test::write_file(dir.path(), file);
        listed.append({text, data});
    }
    const auto found = pad_stem_file(key, map, listed);
    QCOMPARE(found ? QFileInfo(*found).fileName() : QString(), expected);
    // Shows that the path comes from the map or the item's data: the item text has no folder to
    // offer.
    if (found)
        QCOMPARE(QFileInfo(*found).path(), dir.path());
}

void TestPreviewRules::segment_end_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("end");  // -1: no end
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("reached");
    QTest::newRow("before the end") << true << qint64(45000) << qint64(44999) << false;
    // The end itself counts as reached: 44999 plays on, 45000 stops. A position that jumps past
    // it, as to 45321, must stop as well.
    QTest::newRow("at the end") << true << qint64(45000) << qint64(45000) << true;
    QTest::newRow("past the end") << true << qint64(45000) << qint64(45321) << true;
    QTest::newRow("no end") << true << qint64(-1) << qint64(99000) << false;
    QTest::newRow("not watched") << false << qint64(45000) << qint64(99000) << false;
}

void TestPreviewRules::segment_end()
{
    QFETCH(bool, active);
    QFETCH(qint64, end);
    QFETCH(qint64, position);
    QFETCH(bool, reached);
    // Only negative numbers mean no end, so an end at 0 would still be passed on as a real one.
    const std::optional<qint64> end_ms = end >= 0 ? std::optional<qint64>(end) : std::nullopt;
    QCOMPARE(segment_reached_end(active, end_ms, position), reached);
}

void TestPreviewRules::stem_pad_roles_data()
{
    QTest::addColumn<QStringList>("map_keys");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("texts");   // list item texts
    QTest::addColumn<QStringList>("roles");   // of the Drums, Bass, Vocals and Melody pads

    const QStringList own = {"drums", "bass", "vocals", "melody"};
    QTest::newRow("four stems") << own << QStringList{} << QStringList{} << own;
    // The rest of the song takes the Melody pad, which is free because there is no melody stem.
    // The Drums and Bass pads keep their own roles although neither file exists.
    QTest::newRow("vocals and no vocals") << QStringList{"vocals", "no_vocals"} << QStringList{} << QStringList{}
                                          << QStringList{"drums", "bass", "vocals", "no_vocals"};
    QTest::newRow("drums and no drums") << QStringList{"drums", "no_drums"} << QStringList{} << QStringList{}
                                        << QStringList{"drums", "bass", "vocals", "no_drums"};
    // Here the melody has a stem of its own and keeps its pad, so the rest moves to the Vocals pad
    // instead.
    QTest::newRow("other (the melody) and no other") << QStringList{"melody", "no_other"} << QStringList{}
                                                     << QStringList{} << QStringList{"drums", "bass", "no_other", "melody"};
    // A listed text is enough to hold a pad: the melody file is not in the map, yet no_bass goes
    // to Vocals and not to Melody.
    QTest::newRow("a file added by hand keeps its pad")
        << QStringList{"bass", "no_bass"} << QStringList{} << QStringList{"Melody take.wav"}
        << QStringList{"drums", "bass", "no_bass", "melody"};
    // The key is in the map but its file is not on disk, so no pad is given away and the usual
    // four roles remain.
    QTest::newRow("the rest of the song gone") << QStringList{"vocals", "no_vocals"} << QStringList{"no_vocals"}
                                               << QStringList{} << own;
}

void TestPreviewRules::stem_pad_roles()
{
    QFETCH(QStringList, map_keys);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, roles);
    QTemporaryDir dir;
    // The namespace is needed because inside this method the plain name finds the test method
    // itself and not the function under test.
    QCOMPARE(stemdesk::stem_pad_roles(map_in(dir, map_keys, missing), texts), roles);
}

// Runs without a window system, on a QCoreApplication, which still provides the event loop that
// the queued signal test depends on.
QTEST_GUILESS_MAIN(TestPreviewRules)
#include "test_preview_rules.moc"
