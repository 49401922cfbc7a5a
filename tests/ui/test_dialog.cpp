// The main window as a user finds it: its controls and first states,
// themes, placement on its screen, controls that follow the song, the
// host-mode accept control, the list's drag-out and refused drops, its
// keys, and closing it while a job runs.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "jobs/song_queue.h"
#include "session/stem_session.h"
#include "support/ui/dialog_fixture.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"
#include "ui/themes.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// findChildren() walks the whole tree, each parent ahead of its own children, so a comparison with
// this list pins the order of the boxes as well as their titles. A box without a title adds an
// empty string.
QStringList group_titles(const QWidget* root)
{
    QStringList titles;
    for (const QGroupBox* g : root->findChildren<QGroupBox*>())
        titles.append(g->title());
    return titles;
}

}  // namespace

// QtTest calls init() before and cleanup() after each test function, and again for each row of a
// test that has a _data function. The _data functions themselves run outside that pair, when home_
// is null, so they may build plain values but must not touch the home folder.
class TestDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void controls_data();
    void controls();
    void placeholders_and_first_values();
    void window_and_groups();
    void pads_in_order();
    void combos();
    void default_model_data();
    void default_model();
    void first_state();
    void themes_data();
    void themes();
    void choosing_a_theme_applies_it();
    void centred_on_primary_screen();
    void larger_than_screen_overhangs_equally();
    void recentred_on_every_show();
    void centred_on_parent_screen();
    void controls_follow_the_source_file();
    void host_accept_control();
    void drag_urls_skip_missing_files();
    void drops_refused();
    void keyboard();
    void open_stems_folder();
    void closing_while_a_job_runs_data();
    void closing_while_a_job_runs();

private:
    // Replaced for each test and row, so no recordings or stems carry over from one to the next. A
    // dialog has to be built while it exists, since the session takes its recordings folder from
    // it.
    std::unique_ptr<test::TempHome> home_;
    // The table as it stood once the test system was set up; init() copies it back over the global
    // THEMES.
    ThemeTable saved_themes_;
};

// Runs once, before the first init(). The copy is taken here because the tests overwrite THEMES
// later.
void TestDialog::initTestCase()
{
    test::init_system_for_tests();
    saved_themes_ = THEMES;
}

// Tests assign to the global THEMES and leave it changed, so it is put back here, ahead of the
// next test, and one that ends early cannot affect those after it.
void TestDialog::init()
{
    home_ = std::make_unique<test::TempHome>();
    THEMES = saved_themes_;
}

// Runs after the test function has returned, so dialogs that were its locals are destroyed before
// their home folder goes.
void TestDialog::cleanup()
{
    home_.reset();
}

// Each row is one control of a fresh window with no song loaded. The text column holds a button's
// caption, a field's content, a combo's current entry or, for a check box, "on" or "off".
void TestDialog::controls_data()
{
    QTest::addColumn<QString>("kind");  // how a user finds it: "button", "field", "combo", "check"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    // The name is both the row's tag and the key for the lookup, so it must be unique in this
    // table. It is read as UTF-8 because several captions end in an ellipsis character; the kind
    // is plain ASCII.
    const auto row = [](const char* kind, const char* name, const char* text, bool enabled) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromUtf8(name) << QString::fromUtf8(text)
                            << enabled;
    };
    row("button", "Paste", "Paste", true);
    row("button", "Fetch from URL", "Fetch from URL", true);
    row("button", "Load Local Audio/Video\u2026", "Load Local Audio/Video\u2026", true);
    row("button", "Save Chosen Audio As\u2026", "Save Chosen Audio As\u2026", false);
    row("button", "Extract Stems", "Extract Stems", false);
    row("button", "Open Stems Folder", "Open Stems Folder", false);
    row("button", "Fix Kick Ducking", "Fix Kick Ducking", false);
    row("button", "Extract Kick", "Extract Kick", false);
    row("button", "Extract Snare", "Extract Snare", false);
    row("button", "Extract Hi-Hats", "Extract Hi-Hats", false);
    row("button", "Extract Percussion", "Extract Percussion", false);
    row("button", "Add WAV Files\u2026", "Add WAV Files\u2026", true);
    row("button", "Add Folder of Stems\u2026", "Add Folder of Stems\u2026", true);
    row("button", "Refresh Stems Folder", "Refresh Stems Folder", false);
    row("button", "Remove Selected", "Remove Selected", false);
    row("button", "Clear List", "Clear List", false);
    row("button", "Open Preview Window", "Open Preview Window", true);
    row("button", "Play Segment", "Play Segment", false);
    // Usable only while something plays.
    row("button", "Stop", "Stop", false);
    row("button", "Save Preview as WAV\u2026", "Save Preview as WAV\u2026", false);
    row("button", "Open Mixer", "Open Mixer", false);
    // "Fallback Dark" is there because controls() installs the fallback table before it builds the
    // window.
    row("combo", "Theme", "Fallback Dark", true);
    row("combo", "Format if converting", "wav", true);
    row("combo", "Model", "htdemucs", true);
    row("field", "URL", "", true);
    row("field", "Output subfolder", "Session", true);
    row("field", "Range start", "0:00", true);
    row("field", "Range end", "0:10", true);
    row("field", "Segment start", "", true);
    row("field", "Segment end", "", true);
    row("check", "Prefer best audio (for URL)", "on", true);
    row("check", "Force convert local to chosen format", "off", true);
    row("check", "Auto-load Extracted Stems", "on", true);
    row("check", "Use only this range", "on", true);
}

