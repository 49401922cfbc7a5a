// The preview list of the main window, which shows the song's working
// list: a folder of stems made the song's stems, files added by hand,
// removing and clearing items (the pads and the host's stem follow),
// refreshing the stems folder, the list's buttons and selection, and
// saving a copy of an item.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "support/ordinary_file_access.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_actions.h"
#include "support/ui/list_support.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Extends the shared window fixture with two shortcuts for the tests below: the file paths behind
// the list's rows, in row order, and a click on the save button.
struct Window : WindowUnderTest {
    QStringList paths() const { return item_paths(ui.list(QStringLiteral("Preview list"))); }
    // QVERIFY returns from the function it stands in, so a failed click marks the test as failed
    // but the calling test carries on after save_copy().
    void save_copy() { QVERIFY(ui.click(QStringLiteral("Save Preview as WAV\u2026"))); }
};

// Stands between the role and the file name in a stem's row, as in "Drums — drums.wav". Being a
// QString, it also lets the plain literals beside it be joined with +.
const QString DASH = QStringLiteral(" \u2014 ");

// Hidden entries are listed too, so a hidden temporary file left by a save shows up when two
// listings are compared. The names come sorted, and a folder that does not exist gives an empty
// list.
QStringList names_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty bytes also
// proves that the file exists and is readable.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// setFileTime needs an open file, and ReadWrite opens it without truncating, so the bytes written
// earlier stay. False if either the opening or the change of time fails.
bool set_modified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// Writes `names` (relative paths) below `folder`; the full paths.
QStringList write_files(const QString& folder, const QStringList& names)
{
    QStringList paths;
    // A name may carry a subfolder: "repaired/vocals_repaired.wav" is split so that "repaired"
    // joins the folder argument and only "vocals_repaired.wav" is passed as the file name.
    for (const QString& rel : names)
        paths.append(write_file(QFileInfo(folder + u'/' + rel).path(), QFileInfo(rel).fileName()));
    return paths;
}

// Owner may do everything, others may list and enter. save_copy_failures uses it both to let
// another user reach the files in the temporary folder and to undo the lock on the output folder.
constexpr QFileDevice::Permissions OPEN_FOLDER = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther;

// Deliberately not in the order of the list: loaded as stems, these four give the rows Vocals,
// Drums, Bass, Melody, with other.wav as the Melody.
const QStringList SEPARATION = {QStringLiteral("drums.wav"), QStringLiteral("bass.wav"), QStringLiteral("other.wav"),
                                QStringLiteral("vocals.wav")};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests share no state: each makes its own temporary folder and then
// its own window, in that order, so the window is destroyed before the folder is deleted.
class TestPreviewList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void load_folder_data();
    void load_folder();
    void add_folder_dialog();
    void refresh_rescans_the_stems_folder();
    void files_added_by_hand();
    void remove_selected();
    void clear_list_and_preview_state();
    void selection_enables_buttons();
    void save_copy_keeps_bytes_times_and_permissions();
    void save_copy_without_a_file_data();
    void save_copy_without_a_file();
    void save_copy_failures_data();
    void save_copy_failures();
};

// Qt Test calls this once, before the first test.
void TestPreviewList::initTestCase()
{
    init_system_for_tests();
}

