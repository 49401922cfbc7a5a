// The preview list of the main window: rebuilding from a stem map,
// appending, removing and clearing items, loading and refreshing a folder
// of stems, the list's buttons and selection, and saving a copy of an item.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidgetItem>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "support/ordinary_file_access.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

struct Window : test::WindowUnderTest {
    QStringList texts() const { return test::item_texts(preview_ui(dlg).preview_list); }
    QStringList paths() const { return test::item_paths(preview_ui(dlg).preview_list); }
};

const QString DASH = QStringLiteral(" \u2014 ");

QStringList names_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool set_modified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

constexpr QFileDevice::Permissions OPEN_FOLDER = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther;

}  // namespace

class TestPreviewList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rebuild_from_map();
    void add_paths();
    void remove_selected();
    void clear_list_and_preview_state();
    void load_folder_data();
    void load_folder();
    void add_folder_dialog();
    void refresh_rescans_the_stems_folder();
    void add_wav_files();
    void selection_enables_buttons();
    void save_copy_keeps_bytes_times_and_permissions();
    void save_copy_without_a_file_data();
    void save_copy_without_a_file();
    void save_copy_failures_data();
    void save_copy_failures();
};

void TestPreviewList::initTestCase()
{
    test::init_system_for_tests();
}

void TestPreviewList::rebuild_from_map()
{
    QTemporaryDir dir;
    Window w;
    StemMap map;
    for (const char* key : {"other", "piano", "guitar", "bass", "drums", "vocals", "kick"})
        map.insert(QString::fromUtf8(key), test::write_file(dir.path(), QString::fromUtf8(key) + QStringLiteral(".wav")));
    map.insert(QStringLiteral("melody"), dir.filePath(QStringLiteral("melody.wav")));  // no such file
    w.dlg.preview_panel().add_items({test::write_file(dir.path(), QStringLiteral("drums_kick.wav"))});

    w.dlg.preview_panel().populate_from_map(map);
    QCOMPARE(w.texts(), (QStringList{"Vocals" + DASH + "vocals.wav", "Drums" + DASH + "drums.wav",
                                     "Bass" + DASH + "bass.wav", "Guitar" + DASH + "guitar.wav",
                                     "Piano" + DASH + "piano.wav", "Kick" + DASH + "kick.wav",
                                     "Other" + DASH + "other.wav"}));
    QCOMPARE(w.paths().first(), map.value(QStringLiteral("vocals")));
    QCOMPARE(w.paths().last(), map.value(QStringLiteral("other")));
    QVERIFY(preview_ui(w.dlg).clear_list_btn->isEnabled());
    QVERIFY(w.dlg.session().stems().isEmpty());  // the list and the map are independent

    w.dlg.preview_panel().populate_from_map({});
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 0);
    QVERIFY(!preview_ui(w.dlg).clear_list_btn->isEnabled());
}

void TestPreviewList::add_paths()
{
    QTemporaryDir dir;
    Window w;
    const QString long_name = test::name_of_utf8_length(QStringLiteral("Take 🎸 "), QStringLiteral(".wav"));
    const QStringList names = {QStringLiteral("Émilie — Lead Vocal (take 3).wav"), QStringLiteral("ドラム 🥁.flac"),
                               long_name};
    QStringList paths;
    for (const QString& name : names)
        paths.append(test::write_file(dir.path(), name));
    QVERIFY(!paths.contains(QString()));

    w.dlg.preview_panel().add_items({paths[0], dir.filePath(QStringLiteral("gone.wav")), paths[1], QString(), paths[0]});
    QCOMPARE(w.texts(), (QStringList{names[0], names[1], names[0]}));
    QCOMPARE(w.paths(), (QStringList{paths[0], paths[1], paths[0]}));
    QVERIFY(preview_ui(w.dlg).clear_list_btn->isEnabled());

    // Appending keeps what is there; no file type test.
    const QString notes = test::write_file(dir.path(), QStringLiteral("notes.txt"));
    w.dlg.preview_panel().add_items({paths[2], notes});
    QCOMPARE(w.texts(), (QStringList{names[0], names[1], names[0], long_name, QStringLiteral("notes.txt")}));

    w.dlg.preview_panel().clear_list();
    w.dlg.preview_panel().add_items({dir.filePath(QStringLiteral("gone.wav"))});
    QVERIFY(!preview_ui(w.dlg).clear_list_btn->isEnabled());
}

