// The quick-play pads and the segment row of the main window, short of
// hearing anything: which pads are usable, which file a pad or a segment
// hands to the player, the messages, and the segment's end watch.
// test_playback plays the same paths for real.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "ui/playback.h"
#include "session/pad_rules.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

struct Window : test::WindowUnderTest {
    // Pad keys in pad order with their Play and Stop buttons.
    QList<std::tuple<QString, QPushButton*, QPushButton*>> pads() const
    {
        return {{"drums", preview_ui(dlg).drum.play_btn, preview_ui(dlg).drum.stop_btn}, {"bass", preview_ui(dlg).bass.play_btn, preview_ui(dlg).bass.stop_btn},
                {"vocals", preview_ui(dlg).voc.play_btn, preview_ui(dlg).voc.stop_btn},  {"melody", preview_ui(dlg).melody.play_btn, preview_ui(dlg).melody.stop_btn},
                {"kick", preview_ui(dlg).kick.play_btn, preview_ui(dlg).kick.stop_btn},  {"snare", preview_ui(dlg).snare.play_btn, preview_ui(dlg).snare.stop_btn},
                {"hihat", preview_ui(dlg).hh.play_btn, preview_ui(dlg).hh.stop_btn},     {"perc", preview_ui(dlg).perc.play_btn, preview_ui(dlg).perc.stop_btn}};
    }
    // The keys of the usable pads. Nothing plays here (no audio output), so
    // no Stop may be usable.
    QStringList usable_pads() const
    {
        QStringList keys;
        for (const auto& [key, play, stop] : pads()) {
            if (stop->isEnabled())
                return {QStringLiteral("Stop usable with nothing playing on ") + key};
            if (play->isEnabled())
                keys.append(key);
        }
        return keys;
    }
    QPushButton* play_button(const QString& key) const
    {
        for (const auto& [k, play, stop] : pads()) {
            if (k == key)
                return play;
        }
        return nullptr;
    }
};

using Step = std::function<void(URLDemucsDialog&, const QTemporaryDir&)>;

}  // namespace

Q_DECLARE_METATYPE(Step)

class TestPads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pads_follow_map_and_list_data();
    void pads_follow_map_and_list();
    void pad_hands_its_file_to_the_player();
    void missing_pad_data();
    void missing_pad();
    void segment_refused_data();
    void segment_refused();
    void segment_sets_the_watch();
    void player_opens_any_file_name_data();
    void player_opens_any_file_name();
    void position_watch_data();
    void position_watch();
    void stop_ends_the_segment();
};

void TestPads::initTestCase()
{
    test::init_system_for_tests();
}

void TestPads::pads_follow_map_and_list_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("usable");
    QTest::newRow("nothing yet") << Step([](URLDemucsDialog&, const QTemporaryDir&) {}) << QStringList{};
    QTest::newRow("kick detail added") << Step([](URLDemucsDialog& dlg, const QTemporaryDir& dir) {
        dlg.preview_panel().add_items({test::write_file(dir.path(), QStringLiteral("drums_kick.wav"))});
    }) << QStringList{"drums", "kick"};
    QTest::newRow("drum details of every kind") << Step([](URLDemucsDialog& dlg, const QTemporaryDir& dir) {
        QStringList paths;
        for (const char* name : {"drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"})
            paths.append(test::write_file(dir.path(), QString::fromUtf8(name)));
        dlg.preview_panel().add_items(paths);
    }) << QStringList{"drums", "snare", "hihat", "perc"};
    QTest::newRow("stems from a folder") << Step([](URLDemucsDialog& dlg, const QTemporaryDir& dir) {
        for (const char* name : {"vocals.wav", "bass.wav", "other.wav"})
            test::write_file(dir.filePath(QStringLiteral("stems")), QString::fromUtf8(name));
        dlg.preview_panel().load_stems_folder(dir.filePath(QStringLiteral("stems")));
    }) << QStringList{"bass", "vocals", "melody"};
    QTest::newRow("map entry without a list item") << Step([](URLDemucsDialog& dlg, const QTemporaryDir& dir) {
        test::set_separated_stems(dlg, {{QStringLiteral("vocals"), test::write_file(dir.path(), QStringLiteral("v.wav"))}});
    }) << QStringList{"vocals"};
    QTest::newRow("list cleared, map file gone") << Step([](URLDemucsDialog& dlg, const QTemporaryDir& dir) {
        const QString bass = test::write_file(dir.path(), QStringLiteral("bass.wav"));
        dlg.preview_panel().populate_from_map({{QStringLiteral("bass"), bass}});
        QFile::remove(bass);
        dlg.preview_panel().clear_list();
    }) << QStringList{};
}