// Each row gives the files to write, the list rows they should become and the keys of the stem
// map. The expected rows follow the order of the roles, not the order in which the files are
// written.
void TestPreviewList::load_folder_data()
{
    QTest::addColumn<QStringList>("files");     // relative to the stems folder
    QTest::addColumn<QStringList>("expected");  // the list's texts before the file added by hand
    QTest::addColumn<QStringList>("keys");      // the stem map's keys, sorted
    // Covers upper case in name and ending, a role found inside a longer name, and a text file
    // that is left out. With no melody file present, other.wav takes the Melody role.
    QTest::newRow("classified by name, each role once")
        << QStringList{"Drums.WAV", "lead_vocal.flac", "bass.wav", "other.wav", "guitar.wav", "notes.txt"}
        << QStringList{"Vocals" + DASH + "lead_vocal.flac", "Drums" + DASH + "Drums.WAV", "Bass" + DASH + "bass.wav",
                       "Melody" + DASH + "other.wav", "Guitar" + DASH + "guitar.wav"}
        << QStringList{"bass", "drums", "guitar", "melody", "vocals"};
    // The counterpart of the row above: once melody.wav holds the Melody role, the same other.wav
    // is shown as Other under its own key.
    QTest::newRow("melody and other both shown")
        << QStringList{"other.wav", "melody.wav"}
        << QStringList{"Melody" + DASH + "melody.wav", "Other" + DASH + "other.wav"}
        << QStringList{"melody", "other"};
    // Seven files give four rows. A repaired file takes the place of the plain one with its role,
    // and melody_repaired.wav displaces other.wav, which had been standing in for the melody;
    // drums.wav has no repaired file and stays.
    QTest::newRow("after a repair: each stem once, with its repaired file")
        << QStringList{"drums.wav", "vocals.wav", "bass.wav", "other.wav", "repaired/vocals_repaired.wav",
                       "repaired/bass_repaired.wav", "repaired/melody_repaired.wav"}
        << QStringList{"Vocals" + DASH + "vocals_repaired.wav", "Drums" + DASH + "drums.wav",
                       "Bass" + DASH + "bass_repaired.wav", "Melody" + DASH + "melody_repaired.wav"}
        << QStringList{"bass", "drums", "melody", "vocals"};
    // A name such as drums_kick.wav must land on its own role and not on a second Drums. Key and
    // label can differ: the key "hihat" is shown as "Hi-Hats".
    QTest::newRow("drum details by role")
        << QStringList{"drums.wav", "vocals.wav", "drums_percussion.wav", "drums_kick.wav", "drums_hihat.wav"}
        << QStringList{"Vocals" + DASH + "vocals.wav", "Drums" + DASH + "drums.wav", "Kick" + DASH + "drums_kick.wav",
                       "Hi-Hats" + DASH + "drums_hihat.wav", "Percussion" + DASH + "drums_percussion.wav"}
        << QStringList{"drums", "hihat", "kick", "percussion", "vocals"};
    const QString long_other = name_of_utf8_length(QStringLiteral("伴奏 accompaniment ✨ "), QStringLiteral(".wav"));
    // The drums lie one folder down, so subfolders are searched, yet the row shows the bare file
    // name. long_other contains neither "other" nor "melody" and is still expected as the Melody.
    QTest::newRow("musicians' file names")
        << QStringList{QStringLiteral("Émilie — Lead Vocal 🎤.wav"), QStringLiteral("曲 01/ドラム Drums 🥁.flac"),
                       QStringLiteral("Bass ベース (DI).wav"), long_other}
        << QStringList{QStringLiteral("Vocals — Émilie — Lead Vocal 🎤.wav"), QStringLiteral("Drums — ドラム Drums 🥁.flac"),
                       QStringLiteral("Bass — Bass ベース (DI).wav"), "Melody" + DASH + long_other}
        << QStringList{"bass", "drums", "melody", "vocals"};
}

