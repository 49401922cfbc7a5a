// The preview window, short of hearing anything: its first state, opening
// and refilling from the main list (also while hidden), items named by
// their files with the full path as tool tip, the selection mirror by row,
// the time label (shown whole) and slider rules, a click on the seek bar,
// and dragging files out of either list. test_playback plays through it
// for real.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "core/time_text.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_actions.h"
#include "support/ui/list_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/playback.h"
#include "ui/preview_panel.h"
#include "ui/preview_popup.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Tests the preview window in two ways. Where the main list matters, the tests change that list
// through its buttons and compare the window's own list, which is refilled from it and takes over
// its current row but sends nothing back. Where only the label and the slider matter, they build
// the window alone and either emit the player's signals by hand or load a file of silence. Such an
// emitted signal moves the controls but not the player's own duration or position.
struct Window : WindowUnderTest {
    // Null when the button could not be clicked. The first click creates the window and later
    // clicks show the same one again, so the pointer stays good for the rest of the test.
    PreviewPopup* open()
    {
        if (!ui.click(QStringLiteral("Open Preview Window")))
            return nullptr;
        return dlg.preview_panel().popup();
    }
    QListWidget* list() const { return ui.list(QStringLiteral("Preview list")); }
};

// Keeps the order of `paths`, because the drag test compares order as well as content.
QList<QUrl> file_urls(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    return urls;
}

}  // namespace

class TestPreviewPopup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void first_state();
    void opening_an_empty_list();
    void opening_creates_once_and_refills();
    void hidden_window_follows_the_main_list();
    void selection_mirrored_by_row();
    void time_label_data();
    void time_label();
    void slider_follows_duration_and_handle();
    void click_on_the_seek_bar_jumps_there();
    void time_label_shown_whole();
    void drag_out_in_list_order();
    void closed_with_the_main_window();
};

void TestPreviewPopup::initTestCase()
{
    init_system_for_tests();
}