// The kind picks which lookup of the driver is used, and with it where the shown text is read
// from. A kind other than button, field or combo is taken as a check box, so a misspelt one in the
// table would land there.
void TestDialog::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    // Must come before the dialog, which fills its theme list from THEMES while it is being built.
    THEMES = fallback_themes();
    URLDemucsDialog dlg;
    const WindowDriver ui(&dlg);
    QWidget* w = nullptr;
    QString shown;
    if (kind == QLatin1String("button")) {
        w = ui.button(name);
        shown = ui.button(name)->text();
    } else if (kind == QLatin1String("field")) {
        w = ui.field(name);
        shown = ui.field(name)->text();
    } else if (kind == QLatin1String("combo")) {
        w = ui.combo(name);
        shown = ui.combo(name)->currentText();
    } else {
        w = ui.check_box(name);
        // The state is turned into a word so that check boxes fit the same text column as the
        // other kinds.
        shown = ui.check_box(name)->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    }
    QCOMPARE(shown, text);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestDialog::placeholders_and_first_values()
{
    URLDemucsDialog dlg;
    const WindowDriver ui(&dlg);
    QCOMPARE(ui.field("URL")->placeholderText(),
             QStringLiteral("Paste a YouTube / etc. URL…  (or drag a local file onto this window)"));
    QCOMPARE(ui.field("Range start")->placeholderText(), QStringLiteral("e.g. 0:30 or 30"));
    QCOMPARE(ui.field("Range end")->placeholderText(), QStringLiteral("e.g. 1:45 or 105"));
    QCOMPARE(ui.field("Output subfolder")->placeholderText(), QStringLiteral("e.g. MySong_Stems"));
    QCOMPARE(ui.field("Segment start")->placeholderText(), QStringLiteral("mm:ss or seconds"));
    QCOMPARE(ui.field("Segment end")->placeholderText(), QStringLiteral("mm:ss or seconds"));
    QCOMPARE(ui.bar_text("Intake progress"), QStringLiteral("Idle"));
    QCOMPARE(ui.bar_text("Stems progress"), QStringLiteral("Idle"));
    QCOMPARE(ui.status(), QStringLiteral("Ready. Extracted stems go into ~/recordings/<YourSubfolder>."));
    // Dragging enabled together with extended selection lets several stems be picked and dragged
    // out in one go.
    QVERIFY(ui.list("Preview list")->dragEnabled());
    QCOMPARE(ui.list("Preview list")->selectionMode(), QAbstractItemView::ExtendedSelection);
}

void TestDialog::window_and_groups()
{
    URLDemucsDialog dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("URL / Local → Demucs Stems"));
    // The window takes dropped files itself; drops_refused() checks that the list inside it does
    // not.
    QVERIFY(dlg.acceptDrops());
    // The empty entry is a group box without a title. It has to stay in its place, since the lists
    // are compared element by element.
    QCOMPARE(group_titles(&dlg),
             (QStringList{"Time Range (optional)", "Extract Stems", "Stem Repair",
                          "Preview (Drag files from list to your DAW)", "Quick-Play Stems", "", "Extract Drum Details",
                          "Queue", "Songs"}));
}