// The folder's stems replace the song's stems (they are not merged with
// them); a file added by hand stays, after them.
void TestPreviewList::load_folder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, keys);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("My Song — ステム"));
    // The list must hold no empty path before the folder is used; otherwise a missing file would
    // look like a wrong classification later.
    QVERIFY(!write_files(folder, files).contains(QString()));
    Window w;
    // The earlier stems share file names with the new folder and add a guitar. Merging instead of
    // replacing would therefore leave a guitar row behind in the cases whose folder has none.
    const QStringList earlier = write_files(dir.filePath(QStringLiteral("earlier")), SEPARATION + QStringList{"guitar.wav"});
    set_separated_stems(w.dlg, earlier);
    const QString by_hand = write_file(dir.path(), QStringLiteral("take 2.wav"));
    QVERIFY(add_files_by_hand(w, {by_hand}));
    // Five earlier stems and one file added by hand.
    QCOMPARE(w.ui.rows().size(), 6);

    QVERIFY(add_stems_folder(w, folder));
    QCOMPARE(w.ui.rows(), expected + QStringList{QStringLiteral("take 2.wav")});
    QCOMPARE(w.paths().last(), by_hand);
    // Names alone cannot tell the two sets apart, since both may hold a drums.wav, so the paths of
    // the stem rows must lie below the new folder.
    for (const QString& path : w.paths().mid(0, expected.size()))
        QVERIFY2(path.startsWith(folder + u'/'), qPrintable(path));
    // The map does not give its keys alphabetically (remove_selected gets drums before bass), so
    // they are sorted before the comparison.
    QStringList sorted_keys = w.dlg.session().stems().keys();
    sorted_keys.sort();
    QCOMPARE(sorted_keys, keys);
    QCOMPARE(w.dlg.session().stems_dir(), folder);
    QVERIFY(w.ui.can_click(QStringLiteral("Clear List")));
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewList::add_folder_dialog()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Stems — 曲"));
    write_file(folder, QStringLiteral("drums.wav"));
    Window w;

    // Cancel changes nothing.
    QVERIFY(w.ui.click(QStringLiteral("Add Folder of Stems\u2026")));
    // No answer was queued in file_answers, which counts as Cancel; the request itself is still
    // recorded in the log with its title and starting folder.
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].what, QStringLiteral("existing_dir"));
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Choose Folder of Stems"));
    QCOMPARE(w.log.asked[0].dir_or_name, w.dlg.session().recordings_dir());
    QVERIFY(w.dlg.session().stems_dir().isEmpty());
    QVERIFY(!w.ui.can_click(QStringLiteral("Refresh Stems Folder")));
    QVERIFY(!w.ui.can_click(QStringLiteral("Open Stems Folder")));

    QVERIFY(add_stems_folder(w, folder));
    QCOMPARE(w.dlg.session().stems_dir(), folder);
    QVERIFY(w.ui.can_click(QStringLiteral("Refresh Stems Folder")));
    QVERIFY(w.ui.can_click(QStringLiteral("Open Stems Folder")));
    QCOMPARE(w.ui.rows(), QStringList{"Drums" + DASH + "drums.wav"});

    // The next dialog opens in the stems folder.
    QVERIFY(w.ui.click(QStringLiteral("Add Folder of Stems\u2026")));
    // This dialog is cancelled as well, so it only shows the starting folder; the stems folder and
    // the single row must stay.
    QCOMPARE(w.log.asked.last().dir_or_name, folder);
    QCOMPARE(w.dlg.session().stems_dir(), folder);
    QCOMPARE(w.ui.rows().size(), 1);
}

void TestPreviewList::refresh_rescans_the_stems_folder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("stems"));
    const QString drums = write_file(folder, QStringLiteral("drums.wav"));
    Window w;
    QVERIFY(add_stems_folder(w, folder));
    QCOMPARE(w.ui.playable_pads(), QStringList{"Drums"});

    // Three changes at once: a new stem, a repaired version of it and a deleted one. The refresh
    // must end with a single row, the repaired vocals.
    write_file(folder, QStringLiteral("vocals.wav"));
    write_file(folder + QStringLiteral("/repaired"), QStringLiteral("vocals_repaired.wav"));
    QVERIFY(QFile::remove(drums));
    QVERIFY(w.ui.click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(w.ui.rows(), QStringList{"Vocals" + DASH + "vocals_repaired.wav"});
    // The song's stems are the folder's now: the drums went with their file.
    QCOMPARE(w.dlg.session().stems().keys(), QStringList{"vocals"});
    QCOMPARE(w.ui.playable_pads(), QStringList{"Vocals"});

    // A stems folder that is gone: nothing happens, nothing is said.
    QVERIFY(QDir(folder).removeRecursively());
    // The button can still be clicked because the session keeps the folder's path. The rows from
    // the last successful scan stay, even though their files are gone too.
    QVERIFY(w.ui.click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(w.ui.rows(), QStringList{"Vocals" + DASH + "vocals_repaired.wav"});
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewList::files_added_by_hand()
{
    QTemporaryDir dir;
    Window w;
    const QString long_name = name_of_utf8_length(QStringLiteral("Take 🎸 "), QStringLiteral(".wav"));
    const QStringList names = {QStringLiteral("Émilie — Lead Vocal (take 3).wav"), QStringLiteral("ドラム 🥁.flac"),
                               long_name};
    QStringList paths;
    for (const QString& name : names)
        paths.append(write_file(dir.filePath(QStringLiteral("takes")), name));
    QVERIFY(!paths.contains(QString()));

    // Cancelled: nothing changes. The dialog opens in the recordings folder
    // while there is no stems folder, else in the stems folder.
    QVERIFY(w.ui.click(QStringLiteral("Add WAV Files\u2026")));
    // An unanswered dialog is a cancelled one, so the list is still empty here.
    QCOMPARE(w.ui.rows(), QStringList());
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].what, QStringLiteral("open_files"));
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Add WAV/FLAC"));
    QCOMPARE(w.log.asked[0].dir_or_name, w.dlg.session().recordings_dir());
    QCOMPARE(w.log.asked[0].filter, QStringLiteral("Audio Files (*.wav *.flac *.mp3);;All Files (*)"));
    const QString stems = dir.filePath(QStringLiteral("stems"));
    write_file(stems, QStringLiteral("bass.wav"));
    QVERIFY(add_stems_folder(w, stems));
    QVERIFY(w.ui.click(QStringLiteral("Add WAV Files\u2026")));
    QCOMPARE(w.log.asked.last().dir_or_name, stems);

    // Each file once, by its name, after the stems; a file that is gone is
    // left out, and a folder is refused by name.
    QVERIFY(add_files_by_hand(w, {paths[0], dir.filePath(QStringLiteral("gone.wav")), paths[1], paths[0], dir.path()}));
    // Five entries were chosen and two become rows: paths[0] counts once although it comes twice,
    // the missing file is dropped and the folder is refused. Rows added by hand show the bare file
    // name without a role.
    QCOMPARE(w.ui.rows(), (QStringList{"Bass" + DASH + "bass.wav", names[0], names[1]}));
    QCOMPARE(w.paths(), (QStringList{QDir(stems).filePath(QStringLiteral("bass.wav")), paths[0], paths[1]}));
    // Exactly one message: the folder is named in a warning, while the missing file and the
    // duplicate are passed over silently.
    QCOMPARE(messages(w.log), QStringList{"warning: Not a File: " + dir.path() + " is not a regular file."});
    // Added by hand, they are no stems: the song's stems stay as they were.
    QCOMPARE(w.dlg.session().stems().keys(), QStringList{"bass"});

    // Appending keeps what is there; no file type test. The next dialog
    // opens where the last one was used.
    const QString notes = write_file(dir.path(), QStringLiteral("notes.txt"));
    QVERIFY(add_files_by_hand(w, {paths[2], notes}));
    // The stems folder is still set, but the folder of the files added before now takes precedence
    // as the starting place.
    QCOMPARE(w.log.asked.last().dir_or_name, QFileInfo(paths[0]).path());
    QCOMPARE(w.ui.rows(), (QStringList{"Bass" + DASH + "bass.wav", names[0], names[1], long_name,
                                       QStringLiteral("notes.txt")}));
}