void TestPreviewPopup::first_state()
{
    PreviewPopup popup;
    QCOMPARE(popup.windowTitle(), QStringLiteral("Preview Player"));
    QVERIFY(!popup.isModal());
    QVERIFY(popup.isSizeGripEnabled());
    QCOMPARE(popup.controls().play_btn->text(), QStringLiteral("Play"));
    QCOMPARE(popup.controls().stop_btn->text(), QStringLiteral("Stop"));
    QCOMPARE(popup.controls().time_lbl->text(), QStringLiteral("0:00 / 0:00"));
    QCOMPARE(popup.controls().time_slider->minimum(), 0);
    // An empty range, 0 to 0: with nothing loaded there is nowhere to seek.
    QCOMPARE(popup.controls().time_slider->maximum(), 0);
    QCOMPARE(popup.controls().file_list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(!popup.controls().file_list->acceptDrops());
    QVERIFY(popup.media_player()->audioOutput() != nullptr);
}

void TestPreviewPopup::opening_an_empty_list()
{
    Window w;
    // The window is not made with the main window but on its first opening.
    QVERIFY(!w.dlg.preview_panel().popup());
    PreviewPopup* popup = w.open();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->parentWidget(), &w.dlg);
    QCOMPARE(popup->controls().file_list->count(), 0);
    // Play with no file to play must do nothing: no source is set, nothing starts and no message
    // appears.
    popup->controls().play_btn->click();
    QVERIFY(popup->media_player()->source().isEmpty());
    QCOMPARE(popup->media_player()->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(w.log.shown.isEmpty());
}

void TestPreviewPopup::opening_creates_once_and_refills()
{
    QTemporaryDir dir;
    Window w;
    const QString vocals = write_file(dir.filePath(QStringLiteral("曲 — Stems")), QStringLiteral("vocals.wav"));
    const QString kick = write_file(dir.path(), QStringLiteral("drums_kick 🥁.wav"));
    set_separated_stems(w.dlg, {vocals});
    QVERIFY(add_files_by_hand(w, {kick}));

    PreviewPopup* popup = w.open();
    QCOMPARE(item_paths(popup->controls().file_list), (QStringList{vocals, kick}));
    // The names stand alone here, whereas the main list puts the role before a stem's name.
    QCOMPARE(item_texts(popup->controls().file_list),
             (QStringList{QStringLiteral("vocals.wav"), QStringLiteral("drums_kick 🥁.wav")}));
    QCOMPARE(popup->controls().file_list->item(1)->toolTip(), QDir::toNativeSeparators(kick));

    // The file of a main-list item is gone: the next opening leaves it out.
    QVERIFY(QFile::remove(vocals));
    popup->close();
    QVERIFY(!popup->isVisible());
    // Closing only hid the window, so opening must return the same object with its list filled
    // anew.
    QCOMPARE(w.open(), popup);
    QVERIFY(popup->isVisible());
    QCOMPARE(item_paths(popup->controls().file_list), QStringList{kick});
    // The main list keeps the row of the deleted file, so from here on the two lists can differ in
    // length.
    QCOMPARE(w.list()->count(), 2);
}

void TestPreviewPopup::hidden_window_follows_the_main_list()
{
    QTemporaryDir dir;
    Window w;
    // Opened once so that it exists, then closed: the steps below must reach it without showing
    // it.
    PreviewPopup* popup = w.open();
    popup->close();
    const QString a = write_file(dir.path(), QStringLiteral("a — ア.wav"));
    const QString b = write_file(dir.path(), QStringLiteral("b 🎸.flac"));
    const QString folder = dir.filePath(QStringLiteral("stems"));
    const QString drums = write_file(folder, QStringLiteral("drums.wav"));
    const QString bass = write_file(folder, QStringLiteral("bass.wav"));

    // `a` is given twice and gets one row in the main list, so it appears once here too.
    QVERIFY(add_files_by_hand(w, {a, b, a}));
    QCOMPARE(item_paths(popup->controls().file_list), (QStringList{a, b}));
    w.ui.select_row(1);
    QVERIFY(w.ui.click(QStringLiteral("Remove Selected")));
    QCOMPARE(item_paths(popup->controls().file_list), QStringList{a});
    QVERIFY(add_stems_folder(w, folder));
    // Follows the order of the main list: the stems by role, then the file added by hand.
    QCOMPARE(item_paths(popup->controls().file_list), (QStringList{drums, bass, a}));
    QVERIFY(w.ui.click(QStringLiteral("Clear List")));
    QCOMPARE(popup->controls().file_list->count(), 0);
    // Clearing the list kept the stems folder, so a refresh can fill it again. With the drums
    // deleted first, only the bass comes back.
    QVERIFY(QFile::remove(drums));
    QVERIFY(w.ui.click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(item_paths(popup->controls().file_list), QStringList{bass});
    QVERIFY(!popup->isVisible());
}

void TestPreviewPopup::selection_mirrored_by_row()
{
    QTemporaryDir dir;
    Window w;
    QStringList paths;
    for (const char* name : {"r0.wav", "r1.wav", "r2.wav", "r3.wav"})
        paths.append(write_file(dir.path(), QString::fromUtf8(name)));
    QVERIFY(add_files_by_hand(w, paths));
    // Leaves four rows in the main list and three in the window: r0, r2, r3. From row 1 on, equal
    // row numbers mean different files.
    QVERIFY(QFile::remove(paths[1]));
    PreviewPopup* popup = w.open();
    QCOMPARE(popup->controls().file_list->count(), 3);

    w.ui.select_row(2);
    QCOMPARE(popup->controls().file_list->currentRow(), 2);
    // Row 2 is r2.wav in the main list but r3.wav here: the row number is carried over, not the
    // file.
    QCOMPARE(popup->controls().file_list->currentItem()->data(Qt::UserRole).toString(), paths[3]);
    w.ui.select_row(3);
    // The window has no row 3, so its current item is cleared instead of staying at the previous
    // row.
    QVERIFY(!popup->controls().file_list->currentItem());
    w.ui.select_row(0);
    QCOMPARE(popup->controls().file_list->currentItem()->data(Qt::UserRole).toString(), paths[0]);
    w.list()->setCurrentItem(nullptr);
    QVERIFY(!popup->controls().file_list->currentItem());

    // Nothing flows back.
    popup->controls().file_list->setCurrentRow(1);
    // The main list has had no current item since the step above, so any row sent back would show
    // here.
    QVERIFY(!w.list()->currentItem());
}

void TestPreviewPopup::time_label_data()
{
    QTest::addColumn<int>("file_seconds");  // 0: nothing loaded
    QTest::addColumn<qint64>("position_ms");
    QTest::addColumn<QString>("label");
    // Seconds are cut, not rounded: 65999 ms is 65 whole seconds, shown as 1:05. 222 s is 3:42.
    QTest::newRow("minutes") << 222 << qint64(65999) << "1:05 / 3:42";
    QTest::newRow("start") << 222 << qint64(0) << "0:00 / 3:42";
    // From one hour on there are three fields: 3727 s is 1 h 2 min 7 s, and 4500 s is 1:15:00.
    QTest::newRow("hours") << 4500 << qint64(3727000) << "1:02:07 / 1:15:00";
    QTest::newRow("duration not known") << 0 << qint64(5999) << "0:05 / 0:00";
}

void TestPreviewPopup::time_label()
{
    QFETCH(int, file_seconds);
    QFETCH(qint64, position_ms);
    QFETCH(QString, label);
    QTemporaryDir dir;
    PreviewPopup popup;
    if (file_seconds > 0) {
        // Silence compresses to almost nothing, so long files stay small.
        const QString file = dir.filePath(QStringLiteral("long — 長い.flac"));
        QVERIFY(run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("anullsrc=r=8000:cl=mono"), QStringLiteral("-t"),
                                  QString::number(file_seconds), file}));
        set_local_source(popup.media_player(), file);
        // The length arrives some time after loading, so the test waits for it. Whole seconds are
        // compared, which allows for a few extra milliseconds.
        QTRY_COMPARE_WITH_TIMEOUT(popup.media_player()->duration() / 1000, qint64(file_seconds), 10000);
    }
    // Emitted by hand, so the label can be tested at any position without playing or seeking.
    Q_EMIT popup.media_player()->positionChanged(position_ms);
    QCOMPARE(popup.controls().time_lbl->text(), label);
    // With no length known the slider's maximum is 0, which holds its value at 0 although the
    // label shows the position.
    QCOMPARE(popup.controls().time_slider->value(), file_seconds > 0 ? static_cast<int>(position_ms) : 0);
}