void TestPreviewList::remove_selected()
{
    QTemporaryDir dir;
    Window w;
    QStringList paths;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        paths.append(test::write_file(dir.path(), QString::fromUtf8(name)));
    test::set_separated_stems(w.dlg, {{QStringLiteral("vocals"), paths[1]}});
    w.dlg.preview_panel().add_items(paths);
    const StemMap map_before = w.dlg.session().stems();

    // Nothing selected: nothing happens.
    w.dlg.preview_panel().remove_selected();
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 4);

    // Several items, selected in any order, all go; the current one too.
    preview_ui(w.dlg).preview_list->setCurrentRow(3);
    preview_ui(w.dlg).preview_list->item(1)->setSelected(true);
    QCOMPARE(preview_ui(w.dlg).preview_list->selectedItems().size(), 2);
    w.dlg.preview_panel().remove_selected();
    QCOMPARE(w.texts(), (QStringList{"a.wav", "c.wav"}));
    QCOMPARE(w.dlg.session().stems(), map_before);
    QVERIFY(preview_ui(w.dlg).clear_list_btn->isEnabled());
    QCOMPARE(preview_ui(w.dlg).remove_sel_btn->isEnabled(), preview_ui(w.dlg).preview_list->currentItem() != nullptr);

    preview_ui(w.dlg).preview_list->selectAll();
    w.dlg.preview_panel().remove_selected();
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 0);
    QVERIFY(!preview_ui(w.dlg).clear_list_btn->isEnabled());
    QVERIFY(!preview_ui(w.dlg).remove_sel_btn->isEnabled());
    QCOMPARE(w.dlg.session().stems(), map_before);
}

void TestPreviewList::clear_list_and_preview_state()
{
    QTemporaryDir dir;
    Window w;
    const QString wav = dir.filePath(QStringLiteral("vocals.wav"));
    test::write_tone_wav(wav, 0.5);
    test::set_separated_stems(w.dlg, {{QStringLiteral("vocals"), wav}});
    w.dlg.preview_panel().add_items({wav, wav});
    preview_ui(w.dlg).preview_list->setCurrentRow(0);
    QVERIFY(preview_ui(w.dlg).save_preview_btn->isEnabled());
    w.dlg.preview_panel().player().media_player()->setSource(QUrl::fromLocalFile(wav));

    preview_ui(w.dlg).clear_list_btn->click();
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 0);
    for (QPushButton* b : {preview_ui(w.dlg).clear_list_btn, preview_ui(w.dlg).remove_sel_btn, preview_ui(w.dlg).save_preview_btn})
        QVERIFY(!b->isEnabled());
    QCOMPARE(w.dlg.session().stems().value(QStringLiteral("vocals")), wav);

    // A new source ends the segment watch but leaves the player alone.
    w.dlg.preview_panel().add_items({wav});
    w.dlg.preview_panel().player().play_segment(wav, 0, 2000);
    QVERIFY(w.dlg.preview_panel().player().segment_active());
    w.dlg.session().set_source(wav, QStringLiteral("another song"));
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 0);
    QVERIFY(!w.dlg.preview_panel().player().segment_active());
    QVERIFY(!w.dlg.preview_panel().player().segment_end_ms());
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(wav));
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewList::load_folder_data()
{
    QTest::addColumn<QStringList>("files");     // relative to the stems folder
    QTest::addColumn<QStringList>("expected");  // list texts
    QTest::addColumn<QStringList>("keys");      // map keys after the merge, sorted
    // The map holds "vocals" and "guitar" from an earlier separation.
    QTest::newRow("classified and merged")
        << QStringList{"Drums.WAV", "lead_vocal.flac", "bass.wav", "other.wav", "guitar.wav", "notes.txt"}
        << QStringList{"Vocals" + DASH + "lead_vocal.flac", "Drums" + DASH + "Drums.WAV", "Bass" + DASH + "bass.wav",
                       "Melody" + DASH + "other.wav", "Guitar" + DASH + "guitar.wav"}
        << QStringList{"bass", "drums", "guitar", "melody", "vocals"};
    QTest::newRow("melody and other both shown")
        << QStringList{"other.wav", "melody.wav"}
        << QStringList{"Melody" + DASH + "melody.wav", "Other" + DASH + "other.wav"}
        << QStringList{"guitar", "melody", "other", "vocals"};
    QTest::newRow("no stem files") << QStringList{"notes.txt", "mix.mp3"} << QStringList{}
                                   << QStringList{"guitar", "vocals"};
    QTest::newRow("rescan after a repair")
        << QStringList{"drums.wav", "vocals.wav", "bass.wav", "other.wav", "repaired/vocals_repaired.wav",
                       "repaired/bass_repaired.wav", "repaired/melody_repaired.wav"}
        << QStringList{"Vocals" + DASH + "vocals.wav", "Drums" + DASH + "drums.wav", "Bass" + DASH + "bass.wav",
                       "Melody" + DASH + "melody_repaired.wav", "Other" + DASH + "other.wav"}
        << QStringList{"bass", "drums", "guitar", "melody", "other", "vocals"};
    const QString long_other = test::name_of_utf8_length(QStringLiteral("伴奏 accompaniment ✨ "), QStringLiteral(".wav"));
    QTest::newRow("musicians' file names")
        << QStringList{QStringLiteral("Émilie — Lead Vocal 🎤.wav"), QStringLiteral("曲 01/ドラム Drums 🥁.flac"),
                       QStringLiteral("Bass ベース (DI).wav"), long_other}
        << QStringList{QStringLiteral("Vocals — Émilie — Lead Vocal 🎤.wav"), QStringLiteral("Drums — ドラム Drums 🥁.flac"),
                       QStringLiteral("Bass — Bass ベース (DI).wav"), "Melody" + DASH + long_other}
        << QStringList{"bass", "drums", "guitar", "melody", "vocals"};
}