void TestPreviewList::remove_selected()
{
    QTemporaryDir dir;
    Window w;
    // With the two files added next, the rows are 0 Vocals, 1 Drums, 2 Bass, 3 Melody, 4 a.wav, 5
    // b.wav; the row numbers used below depend on this order.
    set_separated_stems(w.dlg, write_files(dir.filePath(QStringLiteral("stems")), SEPARATION));
    QVERIFY(add_files_by_hand(w, {write_file(dir.path(), QStringLiteral("a.wav")), write_file(dir.path(), QStringLiteral("b.wav"))}));
    QCOMPARE(w.ui.rows().size(), 6);
    QVERIFY(!w.ui.can_click(QStringLiteral("Remove Selected")));

    // Several items, selected in any order, all go; the current one too.
    // The song's stems follow: their pads, and the stem a host is handed.
    QListWidget* list = w.ui.list(QStringLiteral("Preview list"));
    w.ui.select_row(0);  // Vocals
    // setSelected adds to the selection without moving the current item, so Vocals stays current
    // while three rows are selected.
    list->item(3)->setSelected(true);  // Melody
    list->item(5)->setSelected(true);  // b.wav
    QCOMPARE(list->selectedItems().size(), 3);
    QVERIFY(w.ui.click(QStringLiteral("Remove Selected")));
    QCOMPARE(w.ui.rows(), (QStringList{"Drums" + DASH + "drums.wav", "Bass" + DASH + "bass.wav", "a.wav"}));
    // Two of the three removed rows were stems, so two of the four keys are left. The order is the
    // map's own and is part of the check, unlike that of the pads, which are sorted first.
    QCOMPARE(w.dlg.session().stems().keys(), (QStringList{"drums", "bass"}));
    QStringList pads = w.ui.playable_pads();
    pads.sort();
    QCOMPARE(pads, (QStringList{"Bass", "Drums"}));
    // The vocals are gone, so the stem handed to a host has to be one that is still in the list.
    QCOMPARE(QFileInfo(w.dlg.get_selected_stem_path()).fileName(), QStringLiteral("drums.wav"));
    QVERIFY(w.ui.can_click(QStringLiteral("Clear List")));
    // Whether a current item remains after the removal is up to the list widget, so the button is
    // compared with that state and not with a fixed value.
    QCOMPARE(w.ui.can_click(QStringLiteral("Remove Selected")), list->currentItem() != nullptr);
    // The files stay.
    QCOMPARE(names_in(dir.filePath(QStringLiteral("stems"))), (QStringList{"bass.wav", "drums.wav", "other.wav", "vocals.wav"}));

    w.ui.select_row(0);
    // The last three rows include a file added by hand, so this empties the list through removal;
    // the buttons, pads and host stem must then match an empty list.
    list->selectAll();
    QVERIFY(w.ui.click(QStringLiteral("Remove Selected")));
    QCOMPARE(w.ui.rows(), QStringList());
    QVERIFY(!w.ui.can_click(QStringLiteral("Clear List")));
    QVERIFY(!w.ui.can_click(QStringLiteral("Remove Selected")));
    QCOMPARE(w.ui.playable_pads(), QStringList());
    QCOMPARE(w.dlg.get_selected_stem_path(), QString());
}