void TestPreviewPopup::slider_follows_duration_and_handle()
{
    PreviewPopup popup;
    QSlider* slider = popup.controls().time_slider;
    // Sets the slider's range only. The player itself has nothing loaded and still reports no
    // length, which is why the labels below end in "/ 0:00".
    Q_EMIT popup.media_player()->durationChanged(222000);
    QCOMPARE(slider->maximum(), 222000);
    Q_EMIT popup.media_player()->positionChanged(5000);
    QCOMPARE(slider->value(), 5000);

    // Handle held: reports rewrite the label, not the slider; moving the
    // handle rewrites the label with the handle's time.
    slider->setSliderDown(true);
    // 100500 ms is 100 whole seconds, so the label shows 1:40.
    slider->setSliderPosition(100500);
    QCOMPARE(popup.controls().time_lbl->text(), QStringLiteral("1:40 / 0:00"));
    Q_EMIT popup.media_player()->positionChanged(6000);
    QCOMPARE(popup.controls().time_lbl->text(), QStringLiteral("0:06 / 0:00"));
    QCOMPARE(slider->value(), 100500);
    slider->setSliderDown(false);
    // With the handle let go, the next report moves the slider again.
    Q_EMIT popup.media_player()->positionChanged(7000);
    QCOMPARE(slider->value(), 7000);

    // A negative length counts as none: the maximum becomes 0, and the value is pulled down from
    // 7000 with it.
    Q_EMIT popup.media_player()->durationChanged(-1);
    QCOMPARE(slider->maximum(), 0);
    QCOMPARE(slider->value(), 0);
}

namespace {

// Shows `popup` with `seconds` of silence (as FLAC, which compresses it to
// almost nothing) loaded into its player; false when the file could not be
// made or its length never arrived.
bool show_with_silence(PreviewPopup& popup, const QTemporaryDir& dir, int seconds)
{
    const QString file = dir.filePath(QStringLiteral("long — 長い.flac"));
    if (!run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("anullsrc=r=8000:cl=mono"), QStringLiteral("-t"), QString::number(seconds),
                           file}))
        return false;
    // Shown before loading, and waited for, so that the slider has its real size when a test
    // clicks on it.
    popup.show();
    if (!QTest::qWaitForWindowExposed(&popup))
        return false;
    set_local_source(popup.media_player(), file);
    // Handles events while it waits, for up to ten seconds; without them the length could not
    // arrive.
    return QTest::qWaitFor([&] { return popup.media_player()->duration() / 1000 == seconds; }, 10000);
}

}  // namespace