// The pads are told from the other buttons by an accessible name that starts with "Play " or "Stop
// ", space included. accessibleName() gives only a name that was set, not the caption, so "Play
// Segment" stays out of the list as long as it is known by its caption alone.
void TestDialog::pads_in_order()
{
    URLDemucsDialog dlg;
    QStringList pads;
    for (const QPushButton* b : dlg.findChildren<QPushButton*>()) {
        if (b->accessibleName().startsWith(QLatin1String("Play ")) || b->accessibleName().startsWith(QLatin1String("Stop "))) {
            pads.append(b->accessibleName());
            // The caption is the first word of the accessible name: "Play Hi-Hats" shows "Play".
            // The stem is left to the accessible name, so the two have to change together.
            QCOMPARE(b->text(), b->accessibleName().section(QLatin1Char(' '), 0, 0));
            QVERIFY(!b->isEnabled());
        }
    }
    QCOMPARE(pads, (QStringList{"Play Drums", "Stop Drums", "Play Bass", "Stop Bass", "Play Vocals", "Stop Vocals",
                                "Play Melody", "Stop Melody", "Play Kick", "Stop Kick", "Play Snare", "Stop Snare",
                                "Play Hi-Hats", "Stop Hi-Hats", "Play Percussion", "Stop Percussion"}));
}

// Both lists are compared in order. The first model matters most, because default_model() expects
// it as the fallback for a name that is not listed.
void TestDialog::combos()
{
    URLDemucsDialog dlg;
    const WindowDriver ui(&dlg);
    QStringList models, formats;
    for (int i = 0; i < ui.combo("Model")->count(); ++i)
        models.append(ui.combo("Model")->itemText(i));
    for (int i = 0; i < ui.combo("Format if converting")->count(); ++i)
        formats.append(ui.combo("Format if converting")->itemText(i));
    QCOMPARE(models, (QStringList{"htdemucs", "htdemucs_ft", "htdemucs_6s", "mdx", "mdx_q", "mdx_extra",
                                  "mdx_extra_q", "hdemucs_mmi"}));
    QVERIFY(ui.combo("Model")->isEditable());
    QCOMPARE(formats, (QStringList{"wav", "mp3"}));
    // A model typed by hand is the session's.
    ui.choose("Model", QStringLiteral("my_model"));
    QCOMPARE(dlg.session().model(), QStringLiteral("my_model"));
}

// A listed model given to the constructor is kept; an unknown or empty one gives way to
// "htdemucs". That is stricter than typing into the combo, where combos() has "my_model" accepted.
void TestDialog::default_model_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("six stems") << "htdemucs_6s" << "htdemucs_6s";
    QTest::newRow("last entry") << "hdemucs_mmi" << "hdemucs_mmi";
    QTest::newRow("unknown") << "my_model" << "htdemucs";
    QTest::newRow("empty") << "" << "htdemucs";
}

void TestDialog::default_model()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    URLDemucsDialog dlg(nullptr, given);
    QCOMPARE(WindowDriver(&dlg).combo("Model")->currentText(), shown);
    // The session must agree with the combo straight after construction, before any choice by the
    // user, or the first separation would use another model than the one shown.
    QCOMPARE(dlg.session().model(), shown);
}

void TestDialog::first_state()
{
    URLDemucsDialog dlg;
    QCOMPARE(dlg.session().recordings_dir(), home_->recordings());
    QVERIFY(QFileInfo(home_->recordings()).isDir());
    QCOMPARE(dlg.session().source_nonce(), 0);
    QVERIFY(dlg.session().items().isEmpty());
    QVERIFY(!dlg.preview_panel().player().segment_active());
    QVERIFY(!dlg.preview_panel().popup());
    // Without a button the loop below would pass having checked nothing.
    QVERIFY(dlg.findChildren<QPushButton*>().size() > 0);
    // This dialog has no parent. host_accept_control() builds one with a parent and does find the
    // button.
    for (const QPushButton* b : dlg.findChildren<QPushButton*>())
        QVERIFY(b->text() != QStringLiteral("Send Stem to Host"));  // only inside a host
}