void TestPreviewList::clear_list_and_preview_state()
{
    QTemporaryDir dir;
    Window w;
    const QString wav = dir.filePath(QStringLiteral("stems/vocals.wav"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("stems"))));
    write_tone_wav(wav, 0.5);
    set_separated_stems(w.dlg, {wav});
    const QString take = write_file(dir.path(), QStringLiteral("take.wav"));
    QVERIFY(add_files_by_hand(w, {take}));
    w.ui.select_row(0);
    QVERIFY(w.ui.can_click(QStringLiteral("Save Preview as WAV\u2026")));
    // Gives the player a source directly, without playing, so that the end of the test can check
    // that it was left in place.
    w.dlg.preview_panel().player().media_player()->setSource(QUrl::fromLocalFile(wav));

    // Emptied: the stems leave the pads and the host too; the files and
    // the stems folder stay.
    QVERIFY(w.ui.click(QStringLiteral("Clear List")));
    QCOMPARE(w.ui.rows(), QStringList());
    for (const char* b : {"Clear List", "Remove Selected", "Save Preview as WAV\u2026"})
        QVERIFY2(!w.ui.can_click(QString::fromUtf8(b)), b);
    QVERIFY(!w.ui.can_click(QStringLiteral("Play Segment")));
    QVERIFY(w.dlg.session().stems().isEmpty());
    QCOMPARE(w.ui.playable_pads(), QStringList());
    QCOMPARE(w.dlg.get_selected_stem_path(), QString());
    QVERIFY(QFileInfo::exists(wav) && QFileInfo::exists(take));
    QCOMPARE(w.dlg.session().stems_dir(), QFileInfo(wav).path());

    // A new song ends the segment watch but leaves the player alone.
    QVERIFY(add_files_by_hand(w, {wav}));
    // Starts a segment from 0 to 2000, and the next line makes sure the watch is really on;
    // without that, the later checks that it ended would pass for nothing.
    w.dlg.preview_panel().player().play_segment(wav, 0, 2000);
    QVERIFY(w.dlg.preview_panel().player().segment_active());
    // The new song uses the same path as the old stem, so an unchanged player source at the end is
    // the old one kept, and the list must empty even for a file it already showed.
    SongSource another;
    another.path = wav;
    another.name = QStringLiteral("another song");
    w.dlg.session().set_source(another);
    QCOMPARE(w.ui.rows(), QStringList());
    QVERIFY(!w.dlg.preview_panel().player().segment_active());
    QVERIFY(!w.dlg.preview_panel().player().segment_end_ms());
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(wav));
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewList::selection_enables_buttons()
{
    QTemporaryDir dir;
    Window w;
    QVERIFY(add_files_by_hand(w, {write_file(dir.path(), QStringLiteral("a.wav")), write_file(dir.path(), QStringLiteral("b.wav"))}));
    const QStringList buttons = {QStringLiteral("Play Segment"), QStringLiteral("Save Preview as WAV\u2026"),
                                 QStringLiteral("Remove Selected")};
    // Adding files makes no row current, so the buttons stay off until one is selected.
    for (const QString& b : buttons)
        QVERIFY2(!w.ui.can_click(b), qPrintable(b));
    w.ui.select_row(1);
    for (const QString& b : buttons)
        QVERIFY2(w.ui.can_click(b), qPrintable(b));
    // Taking the current item away must switch the buttons off again, although the list still has
    // two rows.
    w.ui.list(QStringLiteral("Preview list"))->setCurrentItem(nullptr);
    for (const QString& b : buttons)
        QVERIFY2(!w.ui.can_click(b), qPrintable(b));
}