void TestPads::pads_follow_map_and_list()
{
    QFETCH(Step, step);
    QFETCH(QStringList, usable);
    QTemporaryDir dir;
    Window w;
    step(w.dlg, dir);
    QCOMPARE(w.usable_pads(), usable);
    QVERIFY(!preview_ui(w.dlg).stop_btn->isEnabled());
}

void TestPads::pad_hands_its_file_to_the_player()
{
    QTemporaryDir dir;
    Window w;
    const QString vocals = test::write_file(dir.path(), QStringLiteral("Émilie — ボーカル 🎤.wav"));
    const QString kick = test::write_file(dir.path(), QStringLiteral("drums_kick.wav"));
    test::set_separated_stems(w.dlg, {{QStringLiteral("vocals"), vocals}});
    w.dlg.preview_panel().add_items({vocals, kick});

    // No "drums" in the map: the first item whose text holds "drums".
    preview_ui(w.dlg).drum.play_btn->click();
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(kick));

    // A stem taken off the list still plays from the map.
    preview_ui(w.dlg).preview_list->setCurrentRow(0);
    w.dlg.preview_panel().remove_selected();
    QVERIFY(preview_ui(w.dlg).voc.play_btn->isEnabled());
    preview_ui(w.dlg).voc.play_btn->click();
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(vocals));

    // A pad leaves a running segment's watch in place.
    w.dlg.preview_panel().player().play_segment(vocals, 0, 45000);
    preview_ui(w.dlg).kick.play_btn->click();
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(kick));
    QVERIFY(w.dlg.preview_panel().player().segment_active());
    QCOMPARE(w.dlg.preview_panel().player().segment_end_ms(), std::optional<qint64>(45000));
    QVERIFY(w.log.shown.isEmpty());
}

void TestPads::missing_pad_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("drums") << "drums" << "No 'Drums' audio.";
    QTest::newRow("bass") << "bass" << "No 'Bass' audio.";
    QTest::newRow("vocals") << "vocals" << "No 'Vocals' audio.";
    QTest::newRow("melody") << "melody" << "No 'Melody' audio.";
    QTest::newRow("kick") << "kick" << "No 'Kick' audio.";
    QTest::newRow("snare") << "snare" << "No 'Snare' audio.";
    QTest::newRow("hihat") << "hihat" << "No 'Hihat' audio.";
    QTest::newRow("perc") << "perc" << "No 'Perc' audio.";
}

void TestPads::missing_pad()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    Window w;
    // Listed and in the map, then deleted: the pad stays usable, since the
    // list's text is not checked against the disk, and answers "Missing".
    const QString file = test::write_file(dir.path(), key + QStringLiteral(".wav"));
    test::set_separated_stems(w.dlg, {{key, file}});
    w.dlg.preview_panel().populate_from_map(w.dlg.session().stems());
    QVERIFY(QFile::remove(file));
    QVERIFY(w.play_button(key)->isEnabled());
    const QUrl before = w.dlg.preview_panel().player().media_player()->source();

    w.play_button(key)->click();
    QCOMPARE(test::messages(w.log), QStringList{"information: Missing: " + text});
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), before);

    // Called with nothing at all, the same answer.
    Window empty;
    empty.dlg.preview_panel().play_quick_stem(key);
    QCOMPARE(test::messages(empty.log), QStringList{"information: Missing: " + text});
}

void TestPads::segment_refused_data()
{
    QTest::addColumn<QString>("item");  // "none", "deleted" or "ok"
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    const QString no_file = QStringLiteral("information: No File: Select item.");
    const QString invalid = QStringLiteral("warning: Invalid Range: Enter valid times.");
    QTest::newRow("no current item") << "none" << "0:30" << "45" << no_file;
    QTest::newRow("current item's file deleted") << "deleted" << "0:30" << "45" << no_file;
    QTest::newRow("equal times") << "ok" << "0:45" << "45" << invalid;
    QTest::newRow("end before start") << "ok" << "1:00" << "0:59.9" << invalid;
    QTest::newRow("no end") << "ok" << "0:30" << "" << invalid;
    QTest::newRow("no start") << "ok" << "  " << "45" << invalid;
    QTest::newRow("unreadable time") << "ok" << "half past" << "45" << invalid;
}