void TestPreviewList::load_folder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, keys);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("My Song — ステム"));
    for (const QString& rel : files)
        QVERIFY2(!test::write_file(QFileInfo(folder + u'/' + rel).path(), QFileInfo(rel).fileName()).isEmpty(),
                 qPrintable(rel));
    Window w;
    const QString earlier_vocals = test::write_file(dir.path(), QStringLiteral("vocals.wav"));
    const QString guitar = test::write_file(dir.path(), QStringLiteral("guitar.wav"));
    test::set_separated_stems(w.dlg, StemMap{{QStringLiteral("vocals"), earlier_vocals}, {QStringLiteral("guitar"), guitar}});
    w.dlg.preview_panel().add_items({guitar});

    w.dlg.preview_panel().load_stems_folder(folder);
    QCOMPARE(w.texts(), expected);
    for (const QString& path : w.paths())
        QVERIFY(path.startsWith(folder + u'/'));
    // Entries replaced keep their place; new ones follow.
    QCOMPARE(w.dlg.session().stems().keys().mid(0, 2), (QStringList{"vocals", "guitar"}));
    QStringList sorted_keys = w.dlg.session().stems().keys();
    sorted_keys.sort();
    QCOMPARE(sorted_keys, keys);
    if (!files.contains(QStringLiteral("guitar.wav")))  // an earlier entry the folder does not replace
        QCOMPARE(w.dlg.session().stems().value(QStringLiteral("guitar")), guitar);
    // Every listed file is now the map's entry for its key.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString key = expected[i].section(DASH, 0, 0).toLower();
        QCOMPARE(w.dlg.session().stems().value(key), w.paths()[i]);
    }
    QCOMPARE(preview_ui(w.dlg).clear_list_btn->isEnabled(), !expected.isEmpty());
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewList::add_folder_dialog()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Stems — 曲"));
    test::write_file(folder, QStringLiteral("drums.wav"));
    Window w;

    // Cancel changes nothing.
    preview_ui(w.dlg).load_stems_folder_btn->click();
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].what, QStringLiteral("existing_dir"));
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Choose Folder of Stems"));
    QCOMPARE(w.log.asked[0].dir_or_name, w.dlg.session().recordings_dir());
    QVERIFY(w.dlg.session().stems_dir().isEmpty());
    QVERIFY(!preview_ui(w.dlg).refresh_stems_btn->isEnabled());

    w.log.file_answers.push_back(folder);
    preview_ui(w.dlg).load_stems_folder_btn->click();
    QCOMPARE(w.dlg.session().stems_dir(), folder);
    QVERIFY(preview_ui(w.dlg).refresh_stems_btn->isEnabled());
    QCOMPARE(w.texts(), QStringList{"Drums" + DASH + "drums.wav"});

    // The next dialog opens in the stems folder.
    preview_ui(w.dlg).load_stems_folder_btn->click();
    QCOMPARE(w.log.asked.last().dir_or_name, folder);
    QCOMPARE(w.dlg.session().stems_dir(), folder);
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 1);
}