void TestPreviewList::save_copy_keeps_bytes_times_and_permissions()
{
    QTemporaryDir dir;
    Window w;
    // FLAC content saved under a .wav name: copied, not converted.
    QByteArray bytes("fLaC");
    // The cast keeps the low byte of i * 7, and as 7 is odd the values run through all 256 bytes,
    // zero and line ends included. With the four leading letters the file has 70004 bytes, so a
    // copy that stops early or treats the data as text would differ.
    for (int i = 0; i < 70000; ++i)
        bytes.append(static_cast<char>(i * 7));
    const QString source = write_file(dir.filePath(QStringLiteral("曲 — stems")), QStringLiteral("vocals.flac"), bytes);
    // So far back that a copy stamped with the present time cannot match, and compared to the
    // millisecond, so a time rounded to seconds would normally fail as well.
    const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-400).addMSecs(-123);
    QVERIFY(set_modified(source, when));
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(source, perms));
    // The target exists already with other, shorter content, so the save has to replace a file and
    // not just create one.
    const QString target = write_file(dir.filePath(QStringLiteral("out 🎧")), QStringLiteral("Émilie_copy.wav"),
                                      "an older copy");
    QVERIFY(add_files_by_hand(w, {source}));
    w.ui.select_row(0);
    // Adding the file opened a dialog of its own; clearing the log makes the save dialog the first
    // and only entry.
    w.log.asked.clear();
    w.log.file_answers.push_back(target);

    w.save_copy();
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].what, QStringLiteral("save_file"));
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Save Preview as WAV…"));
    // The suggested name is built from the item's base name: vocals.flac gives vocals_copy.wav,
    // whatever the ending of the source.
    QCOMPARE(w.log.asked[0].dir_or_name, QStringLiteral("vocals_copy.wav"));
    QCOMPARE(w.log.asked[0].filter, QStringLiteral("WAV (*.wav)"));
    QCOMPARE(messages(w.log), QStringList{QStringLiteral("information: Saved: Copied to:\n") + target});
    QCOMPARE(contents(target), bytes);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), when);
    // Compared with the source's reported permissions and not with perms, because Qt also reports
    // flags for the current user that were not set here.
    QCOMPARE(QFileInfo(target).permissions(), QFileInfo(source).permissions());
    QCOMPARE(contents(source), bytes);
    // Nothing but the target may be left in its folder, such as a temporary file from the copying.
    QCOMPARE(names_in(QFileInfo(target).path()), QStringList{QStringLiteral("Émilie_copy.wav")});
}

void TestPreviewList::save_copy_without_a_file_data()
{
    QTest::addColumn<bool>("deleted");  // the current item's file deleted, else the dialog cancelled
    QTest::newRow("current item's file deleted") << true;
    QTest::newRow("dialog cancelled") << false;
}

void TestPreviewList::save_copy_without_a_file()
{
    QFETCH(bool, deleted);
    QTemporaryDir dir;
    Window w;
    const QString source = write_file(dir.path(), QStringLiteral("vocals.wav"));
    QVERIFY(add_files_by_hand(w, {source}));
    QVERIFY(!w.ui.can_click(QStringLiteral("Save Preview as WAV\u2026")));  // nothing selected
    w.ui.select_row(0);
    // Deleted after the row was selected, so the button is still enabled and the click reaches the
    // code that looks for the file.
    if (deleted)
        QVERIFY(QFile::remove(source));
    w.log.asked.clear();

    // Listed after the deletion, so the comparison at the end covers only what the save itself
    // did.
    const QStringList before = names_in(dir.path());
    w.save_copy();
    if (deleted) {
        // The missing file is noticed before the dialog opens, so the user is not asked for a name
        // first.
        QVERIFY(w.log.asked.isEmpty());
        QCOMPARE(messages(w.log), QStringList{"information: No Selection: Select a WAV/FLAC item in the list."});
    } else {
        // No answer is queued, so the dialog counts as cancelled: asked once, then no message and
        // no new file.
        QCOMPARE(w.log.asked.size(), 1);
        QVERIFY(w.log.shown.isEmpty());
    }
    QCOMPARE(names_in(dir.path()), before);
}