// The rows cover how the first theme is picked: "Graphite & Amber" where the table has it, even in
// second place, otherwise the first entry. An empty table gives an empty combo and an empty style
// sheet.
void TestDialog::themes_data()
{
    QTest::addColumn<ThemeTable>("table");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("sheet");
    const ThemeTable fallback = fallback_themes();
    QTest::newRow("no collection") << fallback << QStringList{"Fallback Dark"} << "Fallback Dark"
                                   << fallback.first().sheet;
    QTest::newRow("default in the middle")
        << ThemeTable{{"Light", "QWidget { color: black; }"},
                      {"Graphite & Amber", "QWidget { color: #f0a020; }"},
                      {"Blue", "QWidget { color: blue; }"}}
        << QStringList{"Light", "Graphite & Amber", "Blue"} << "Graphite & Amber" << "QWidget { color: #f0a020; }";
    QTest::newRow("without the default")
        << ThemeTable{{"Light", "QWidget { color: black; }"}, {"Blue", "QWidget { color: blue; }"}}
        << QStringList{"Light", "Blue"} << "Light" << "QWidget { color: black; }";
    QTest::newRow("empty collection") << ThemeTable{} << QStringList{} << "" << "";
}

void TestDialog::themes()
{
    QFETCH(ThemeTable, table);
    QFETCH(QStringList, names);
    QFETCH(QString, current);
    QFETCH(QString, sheet);
    THEMES = table;
    // A sheet that is in none of the tables, so the final comparison shows that building the
    // dialog replaced it. In the row with the empty table it shows that the old sheet is cleared
    // and not left standing.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: pink; }"));
    URLDemucsDialog dlg;
    // The driver is a temporary, but the combo belongs to dlg and stays valid after it.
    const QComboBox* box = WindowDriver(&dlg).combo("Theme");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown.append(box->itemText(i));
    QCOMPARE(shown, names);
    QCOMPARE(box->currentText(), current);
    QCOMPARE(qApp->styleSheet(), sheet);
}

// Neither name is the preferred default, so the window opens with "One", the first entry. Choosing
// "Two" is then a real change, and both the application's sheet and the dialog's own record must
// follow it.
void TestDialog::choosing_a_theme_applies_it()
{
    THEMES = {{"One", "QWidget { color: red; }"}, {"Two", "QWidget { color: green; }"}};
    URLDemucsDialog dlg;
    WindowDriver(&dlg).choose("Theme", QStringLiteral("Two"));
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget { color: green; }"));
    QCOMPARE(dlg.theme(), QStringLiteral("Two"));
}

void TestDialog::centred_on_primary_screen()
{
    URLDemucsDialog dlg;
    dlg.resize(400, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The size is read back from the dialog, since a minimum size could keep it above what
    // resize() asked for. On an area of 1600 by 1000 at the origin, a window of 400 by 300 would
    // be at (600, 350).
    QCOMPARE(dlg.pos(), QPoint(area.x() + (area.width() - dlg.width()) / 2,
                               area.y() + (area.height() - dlg.height()) / 2));
}

void TestDialog::larger_than_screen_overhangs_equally()
{
    URLDemucsDialog dlg;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Odd excesses on purpose: 301 pixels cannot be halved evenly, so one side hangs over by 150
    // and the other by 151. The checks below therefore allow a difference of one pixel.
    dlg.resize(area.width() + 301, area.height() + 401);
    dlg.show();
    const int left = area.x() - dlg.x();
    const int right = dlg.x() + dlg.width() - (area.x() + area.width());
    const int top = area.y() - dlg.y();
    const int bottom = dlg.y() + dlg.height() - (area.y() + area.height());
    // A window pushed back to the screen's corner would have a left or top overhang of 0, so all
    // four must be positive before they are compared.
    QVERIFY(left > 0 && right > 0 && top > 0 && bottom > 0);
    QVERIFY(std::abs(left - right) <= 1);
    QVERIFY(std::abs(top - bottom) <= 1);
}

// Placement belongs to every show, not just the first: a window the user has moved comes back to
// the centre after it was hidden.
void TestDialog::recentred_on_every_show()
{
    URLDemucsDialog dlg;
    dlg.resize(400, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QPoint centred = dlg.pos();
    dlg.move(centred + QPoint(123, 45));
    // Makes sure the move took effect; otherwise the last comparison would hold even if showing
    // again did nothing.
    QCOMPARE(dlg.pos(), centred + QPoint(123, 45));
    dlg.hide();
    dlg.show();
    QCOMPARE(dlg.pos(), centred);
}

void TestDialog::centred_on_parent_screen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2)
        QSKIP("needs the two-screen offscreen configuration of this test's main()");
    // Declared before the dialog that becomes its child. Locals are destroyed in reverse order, so
    // the dialog leaves its parent first; the other way round, host would delete an object that
    // lives on the stack.
    QWidget host;
    // 50 pixels inside the second screen on each edge, so the host lies wholly on it: with the
    // screens of main(), 1180 by 924 at (1650, 50).
    host.setGeometry(screens[1]->geometry().adjusted(50, 50, -50, -50));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The placement check means something only if Qt itself puts the host on the second screen.
    QCOMPARE(host.screen(), screens[1]);
    URLDemucsDialog dlg(&host);
    dlg.resize(400, 300);
    dlg.show();
    const QRect area = screens[1]->availableGeometry();
    // With an available area of 1280 by 1024 at x 1600, a window of 400 by 300 belongs at (2040,
    // 362). The area's own x must be added, or the window would land on the left screen.
    QCOMPARE(dlg.pos(), QPoint(area.x() + (area.width() - dlg.width()) / 2,
                               area.y() + (area.height() - dlg.height()) / 2));
}