void TestPreviewList::refresh_rescans_the_stems_folder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("stems"));
    const QString drums = test::write_file(folder, QStringLiteral("drums.wav"));
    Window w;
    w.log.file_answers.push_back(folder);
    preview_ui(w.dlg).load_stems_folder_btn->click();

    test::write_file(folder, QStringLiteral("vocals.wav"));
    QVERIFY(QFile::remove(drums));
    preview_ui(w.dlg).refresh_stems_btn->click();
    QCOMPARE(w.texts(), QStringList{"Vocals" + DASH + "vocals.wav"});
    // The map keeps the drums entry: a merge only replaces what it finds.
    QCOMPARE(w.dlg.session().stems().value(QStringLiteral("drums")), drums);

    // A stems folder that is gone: nothing happens, nothing is said.
    QVERIFY(QDir(folder).removeRecursively());
    preview_ui(w.dlg).refresh_stems_btn->click();
    QCOMPARE(w.texts(), QStringList{"Vocals" + DASH + "vocals.wav"});
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewList::add_wav_files()
{
    QTemporaryDir dir;
    const QString b = test::write_file(dir.path(), QStringLiteral("b — ボーカル.wav"));
    const QString a = test::write_file(dir.path(), QStringLiteral("a 🎹.flac"));
    const QString any = test::write_file(dir.path(), QStringLiteral("take.aiff"));
    Window w;

    preview_ui(w.dlg).add_wav_btn->click();  // cancelled
    QCOMPARE(preview_ui(w.dlg).preview_list->count(), 0);
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].what, QStringLiteral("open_files"));
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Add WAV/FLAC"));
    QCOMPARE(w.log.asked[0].dir_or_name, w.dlg.session().recordings_dir());
    QCOMPARE(w.log.asked[0].filter, QStringLiteral("Audio Files (*.wav *.flac);;All Files (*)"));

    w.dlg.session().set_stems_dir(dir.path());
    w.log.files_answers.push_back({b, a, any});
    preview_ui(w.dlg).add_wav_btn->click();
    QCOMPARE(w.log.asked.last().dir_or_name, dir.path());
    QCOMPARE(w.paths(), (QStringList{b, a, any}));
    QVERIFY(preview_ui(w.dlg).clear_list_btn->isEnabled());
}

void TestPreviewList::selection_enables_buttons()
{
    QTemporaryDir dir;
    Window w;
    w.dlg.preview_panel().add_items({test::write_file(dir.path(), QStringLiteral("a.wav")),
                              test::write_file(dir.path(), QStringLiteral("b.wav"))});
    const QList<QPushButton*> buttons = {preview_ui(w.dlg).play_btn, preview_ui(w.dlg).save_preview_btn, preview_ui(w.dlg).remove_sel_btn};
    for (QPushButton* b : buttons)
        QVERIFY(!b->isEnabled());
    preview_ui(w.dlg).preview_list->setCurrentRow(1);
    for (QPushButton* b : buttons)
        QVERIFY(b->isEnabled());
    preview_ui(w.dlg).preview_list->setCurrentItem(nullptr);
    for (QPushButton* b : buttons)
        QVERIFY(!b->isEnabled());
}

void TestPreviewList::save_copy_keeps_bytes_times_and_permissions()
{
    QTemporaryDir dir;
    Window w;
    // FLAC content saved under a .wav name: copied, not converted.
    QByteArray bytes("fLaC");
    for (int i = 0; i < 70000; ++i)
        bytes.append(static_cast<char>(i * 7));
    const QString source = test::write_file(dir.filePath(QStringLiteral("曲 — stems")), QStringLiteral("vocals.flac"), bytes);
    const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-400).addMSecs(-123);
    QVERIFY(set_modified(source, when));
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(source, perms));
    const QString target = test::write_file(dir.filePath(QStringLiteral("out 🎧")), QStringLiteral("Émilie_copy.wav"),
                                            "an older copy");
    w.dlg.preview_panel().add_items({source});
    preview_ui(w.dlg).preview_list->setCurrentRow(0);
    w.log.file_answers.push_back(target);

    preview_ui(w.dlg).save_preview_btn->click();
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].what, QStringLiteral("save_file"));
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Save Preview as WAV…"));
    QCOMPARE(w.log.asked[0].dir_or_name, QStringLiteral("vocals_copy.wav"));
    QCOMPARE(w.log.asked[0].filter, QStringLiteral("WAV (*.wav)"));
    QCOMPARE(test::messages(w.log), QStringList{QStringLiteral("information: Saved: Copied to:\n") + target});
    QCOMPARE(contents(target), bytes);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), when);
    QCOMPARE(QFileInfo(target).permissions(), QFileInfo(source).permissions());
    QCOMPARE(contents(source), bytes);
    QCOMPARE(names_in(QFileInfo(target).path()), QStringList{QStringLiteral("Émilie_copy.wav")});
}