void TestPreviewList::save_copy_failures_data()
{
    // The words are keys that save_copy_failures turns into a path once its temporary folder
    // exists; "long" is handled by the final else.
    QTest::addColumn<QString>("target");  // "self", "link", "locked", "long"
    QTest::newRow("onto the file itself") << "self";
    QTest::newRow("onto the file through a link") << "link";
    QTest::newRow("into a folder that cannot be written") << "locked";
    QTest::newRow("name longer than 255 bytes") << "long";
}

void TestPreviewList::save_copy_failures()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    // QTemporaryDir makes a folder that its owner alone can enter. The locked case runs the save
    // as an ordinary user, who must be able to pass through it to the source.
    QVERIFY(QFile::setPermissions(dir.path(), OPEN_FOLDER));
    const QByteArray source_bytes("RIFF----WAVEfmt the take");
    const QByteArray target_bytes("RIFF an older copy");
    const QString source = write_file(dir.filePath(QStringLiteral("stems")), QStringLiteral("vocals.wav"), source_bytes);
    const QString out = dir.filePath(QStringLiteral("out"));
    QString chosen;
    if (target == QStringLiteral("self")) {
        chosen = source;
    } else if (target == QStringLiteral("link")) {
        // Writing through the link would overwrite the source itself, which the comparison with
        // source_bytes would show.
        chosen = out + QStringLiteral("/vocals link.wav");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(QFile::link(source, chosen));
    } else if (target == QStringLiteral("locked")) {
        // The older copy has to be written before the folder loses its write permission, since no
        // file can be added to it afterwards by an ordinary user.
        chosen = write_file(out, QStringLiteral("vocals_copy.wav"), target_bytes);
        QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther));
    } else {
        QVERIFY(QDir().mkpath(out));
        // 256 bytes is one more than the 255 that common file systems allow for a name, so the
        // folder is fine and the name alone makes the save fail.
        chosen = out + u'/' + name_of_utf8_length(QStringLiteral("vocals_copy "), QStringLiteral(".wav"), 256);
    }
    Window w;
    QVERIFY(add_files_by_hand(w, {source}));
    w.ui.select_row(0);
    w.log.file_answers.push_back(chosen);
    // For the "self" case the out folder was not made, so this list is empty and must be empty
    // again at the end.
    const QStringList out_before = names_in(out);
    const QStringList stems_before = names_in(QFileInfo(source).path());

    {
        // The locked folder stops an ordinary user only, so the save runs as one.
        std::optional<OrdinaryFileAccess> access;
        if (target == QStringLiteral("locked")) {
            access.emplace();
            // QSKIP returns from the test at once, so the cleaning up comes first: normal access
            // is given back, then the folder is unlocked.
            if (!access->permissions_apply()) {
                access.reset();
                QFile::setPermissions(out, OPEN_FOLDER);
                QSKIP("folder permissions cannot be made to apply to this user");
            }
        }
        w.save_copy();
    }
    // Unlocked again so that the folder can be listed below and the temporary folder can be
    // deleted. The result is ignored, as the call simply fails where the folder does not exist.
    QFile::setPermissions(out, OPEN_FOLDER);

    // Each of the four causes must give exactly one message, critical and owned by the main
    // window. Its text depends on the cause, so it is only required not to be empty.
    QCOMPARE(w.log.titles(), QStringList{"Save Error"});
    QCOMPARE(w.log.shown[0].kind, Prompts::Kind::Critical);
    QVERIFY(!w.log.shown[0].text.isEmpty());
    QCOMPARE(w.log.shown[0].parent, &w.dlg);
    // A failed save must leave everything as it was: the source's bytes, the older copy in the
    // locked case, and the names in both folders, so no partial file remains.
    QCOMPARE(contents(source), source_bytes);
    if (target == QStringLiteral("locked"))
        QCOMPARE(contents(chosen), target_bytes);
    QCOMPARE(names_in(out), out_before);
    QCOMPARE(names_in(QFileInfo(source).path()), stems_before);
    // The item stays in the list, so the user can try again with another target.
    QCOMPARE(w.paths(), QStringList{source});
}

QTEST_MAIN(TestPreviewList)
#include "test_preview_list.moc"