void TestPads::segment_refused()
{
    QFETCH(QString, item);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QTemporaryDir dir;
    Window w;
    const QString earlier = dir.filePath(QStringLiteral("earlier.wav"));
    test::write_tone_wav(earlier, 1.0);
    const QString file = test::write_file(dir.path(), QStringLiteral("take — テイク.wav"));
    w.dlg.preview_panel().add_items({file});
    if (item != QStringLiteral("none"))
        preview_ui(w.dlg).preview_list->setCurrentRow(0);
    if (item == QStringLiteral("deleted"))
        QVERIFY(QFile::remove(file));
    preview_ui(w.dlg).start_edit->setText(start);
    preview_ui(w.dlg).end_edit->setText(end);
    // An earlier segment is being watched.
    w.dlg.preview_panel().player().play_segment(earlier, 0, 700);

    w.dlg.preview_panel().play_segment();
    QCOMPARE(test::messages(w.log), QStringList{message});
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(earlier));
    QVERIFY(w.dlg.preview_panel().player().segment_active());
    QCOMPARE(w.dlg.preview_panel().player().segment_end_ms(), std::optional<qint64>(700));
}

void TestPads::segment_sets_the_watch()
{
    QTemporaryDir dir;
    Window w;
    const QString file = dir.filePath(QStringLiteral("曲 — Song 🎶.wav"));
    test::write_tone_wav(file, 60.0, 8000, 1);
    w.dlg.preview_panel().add_items({file});
    preview_ui(w.dlg).preview_list->setCurrentRow(0);
    preview_ui(w.dlg).start_edit->setText(QStringLiteral("0:30"));
    preview_ui(w.dlg).end_edit->setText(QStringLiteral("45"));

    preview_ui(w.dlg).play_btn->click();
    QVERIFY(w.log.shown.isEmpty());
    QCOMPARE(w.dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(file));
    QVERIFY(w.dlg.preview_panel().player().segment_active());
    QCOMPARE(w.dlg.preview_panel().player().segment_end_ms(), std::optional<qint64>(45000));
    w.dlg.preview_panel().stop_playback();
}

void TestPads::player_opens_any_file_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "drums.wav";
    QTest::newRow("spaces and brackets") << "Lead Vocal (take 3) [final].wav";
    QTest::newRow("url characters") << "50% mix #2 ?.wav";
    QTest::newRow("accents and em dash") << QStringLiteral("Émilie — Überbass.wav");
    QTest::newRow("japanese") << QStringLiteral("ドラム・ステム.wav");
    QTest::newRow("emoji") << QStringLiteral("🥁 drums 🔥.wav");
    QTest::newRow("255 bytes") << test::name_of_utf8_length(QStringLiteral("ベース 🎸 "), QStringLiteral(".wav"));
}

void TestPads::player_opens_any_file_name()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("曲 — Song 🎶"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + u'/' + name;
    test::write_tone_wav(file, 3.0, 8000, 1);
    QMediaPlayer player;
    QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);

    set_local_source(&player, file);
    QCOMPARE(player.source(), QUrl::fromLocalFile(file));
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(3000), 10000);
    QCOMPARE(player.error(), QMediaPlayer::NoError);
    QCOMPARE(errors.count(), 0);

    // The next source replaces the first, whatever their names.
    const QString plain = dir.filePath(QStringLiteral("plain.wav"));
    test::write_tone_wav(plain, 1.0, 8000, 1);
    set_local_source(&player, plain);
    QCOMPARE(player.source(), QUrl::fromLocalFile(plain));
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(1000), 10000);
    set_local_source(&player, file);
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(3000), 10000);
    QCOMPARE(errors.count(), 0);
}

void TestPads::position_watch_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("end");  // -1: no end
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("still_active");
    QTest::newRow("before the end") << true << qint64(45000) << qint64(44999) << true;
    QTest::newRow("at the end") << true << qint64(45000) << qint64(45000) << false;
    QTest::newRow("past the end") << true << qint64(45000) << qint64(45321) << false;
    QTest::newRow("no end") << true << qint64(-1) << qint64(99000) << true;
    QTest::newRow("not active") << false << qint64(45000) << qint64(99000) << false;
}

void TestPads::position_watch()
{
    QFETCH(bool, active);
    QFETCH(qint64, end);
    QFETCH(qint64, position);
    QFETCH(bool, still_active);
    const std::optional<qint64> end_ms = end >= 0 ? std::optional<qint64>(end) : std::nullopt;
    QCOMPARE(active && !segment_reached_end(active, end_ms, position), still_active);
}

void TestPads::stop_ends_the_segment()
{
    Window w;
    w.dlg.preview_panel().player().play_segment(QStringLiteral("/nonexistent/take.wav"), 0, 2000);
    QVERIFY(w.dlg.preview_panel().player().segment_active());
    preview_ui(w.dlg).stop_btn->click();
    QVERIFY(!w.dlg.preview_panel().player().segment_active());
    QVERIFY(!w.dlg.preview_panel().player().segment_end_ms());
    QCOMPARE(w.dlg.preview_panel().player().media_player()->playbackState(), QMediaPlayer::StoppedState);
}

QTEST_MAIN(TestPads)
#include "test_pads.moc"