void TestPreviewList::save_copy_without_a_file_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("no current item") << "none";
    QTest::newRow("current item's file deleted") << "deleted";
    QTest::newRow("dialog cancelled") << "cancel";
}

void TestPreviewList::save_copy_without_a_file()
{
    QFETCH(QString, situation);
    QTemporaryDir dir;
    Window w;
    const QString source = test::write_file(dir.path(), QStringLiteral("vocals.wav"));
    w.dlg.preview_panel().add_items({source});
    if (situation != QStringLiteral("none"))
        preview_ui(w.dlg).preview_list->setCurrentRow(0);
    if (situation == QStringLiteral("deleted"))
        QVERIFY(QFile::remove(source));

    const QStringList before = names_in(dir.path());
    w.dlg.preview_panel().save_preview_wav();
    if (situation == QStringLiteral("cancel")) {
        QCOMPARE(w.log.asked.size(), 1);
        QVERIFY(w.log.shown.isEmpty());
    } else {
        QVERIFY(w.log.asked.isEmpty());
        QCOMPARE(test::messages(w.log),
                 QStringList{"information: No Selection: Select a WAV/FLAC item in the list."});
    }
    QCOMPARE(names_in(dir.path()), before);
}

void TestPreviewList::save_copy_failures_data()
{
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
    QVERIFY(QFile::setPermissions(dir.path(), OPEN_FOLDER));
    const QByteArray source_bytes("RIFF----WAVEfmt the take");
    const QByteArray target_bytes("RIFF an older copy");
    const QString source = test::write_file(dir.filePath(QStringLiteral("stems")), QStringLiteral("vocals.wav"),
                                            source_bytes);
    const QString out = dir.filePath(QStringLiteral("out"));
    QString chosen;
    if (target == QStringLiteral("self")) {
        chosen = source;
    } else if (target == QStringLiteral("link")) {
        chosen = out + QStringLiteral("/vocals link.wav");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(QFile::link(source, chosen));
    } else if (target == QStringLiteral("locked")) {
        chosen = test::write_file(out, QStringLiteral("vocals_copy.wav"), target_bytes);
        QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther));
    } else {
        QVERIFY(QDir().mkpath(out));
        chosen = out + u'/' + test::name_of_utf8_length(QStringLiteral("vocals_copy "), QStringLiteral(".wav"), 256);
    }
    Window w;
    w.dlg.preview_panel().add_items({source});
    preview_ui(w.dlg).preview_list->setCurrentRow(0);
    w.log.file_answers.push_back(chosen);
    const QStringList out_before = names_in(out);
    const QStringList stems_before = names_in(QFileInfo(source).path());

    {
        // The locked folder stops an ordinary user only, so the save runs as one.
        std::optional<test::OrdinaryFileAccess> access;
        if (target == QStringLiteral("locked")) {
            access.emplace();
            if (!access->permissions_apply()) {
                access.reset();
                QFile::setPermissions(out, OPEN_FOLDER);
                QSKIP("folder permissions cannot be made to apply to this user");
            }
        }
        w.dlg.preview_panel().save_preview_wav();
    }
    QFile::setPermissions(out, OPEN_FOLDER);

    QCOMPARE(w.log.titles(), QStringList{"Save Error"});
    QCOMPARE(w.log.shown[0].kind, Prompts::Kind::Critical);
    QVERIFY(!w.log.shown[0].text.isEmpty());
    QCOMPARE(w.log.shown[0].parent, &w.dlg);
    QCOMPARE(contents(source), source_bytes);
    if (target == QStringLiteral("locked"))
        QCOMPARE(contents(chosen), target_bytes);
    QCOMPARE(names_in(out), out_before);
    QCOMPARE(names_in(QFileInfo(source).path()), stems_before);
    QCOMPARE(w.paths(), QStringList{source});
}

QTEST_MAIN(TestPreviewList)
#include "test_preview_list.moc"