// The source is set on the session directly, without a click, so the buttons and the subfolder
// field can only have changed by following the session.
void TestDialog::controls_follow_the_source_file()
{
    URLDemucsDialog dlg;
    const WindowDriver ui(&dlg);
    const QString source = QDir(home_->path()).filePath(QStringLiteral("Sóng — demo.wav"));
    test::write_tone_wav(source, 0.2);
    SongSource song;
    song.path = source;
    song.name = QStringLiteral("Sóng — demo");
    dlg.session().set_source(song);
    QVERIFY(ui.can_click("Extract Stems"));
    QVERIFY(ui.can_click("Save Chosen Audio As…"));
    // The spaces and the dash each become an underscore, hence three in a row, while the accented
    // letter is kept.
    QCOMPARE(ui.field("Output subfolder")->text(), QStringLiteral("Sóng___demo"));
    QVERIFY(QFile::remove(source));
    // The path exists but is not a file, so a test for existence alone would wrongly leave the
    // buttons enabled.
    song.path = home_->path();  // a folder is no source
    dlg.session().set_source(song);
    QVERIFY(!ui.can_click("Extract Stems"));
    QVERIFY(!ui.can_click("Save Chosen Audio As…"));
}

// The button exists only in a dialog with a parent. It can be clicked when there is a file to hand
// over: here first a separated stem, with no row selected, then a file of the list whose row is
// selected.
void TestDialog::host_accept_control()
{
    // Must outlive dlg, its child on the stack, so it is declared first.
    QWidget host;
    URLDemucsDialog dlg(&host);
    const WindowDriver ui(&dlg);
    QVERIFY(!ui.can_click("Send Stem to Host"));

    const QString stem = QDir(home_->path()).filePath(QStringLiteral("bass.wav"));
    test::write_tone_wav(stem, 0.2);
    test::set_separated_stems(dlg, {stem});
    QVERIFY(ui.can_click("Send Stem to Host"));

    QFile::remove(stem);
    // Deleting a file sends the dialog no signal, so the button is looked at only after the
    // session reports a change, which this call brings about.
    dlg.session().refresh_folder();  // the next change looks again
    QVERIFY(!ui.can_click("Send Stem to Host"));

    const QString listed = QDir(home_->path()).filePath(QStringLiteral("take.wav"));
    test::write_tone_wav(listed, 0.2);
    dlg.session().add_files({listed});
    ui.select_row(0);
    QVERIFY(ui.can_click("Send Stem to Host"));

    // Set up before the click, as a spy records only what is emitted after it was made.
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    QVERIFY(ui.click("Send Stem to Host"));
    QCOMPARE(accepted.count(), 1);
}