void TestPreviewPopup::click_on_the_seek_bar_jumps_there()
{
    QTemporaryDir dir;
    PreviewPopup popup;
    QVERIFY(show_with_silence(popup, dir, 200));
    QSlider* slider = popup.controls().time_slider;
    QCOMPARE(slider->maximum(), 200000);

    // Pressed three quarters along: the handle is there at once, and held.
    const QPoint at(slider->width() * 3 / 4, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(slider->isSliderDown());
    // The handle has a width of its own, so pixels and time do not match exactly. 6000 ms is 3
    // percent of the range.
    QVERIFY2(std::abs(slider->value() - 150000) <= 6000, qPrintable(QString::number(slider->value())));
    // Worked out from the slider's actual value, so the tolerance above cannot upset the text. 200
    // s is 3:20.
    QCOMPARE(popup.controls().time_lbl->text(), fmt_hms_from_seconds(slider->value() / 1000) + QStringLiteral(" / 3:20"));
    // Released: the player goes there.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    // The player carries out a seek in its own time, so its position is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(popup.media_player()->position(), qint64(slider->value()), 10000);

    // A click on the handle itself does not move it.
    const int before = slider->value();
    // The handle now lies under this point, so the click lands on it and must not shift it by a
    // few pixels.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(slider->value(), before);
}

void TestPreviewPopup::time_label_shown_whole()
{
    QTemporaryDir dir;
    PreviewPopup popup;
    QVERIFY(show_with_silence(popup, dir, 4500));
    // The smallest size allowed leaves the label the least room, and the times with hours make its
    // text long.
    popup.resize(popup.minimumSize());
    Q_EMIT popup.media_player()->positionChanged(3727000);
    QLabel* label = popup.controls().time_lbl;
    QCOMPARE(label->text(), QStringLiteral("1:02:07 / 1:15:00"));
    // The layout may need some events to settle, so this is retried. The label must be as wide as
    // its text and end inside the window.
    QTRY_VERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text())
                && label->geometry().right() < popup.width());
}

void TestPreviewPopup::drag_out_in_list_order()
{
    QTemporaryDir dir;
    Window w;
    QStringList paths;
    const QStringList names = {QStringLiteral("Émilie — Vocal 🎤.wav"), QStringLiteral("ドラム drums.flac"),
                               name_of_utf8_length(QStringLiteral("bass "), QStringLiteral(".wav")),
                               QStringLiteral("gone.wav")};
    for (const QString& name : names)
        paths.append(write_file(dir.path(), name));
    QVERIFY(add_files_by_hand(w, paths));
    PreviewPopup* popup = w.open();
    // Deleted only after both lists were filled, so each still has four rows and the missing file
    // has to be noticed when the drag starts.
    QVERIFY(QFile::remove(paths[3]));
    // The helper returns a plain QListWidget, while drag_out and the loop below work on the
    // draggable type.
    auto* main_list = qobject_cast<DraggableStemListWidget*>(w.list());
    QVERIFY(main_list);
    w.dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dlg));
    QVERIFY(QTest::qWaitForWindowExposed(popup));

    // Selected from the bottom up; the drag carries them top-down, without
    // the file that is gone.
    for (DraggableStemListWidget* list : {main_list, popup->controls().file_list}) {
        list->clearSelection();
        for (int row : {3, 2, 0})
            list->item(row)->setSelected(true);
        // Rows 0, 2 and 3 are selected. Row 3 is the deleted file, so the drag carries paths[0]
        // and then paths[2].
        QCOMPARE(drag_out(list), file_urls({paths[0], paths[2]}));
    }
    // Nothing left to carry: no drag at all.
    for (const QString& p : {paths[0], paths[2]})
        QVERIFY(QFile::remove(p));
    // The selection still stands, but none of its files exists any more.
    QVERIFY(drag_out(main_list).isEmpty());
    // A file missing at the drag does not cost the item its row.
    QCOMPARE(main_list->count(), 4);
}

void TestPreviewPopup::closed_with_the_main_window()
{
    Window w;
    w.dlg.show();
    PreviewPopup* popup = w.open();
    QVERIFY(popup->isVisible());
    // The window is hidden and its player stopped, but not deleted: the checks below still use the
    // pointer.
    w.dlg.close();
    QVERIFY(!popup->isVisible());
    QCOMPARE(popup->media_player()->playbackState(), QMediaPlayer::StoppedState);
}

QTEST_MAIN(TestPreviewPopup)
#include "test_preview_popup.moc"