// The names hold a dash, Japanese letters and an emoji, so the URLs must come through for more
// than ASCII. Files are then removed one by one to show that a missing one is left out while the
// others keep their order.
void TestDialog::drag_urls_skip_missing_files()
{
    QTemporaryDir dir;
    QList<QListWidgetItem*> items;
    QStringList paths;
    for (const char* name : {"Vocals — vocals.wav", "ドラム.wav", "bass 🎸.flac"}) {
        paths.append(dir.filePath(QString::fromUtf8(name)));
        test::write_tone_wav(paths.last(), 0.1);
    }
    // The list owns the items added to it; the items list only borrows the pointers, which stay
    // valid while the widget lives.
    DraggableStemListWidget list;
    for (const QString& p : paths) {
        auto* item = new QListWidgetItem(QFileInfo(p).fileName());
        // The full path travels in the user role, as the visible text is only the file's name and
        // would not locate it.
        item->setData(Qt::UserRole, p);
        list.addItem(item);
        items.append(item);
    }
    QCOMPARE(DraggableStemListWidget::drag_urls(items),
             (QList<QUrl>{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1]), QUrl::fromLocalFile(paths[2])}));
    // The middle file goes first: the result must skip it and still reach the one after it.
    QFile::remove(paths[1]);
    QCOMPARE(DraggableStemListWidget::drag_urls(items),
             (QList<QUrl>{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[2])}));
    QFile::remove(paths[0]);
    QFile::remove(paths[2]);
    QVERIFY(DraggableStemListWidget::drag_urls(items).isEmpty());

    // An item that carries its path as text only.
    const QString kept = dir.filePath(QStringLiteral("kept.wav"));
    test::write_tone_wav(kept, 0.1);
    auto* plain = new QListWidgetItem(kept);
    list.addItem(plain);
    // With no path in the user role, the item's text is used instead.
    QCOMPARE(DraggableStemListWidget::drag_urls({plain}), QList<QUrl>{QUrl::fromLocalFile(kept)});
}

void TestDialog::drops_refused()
{
    URLDemucsDialog dlg;
    const QListWidget* list = WindowDriver(&dlg).list("Preview list");
    QVERIFY(!list->acceptDrops());
    // A list receives drag events through its viewport, so that has to refuse them too. Qt then
    // offers the drop to a parent widget that accepts it, and the window does.
    QVERIFY(!list->viewport()->acceptDrops());
}

void TestDialog::keyboard()
{
    ScopedCapabilities caps;
    DialogUnderTest d;
    URLDemucsDialog& dlg = d.dlg;
    dlg.show();
    dlg.activateWindow();
    // Shortcuts and focus work only in the active window, so the keys below would be lost before
    // this.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));

    // Return in the link field fetches, as the button does (an empty link
    // is refused), and presses no other button.
    QVERIFY(d.ui.click("Fetch from URL"));
    // The button's own refusal is kept as the model: Return must add exactly the same message
    // again, which makes the log this list twice over.
    const QStringList refused = messages(d.log);
    QCOMPARE(refused.size(), 1);
    d.ui.type("URL", QString());
    QCOMPARE(messages(d.log), refused + refused);
    // A QDialog can pass Return on to a default button, and one that accepted or rejected would
    // have closed the window.
    QVERIFY(dlg.isVisible());

    // Ctrl+O asks for a local file. (Shortcuts are keys the window gets.)
    QWindow* window = dlg.windowHandle();
    // A shortcut clicks its button a moment later, as a user sees it pressed.
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(d.log.asked.size(), 1);
    QCOMPARE(d.log.asked[0].title, QStringLiteral("Choose Audio/Video File"));

    // Ctrl+E extracts stems, only when there is a song to separate.
    HAS_DEMUCS = false;  // so that it answers at once
    // Nothing is waited for here. Had this key asked anything, the later wait for two questions,
    // Ctrl+O's and the one after loading, would see three or find the wrong title.
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);  // no song: nothing
    const QString song = QDir(home_->path()).filePath(QStringLiteral("Chanson d'été.wav"));
    test::write_tone_wav(song, 0.5);
    QVERIFY(load_and_wait(dlg, song));
    // Queued before the key, because the question takes its answer at the moment it is asked.
    d.log.ask_answers.push_back(1);  // "Not Now" to setting Demucs up
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(d.log.asked.size(), 2);
    QCOMPARE(d.log.asked.last().title, QStringLiteral("Demucs Missing"));
    // Declining must not start the setup all the same.
    QVERIFY(!dlg.jobs().setting_up());

    // Space on the list plays the selected item, and leaves the selection.
    const QString take = QDir(home_->path()).filePath(QStringLiteral("Émilie — take 2.wav"));
    const QString other = QDir(home_->path()).filePath(QStringLiteral("other.wav"));
    test::write_tone_wav(take, 0.5);
    test::write_tone_wav(other, 0.5);
    // The wanted take is second, so that playing the first row by default would not pass.
    dlg.session().add_files({other, take});
    QListWidget* list = d.ui.list("Preview list");
    list->setCurrentRow(1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(take));
    // Space is also a selection key in Qt's item views, so the selection is checked as well as the
    // playback.
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
}

// The log stands in for the desktop: opening a folder is recorded there as a request, and
// folder_shown sets whether it is reported to have worked.
void TestDialog::open_stems_folder()
{
    DialogUnderTest d;
    QVERIFY(!d.ui.can_click("Open Stems Folder"));

    const QString folder = QDir(home_->path()).filePath(QStringLiteral("recordings/Chanson d'été/htdemucs"));
    QVERIFY(QDir().mkpath(folder));
    const QString drums = QDir(folder).filePath(QStringLiteral("drums.wav"));
    test::write_tone_wav(drums, 0.2);
    test::set_separated_stems(d.dlg, {drums});
    QVERIFY(d.ui.click("Open Stems Folder"));
    QCOMPARE(d.log.asked.size(), 1);
    QCOMPARE(d.log.asked[0].what, QStringLiteral("show_folder"));
    QCOMPARE(d.log.asked[0].dir_or_name, folder);
    // When the folder opens, the user gets no message.
    QVERIFY(d.log.shown.isEmpty());

    // The system could not: said so.
    d.log.folder_shown = false;
    QVERIFY(d.ui.click("Open Stems Folder"));
    QCOMPARE(d.log.titles(), QStringList{"Cannot Open Folder"});

    // A folder of stems chosen in the preview becomes the one opened.
    const QString chosen = QDir(home_->path()).filePath(QStringLiteral("Stems 曲"));
    QVERIFY(QDir().mkpath(chosen));
    test::write_tone_wav(QDir(chosen).filePath(QStringLiteral("bass.wav")), 0.2);
    // The answer the folder chooser will give; it must be waiting before the click.
    d.log.file_answers.push_back(chosen);
    QVERIFY(d.ui.click("Add Folder of Stems…"));
    QCOMPARE(d.ui.status(), QStringLiteral("Stems loaded: 1 file in %1").arg(chosen));
    // Undoes the failure set above, so that this opening goes through.
    d.log.folder_shown = true;
    QVERIFY(d.ui.click("Open Stems Folder"));
    QCOMPARE(d.log.asked.last().dir_or_name, chosen);

    // Gone meanwhile: nothing opens, the button gives up.
    QVERIFY(QDir(chosen).removeRecursively());
    // Earlier requests stay in the log, so the check is that the count does not grow.
    const qsizetype asked = d.log.asked.size();
    // The button is still enabled, since nothing has told the window that the folder is gone. The
    // click itself finds out, and only then is the button disabled.
    QVERIFY(d.ui.click("Open Stems Folder"));
    QCOMPARE(d.log.asked.size(), asked);
    QVERIFY(!d.ui.can_click("Open Stems Folder"));
}

// The current song gets all four pairings of route and answer. The queue gets two rows, which
// between them use each route and each answer once.
void TestDialog::closing_while_a_job_runs_data()
{
    QTest::addColumn<bool>("queued");    // a song of the queue, or the current song's separation
    QTest::addColumn<bool>("escape");    // Escape, or the window's close
    QTest::addColumn<int>("answer");     // 0 "Stop and Close", 1 "Keep Working"
    QTest::newRow("escape, keep working") << false << true << 1;
    QTest::newRow("escape, stop and close") << false << true << 0;
    QTest::newRow("close, keep working") << false << false << 1;
    QTest::newRow("close, stop and close") << false << false << 0;
    QTest::newRow("queued song, escape, keep working") << true << true << 1;
    QTest::newRow("queued song, close, stop and close") << true << false << 0;
}

void TestDialog::closing_while_a_job_runs()
{
    QFETCH(bool, queued);
    QFETCH(bool, escape);
    QFETCH(int, answer);
    ScopedCapabilities caps;
    ScopedEnv env;
    // A separation that takes its time: the stand-in reads the song at its
    // own speed.
    env.prepend_path(QStringLiteral(STEMDESK_TEST_BIN_DIR));
    env.set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.5"));
    HAS_DEMUCS = true;
    HAS_DEMUCS_MODULE = false;
    // On the heap so that it can be destroyed partway through the test, before the idle window is
    // made.
    auto* d = new DialogUnderTest;
    d->dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d->dlg));
    const QString song = QDir(home_->path()).filePath(QStringLiteral("Nuit blanche.wav"));
    // Long enough for the separation to be still running when the window is asked to close.
    test::write_tone_wav(song, 20.0);
    // The range is on at first and covers 0:00 to 0:10, which would cut the 20 seconds, and so the
    // work, in half.
    d->ui.set_checked("Use only this range", false);
    // Whether the work goes on: the current song's separation, or the queue's.
    const auto working = [&] {
        return queued ? d->dlg.queue().at_work() : d->dlg.jobs().separating();
    };
    if (queued) {
        d->dlg.queue().add({song}, SeparateRequest{});
        // The queue starts its song by itself and passes through earlier states. The question
        // expected below speaks of a song being separated, so that state has to be reached first.
        QTRY_VERIFY(d->dlg.queue().songs()[0].state == QueuedState::Separating);
    } else {
        QVERIFY(load_and_wait(d->dlg, song));
        QVERIFY(d->ui.click("Extract Stems"));
    }
    // If the job had already ended, the window would close without asking and the rest would test
    // nothing.
    QVERIFY(working());

    // Closing asks its question before it returns, so the answer must be ready beforehand.
    d->log.ask_answers.push_back(answer);
    if (escape)
        QTest::keyClick(&d->dlg, Qt::Key_Escape);
    else
        d->dlg.close();
    // Escape and the window's close must each lead to the question once, not twice.
    QCOMPARE(d->log.asked.size(), 1);
    QCOMPARE(d->log.asked[0].what, QStringLiteral("ask"));
    QCOMPARE(d->log.asked[0].dir_or_name, queued ? QStringLiteral("A queued song is being separated. Stop it and close?")
                                                 : QStringLiteral("A separation is running. Stop it and close?"));
    // The buttons in order, joined by a bar; the answer column is an index into them, so 0 stops
    // and 1 keeps working.
    QCOMPARE(d->log.asked[0].filter, QStringLiteral("Stop and Close|Keep Working"));
    if (answer == 1) {
        QVERIFY(d->dlg.isVisible());
        QVERIFY(working());
    } else {
        QVERIFY(!d->dlg.isVisible());
        // Checked without waiting: once the window has closed, the job must already count as
        // stopped. The queue's thread may take a little longer, so its id is waited for below
        // until it is 0.
        QVERIFY(!working());
        if (queued)  // its thread has ended, not only been asked to
            QTRY_COMPARE(d->dlg.queue().running_id(), quint64(0));
        // Nothing is left of the stopped separation.
        QVERIFY(!QFileInfo::exists(QDir(home_->recordings()).filePath(QStringLiteral("Nuit_blanche"))));
    }
    // In the rows that keep working the job is still running here. It has to end before cleanup()
    // takes away the home folder it writes to.
    delete d;  // ends whatever still runs

    // With nothing running, Escape closes at once.
    DialogUnderTest idle;
    idle.dlg.show();
    QTest::keyClick(&idle.dlg, Qt::Key_Escape);
    QVERIFY(!idle.dlg.isVisible());
    // This window has its own log, so the question asked earlier in the test is not counted.
    QVERIFY(idle.log.asked.isEmpty());
}

// Used in place of QTEST_MAIN because the screens must be known before the application object is
// created. The right screen starts at x 1600, where the left one ends, and differs in height, so a
// window centred on the wrong screen is off in both x and y. A dpr of 1 keeps the positions in
// whole pixels.
int main(int argc, char** argv)
{
    // Two virtual screens, so that placement on a parent's screen can be seen.
    return test::exec_on_screens<TestDialog>(argc, argv, R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1},
        {"name": "right", "x": 1600, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
}

#include "test_dialog.moc"
