// The main window: widget tree and first states, themes, placement on its
// screen, the master refresh, the host-mode accept control, and the list
// widget's drag-out and refused drops.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <functional>

#include "support/test_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/themes.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;

using WidgetOf = std::function<QWidget*(URLDemucsDialog&)>;
// Lets QTest keep the function in a data table and QFETCH get it back. It has to stand outside any
// namespace and before the first addColumn<WidgetOf>().
Q_DECLARE_METATYPE(WidgetOf)

namespace {

// Push buttons and check boxes both answer through QAbstractButton. A null pointer or any other
// kind of widget gives an empty text, since each cast then yields null.
QString text_of(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return QString();
}

// Searches all levels and lists a group before the groups inside it, so nested ones follow their
// parent. A group without a title adds an empty string.
QStringList group_titles(const QWidget* root)
{
    QStringList titles;
    for (const QGroupBox* g : root->findChildren<QGroupBox*>())
        titles.append(g->title());
    return titles;
}

}  // namespace

// Each test, and each row of a data-driven one, builds its own dialog between init() and
// cleanup(). What outlives a dialog is the global THEMES table and the application's style sheet;
// only the table is put back by init(), so a test that looks at the sheet sets it itself.
class TestDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void controls_data();
    void controls();
    void placeholders_and_tooltips();
    void window_and_layout_order();
    void pads_in_order();
    void combos();
    void default_model_data();
    void default_model();
    void first_states_after_refresh();
    void themes_data();
    void themes();
    void choosing_a_theme_applies_it();
    void centred_on_primary_screen();
    void larger_than_screen_overhangs_equally();
    void recentred_on_every_show();
    void centred_on_parent_screen();
    void master_refresh_follows_source_file();
    void host_accept_control();
    void drag_urls_skip_missing_files();
    void drops_refused();

private:
    std::unique_ptr<test::TempHome> home_;
    ThemeTable saved_themes_;
};

void TestDialog::initTestCase()
{
    test::init_system_for_tests();
    // Copied after the start-up has filled the table; taken earlier, init() would put back a table
    // that was not loaded yet.
    saved_themes_ = THEMES;
}

void TestDialog::init()
{
    // Runs before every data row as well, and before the test builds a dialog, so a dialog finds
    // the temporary home and not the user's.
    home_ = std::make_unique<test::TempHome>();
    THEMES = saved_themes_;
}

void TestDialog::cleanup()
{
    // The dialogs are locals of the test functions and are gone by now, so the home is not removed
    // from under them.
    home_.reset();
}

// One row per control: how to reach it, its text, its minimum width and whether a new dialog
// enables it. A width of 0 means that the width is not checked. Controls that need a source, a
// stem or a selection start disabled.
void TestDialog::controls_data()
{
    QTest::addColumn<WidgetOf>("widget");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("min_width");
    QTest::addColumn<bool>("enabled");
    // The parameter type turns each lambda into a WidgetOf, which must match the column's type
    // exactly, and the literals into QString. The values must be streamed in the order of the
    // columns above.
    auto row = [](const char* name, WidgetOf w, const QString& text, int min_width, bool enabled) {
        QTest::newRow(name) << w << text << min_width << enabled;
    };
    row("paste", [](URLDemucsDialog& d) { return d.paste_btn; }, "Paste", 120, true);
    row("fetch", [](URLDemucsDialog& d) { return d.fetch_btn; }, "Fetch from URL", 160, true);
    row("load local", [](URLDemucsDialog& d) { return d.load_local_btn; }, "Load Local Audio/Video…", 200, true);
    row("save copy", [](URLDemucsDialog& d) { return d.save_copy_btn; }, "Save Chosen Audio As…", 200, false);
    row("extract", [](URLDemucsDialog& d) { return d.sep_btn; }, "Extract Stems", 160, false);
    row("fix ducking", [](URLDemucsDialog& d) { return d.fix_ducking_btn; }, "Fix Kick Ducking", 180, false);
    row("extract kick", [](URLDemucsDialog& d) { return d.btn_kick; }, "Extract Kick", 150, false);
    row("extract snare", [](URLDemucsDialog& d) { return d.btn_snare; }, "Extract Snare", 150, false);
    row("extract hihat", [](URLDemucsDialog& d) { return d.btn_hh; }, "Extract Hi-Hats", 150, false);
    row("extract perc", [](URLDemucsDialog& d) { return d.btn_perc; }, "Extract Percussion", 150, false);
    row("add wav", [](URLDemucsDialog& d) { return d.add_wav_btn; }, "Add WAV Files…", 180, true);
    row("add folder", [](URLDemucsDialog& d) { return d.load_stems_folder_btn; }, "Add Folder of Stems…", 180, true);
    row("refresh", [](URLDemucsDialog& d) { return d.refresh_stems_btn; }, "Refresh Stems Folder", 200, false);
    row("remove", [](URLDemucsDialog& d) { return d.remove_sel_btn; }, "Remove Selected", 150, false);
    row("clear", [](URLDemucsDialog& d) { return d.clear_list_btn; }, "Clear List", 130, false);
    row("open preview", [](URLDemucsDialog& d) { return d.open_preview_btn; }, "Open Preview Window", 180, true);
    row("play segment", [](URLDemucsDialog& d) { return d.play_btn; }, "Play Segment", 150, false);
    // Enabled from the start, unlike the play button: stopping needs nothing to be loaded.
    row("stop", [](URLDemucsDialog& d) { return d.stop_btn; }, "Stop", 120, true);
    row("save preview", [](URLDemucsDialog& d) { return d.save_preview_btn; }, "Save Preview as WAV…", 200, false);
    // The text depends on the theme table in use: this row expects the fallback theme to be the
    // current one.
    row("theme box", [](URLDemucsDialog& d) { return d.theme_cb; }, "Fallback Dark", 180, true);
    row("url", [](URLDemucsDialog& d) { return d.url_edit; }, "", 360, true);
    row("format", [](URLDemucsDialog& d) { return d.fmt_cb; }, "wav", 110, true);
    row("model", [](URLDemucsDialog& d) { return d.model_cb; }, "htdemucs", 160, true);
    row("subfolder", [](URLDemucsDialog& d) { return d.output_subfolder_edit; }, "Session", 240, true);
    row("range start", [](URLDemucsDialog& d) { return d.dl_start_edit; }, "0:00", 120, true);
    row("range end", [](URLDemucsDialog& d) { return d.dl_end_edit; }, "0:10", 120, true);
    row("range start label", [](URLDemucsDialog& d) { return d.dl_start_lbl; }, "0:00", 0, true);
    row("range end label", [](URLDemucsDialog& d) { return d.dl_end_lbl; }, "0:10", 0, true);
    row("segment start", [](URLDemucsDialog& d) { return d.start_edit; }, "", 110, true);
    row("segment end", [](URLDemucsDialog& d) { return d.end_edit; }, "", 110, true);
    row("best audio", [](URLDemucsDialog& d) { return d.best_chk; }, "Prefer best audio (for URL)", 0, true);
    row("force convert", [](URLDemucsDialog& d) { return d.force_local_convert_chk; },
        "Force convert local to chosen format", 0, true);
    row("auto-load", [](URLDemucsDialog& d) { return d.auto_load_stems_chk; }, "Auto-load Extracted Stems", 0, true);
    row("use range", [](URLDemucsDialog& d) { return d.use_range_chk; }, "Use only this range", 0, true);
    row("status", [](URLDemucsDialog& d) { return d.info_lbl; },
        "Ready. Extracted stems go into ~/recordings/<YourSubfolder>.", 0, true);
}

void TestDialog::controls()
{
    QFETCH(WidgetOf, widget);
    QFETCH(QString, text);
    QFETCH(int, min_width);
    QFETCH(bool, enabled);
    // Built anew for each row, so no row sees a state changed by another.
    URLDemucsDialog dlg;
    // The function is called only now, since the table was filled before this dialog existed.
    QWidget* w = widget(dlg);
    QVERIFY(w);
    QCOMPARE(text_of(w), text);
    if (min_width > 0)
        QCOMPARE(w->minimumWidth(), min_width);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestDialog::placeholders_and_tooltips()
{
    URLDemucsDialog dlg;
    // Also checked exactly: the placeholders tell the user which time formats the fields take, so
    // a changed wording should be noticed.
    QCOMPARE(dlg.url_edit->placeholderText(),
             QStringLiteral("Paste a YouTube / etc. URL…  (or drag a local file onto this window)"));
    QCOMPARE(dlg.dl_start_edit->placeholderText(), QStringLiteral("e.g. 0:30 or 30"));
    QCOMPARE(dlg.dl_end_edit->placeholderText(), QStringLiteral("e.g. 1:45 or 105"));
    QCOMPARE(dlg.output_subfolder_edit->placeholderText(), QStringLiteral("e.g. MySong_Stems"));
    QCOMPARE(dlg.start_edit->placeholderText(), QStringLiteral("mm:ss or seconds"));
    QCOMPARE(dlg.end_edit->placeholderText(), QStringLiteral("mm:ss or seconds"));
    QCOMPARE(dlg.fix_ducking_btn->toolTip(), QStringLiteral("Repairs audio ducking caused by heavy kick drums.\n"
                                                            "Requires 'drums' and at least one other stem."));
    QCOMPARE(dlg.refresh_stems_btn->toolTip(),
             QStringLiteral("Re-scan the most recent stems folder and reload the Preview list."));
    QCOMPARE(dlg.auto_load_stems_chk->toolTip(),
             QStringLiteral("After extraction, automatically add the stems to the Preview list."));
    QVERIFY(dlg.best_chk->isChecked());
    QVERIFY(!dlg.force_local_convert_chk->isChecked());
    QVERIFY(dlg.auto_load_stems_chk->isChecked());
    QVERIFY(dlg.use_range_chk->isChecked());
    for (QProgressBar* bar : {dlg.dl_prog, dlg.sep_prog}) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        // QProgressBar shows one below its minimum until a value is set, here 0 - 1 = -1.
        QCOMPARE(bar->value(), -1);  // no value set: the bar starts empty
        QCOMPARE(bar->minimumHeight(), 26);
    }
    QCOMPARE(dlg.dl_prog->format(), QStringLiteral("Idle"));
    QCOMPARE(dlg.sep_prog->format(), QStringLiteral("Waiting"));
    for (QSlider* s : {dlg.dl_start_slider, dlg.dl_end_slider}) {
        QCOMPARE(s->minimum(), 0);
        QCOMPARE(s->maximum(), 600);
        QCOMPARE(s->pageStep(), 5);
        QCOMPARE(s->tickInterval(), 10);
        QCOMPARE(s->tickPosition(), QSlider::NoTicks);
        QCOMPARE(s->height(), 22);
    }
    QCOMPARE(dlg.dl_start_slider->value(), 0);
    // The value 10 goes with the text "0:10" that the range end rows of controls_data() expect:
    // one slider step is one second.
    QCOMPARE(dlg.dl_end_slider->value(), 10);
    QCOMPARE(dlg.preview_list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(dlg.preview_list->dragEnabled());
}

void TestDialog::window_and_layout_order()
{
    URLDemucsDialog dlg;
    QCOMPARE(dlg.objectName(), QStringLiteral("DemucsDialog"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("URL / Local → Demucs Stems"));
    QVERIFY(dlg.acceptDrops());
    // Lower bounds, not exact sizes, because the layout may ask for more room than the dialog's
    // own size with other fonts or styles.
    QVERIFY(dlg.width() >= 920);
    QVERIFY(dlg.height() >= 900);
    // The extra parentheses around the expected list are needed: the preprocessor would take the
    // commas inside the braces as separators of macro arguments. The untitled group between the
    // last two pad titles is expected as an empty string.
    QCOMPARE(group_titles(&dlg),
             (QStringList{"Time Range (optional)", "Extract Stems", "Stem Repair",
                          "Preview (Drag files from list to your DAW)", "Quick-Play Stems", "", "Extract Drum Details"}));

    // The rows of the top-level layout, top to bottom.
    auto* root = qobject_cast<QVBoxLayout*>(dlg.layout());
    QVERIFY(root);
    QStringList rows;
    // Turns each layout entry into a name: groups by title, the bars and the status line by
    // identity, and a nested row by the text of its first widget. A spacer is neither widget nor
    // layout and adds no name.
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* item = root->itemAt(i);
        if (auto* g = qobject_cast<QGroupBox*>(item->widget()))
            rows.append(QStringLiteral("group:") + g->title());
        else if (item->widget())
            rows.append(item->widget() == dlg.dl_prog    ? QStringLiteral("dl_prog")
                        : item->widget() == dlg.sep_prog ? QStringLiteral("sep_prog")
                        : item->widget() == dlg.info_lbl ? QStringLiteral("info_lbl")
                                                          : QStringLiteral("widget"));
        else if (auto* l = item->layout())
            rows.append(QStringLiteral("row:") + text_of(l->itemAt(0)->widget()));
    }
    QCOMPARE(rows, (QStringList{"row:URL / Local → Demucs Stems", "row:URL", "row:Format if converting",
                                "group:Time Range (optional)", "dl_prog", "row:Fetch from URL",
                                "group:Extract Stems", "group:Stem Repair", "sep_prog",
                                "group:Preview (Drag files from list to your DAW)", "info_lbl"}));
    // Indexes start at 0, so 9 is the tenth entry of the list above, the preview group: it is the
    // one to take spare height.
    QCOMPARE(root->stretch(9), 1);
}

void TestDialog::pads_in_order()
{
    URLDemucsDialog dlg;
    QStringList titles;
    // Pads are found by object name, so renaming "stemPad" would leave this loop without a pass;
    // the comparison of the titles after it would then fail.
    for (QFrame* pad : dlg.findChildren<QFrame*>(QStringLiteral("stemPad"))) {
        // findChild() returns the first label it meets, so the title must be the first label
        // created in a pad.
        titles.append(pad->findChild<QLabel*>()->text());
        QCOMPARE(pad->minimumHeight(), 90);
        QCOMPARE(pad->frameShape(), QFrame::StyledPanel);
        QCOMPARE(pad->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    QCOMPARE(titles, (QStringList{"Drums", "Bass", "Vocals", "Melody", "Kick", "Snare", "Hi-Hats", "Percussion"}));
    // Play and stop buttons alternate in the order of the pads, so an even index is a play button:
    // 0 is the drums' play, 1 the drums' stop, 14 the percussion's play.
    const QList<QPushButton*> pad_buttons = {
        dlg.drum_play_btn, dlg.drum_stop_btn, dlg.bass_play_btn,  dlg.bass_stop_btn,  dlg.voc_play_btn,
        dlg.voc_stop_btn,  dlg.melody_play_btn, dlg.melody_stop_btn, dlg.kick_play_btn, dlg.kick_stop_btn,
        dlg.snare_play_btn, dlg.snare_stop_btn, dlg.hh_play_btn,   dlg.hh_stop_btn,    dlg.perc_play_btn,
        dlg.perc_stop_btn};
    for (int i = 0; i < pad_buttons.size(); ++i) {
        QCOMPARE(pad_buttons[i]->text(), i % 2 == 0 ? QStringLiteral("Play") : QStringLiteral("Stop"));
        QCOMPARE(pad_buttons[i]->minimumWidth(), 110);
        // No stem is loaded in a new dialog, so there is nothing to play or stop on a pad.
        QVERIFY(!pad_buttons[i]->isEnabled());
    }
}

void TestDialog::combos()
{
    URLDemucsDialog dlg;
    QStringList models, formats;
    for (int i = 0; i < dlg.model_cb->count(); ++i)
        models.append(dlg.model_cb->itemText(i));
    for (int i = 0; i < dlg.fmt_cb->count(); ++i)
        formats.append(dlg.fmt_cb->itemText(i));
    // Order counts as well as content, since the first entry is the one an unknown default falls
    // back to.
    QCOMPARE(models, (QStringList{"htdemucs", "htdemucs_ft", "htdemucs_6s", "mdx", "mdx_q", "mdx_extra",
                                  "mdx_extra_q", "hdemucs_mmi"}));
    // Being editable lets the user type a model that is not listed. A default given to the
    // constructor is treated more strictly, see default_model_data().
    QVERIFY(dlg.model_cb->isEditable());
    QCOMPARE(formats, (QStringList{"wav", "mp3"}));
}

void TestDialog::default_model_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("six stems") << "htdemucs_6s" << "htdemucs_6s";
    QTest::newRow("last entry") << "hdemucs_mmi" << "hdemucs_mmi";
    // A name outside the list is replaced by "htdemucs" and not shown as typed, although the box
    // is editable. An empty name gets the same.
    QTest::newRow("unknown") << "my_model" << "htdemucs";
    QTest::newRow("empty") << "" << "htdemucs";
}

void TestDialog::default_model()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    // The model is the second argument; the null parent makes this a stand-alone window.
    URLDemucsDialog dlg(nullptr, given);
    QCOMPARE(dlg.model_cb->currentText(), shown);
}

void TestDialog::first_states_after_refresh()
{
    URLDemucsDialog dlg;
    // Runs the refresh with nothing loaded: it must leave the first states as they are and not
    // enable a control by mistake.
    dlg._update_buttons_state();
    QVERIFY(!dlg.sep_btn->isEnabled());
    QVERIFY(!dlg.save_copy_btn->isEnabled());
    QVERIFY(dlg.stop_btn->isEnabled());
    // The recordings folder lies in the temporary home made by init(), which shows that the dialog
    // looks up the home when it is built.
    QCOMPARE(dlg._recordings_dir, home_->recordings());
    QVERIFY(QFileInfo(home_->recordings()).isDir());
    QCOMPARE(dlg._source_nonce, 0);
    QVERIFY(dlg._stems.isEmpty());
    QVERIFY(!dlg._seg_active);
    QVERIFY(!dlg._seg_end_ms);
    QVERIFY(!dlg._preview_popup);
    // The accept button exists only in a dialog with a parent, see host_accept_control(). Code
    // that uses it must allow for null.
    QVERIFY(dlg.host_accept_btn == nullptr);
}

void TestDialog::themes_data()
{
    QTest::addColumn<ThemeTable>("table");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("sheet");
    const ThemeTable fallback = fallback_themes();
    QTest::newRow("no collection") << fallback << QStringList{"Fallback Dark"} << "Fallback Dark"
                                   << fallback.first().sheet;
    // "Graphite & Amber" becomes current wherever it stands in the table. Without it the first
    // entry is taken, as the next row shows, and an empty table leaves no current theme and an
    // empty sheet.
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
    // Set before the dialog is built, because the constructor fills the box from the table and
    // applies the current theme. init() puts the loaded table back before the next row.
    THEMES = table;
    // A sheet that no row expects. If the dialog applied nothing, pink would remain; with the
    // empty table it shows that the old sheet is really cleared.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: pink; }"));
    URLDemucsDialog dlg;
    QStringList shown;
    for (int i = 0; i < dlg.theme_cb->count(); ++i)
        shown.append(dlg.theme_cb->itemText(i));
    QCOMPARE(shown, names);
    QCOMPARE(dlg.theme_cb->currentText(), current);
    QCOMPARE(qApp->styleSheet(), sheet);
}

void TestDialog::choosing_a_theme_applies_it()
{
    // Neither entry is the preferred default, so the dialog starts with "One" at index 0. Choosing
    // index 1 is then a real change; setting the current index again would emit no signal.
    THEMES = {{"One", "QWidget { color: red; }"}, {"Two", "QWidget { color: green; }"}};
    URLDemucsDialog dlg;
    dlg.theme_cb->setCurrentIndex(1);
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget { color: green; }"));
    // An unknown name clears the sheet and does not keep the theme before it.
    dlg._apply_theme(QStringLiteral("Not there"));
    QCOMPARE(qApp->styleSheet(), QString());
}

void TestDialog::centred_on_primary_screen()
{
    URLDemucsDialog dlg;
    dlg.resize(400, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The dialog's real size is used, not the 400 by 300 asked for, since the layout's minimum may
    // be larger. With exactly that size on the 1600 by 1000 screen of main(), the position would
    // be (600, 350).
    QCOMPARE(dlg.pos(), QPoint(area.x() + (area.width() - dlg.width()) / 2,
                               area.y() + (area.height() - dlg.height()) / 2));
}

void TestDialog::larger_than_screen_overhangs_equally()
{
    URLDemucsDialog dlg;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Odd surpluses, so they cannot be shared evenly. If the size is taken as asked, the 301 extra
    // pixels become 151 on the left and 150 on the right, hence the tolerance of 1 below.
    dlg.resize(area.width() + 301, area.height() + 401);
    // Called directly, so that the placement is tested without what a window system may do to an
    // oversized window when it is shown.
    dlg._center_on_screen();
    const int left = area.x() - dlg.x();
    const int right = dlg.x() + dlg.width() - (area.x() + area.width());
    const int top = area.y() - dlg.y();
    const int bottom = dlg.y() + dlg.height() - (area.y() + area.height());
    QVERIFY(left > 0 && right > 0 && top > 0 && bottom > 0);
    QVERIFY(std::abs(left - right) <= 1);
    QVERIFY(std::abs(top - bottom) <= 1);
    // Offsets are negative and round toward minus infinity.
    QCOMPARE(dlg.x() - area.x(), static_cast<int>(std::floor((area.width() - dlg.width()) / 2.0)));
    // Plain integer division would round toward zero: a surplus of 401 gives -200 that way, but
    // floor(-200.5) is -201.
    QCOMPARE(dlg.y() - area.y(), static_cast<int>(std::floor((area.height() - dlg.height()) / 2.0)));
}

void TestDialog::recentred_on_every_show()
{
    URLDemucsDialog dlg;
    dlg.resize(400, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QPoint centred = dlg.pos();
    // Moved off centre first; otherwise the second show() would pass even if it placed nothing.
    // The next check makes sure that the move took effect.
    dlg.move(centred + QPoint(123, 45));
    QCOMPARE(dlg.pos(), centred + QPoint(123, 45));
    dlg.hide();
    dlg.show();
    QCOMPARE(dlg.pos(), centred);
}

void TestDialog::centred_on_parent_screen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Reached when main() could not write the screen configuration or the platform ignores it.
    if (screens.size() < 2)
        QSKIP("needs the two-screen offscreen configuration of this test's main()");
    QWidget host;
    // 50 pixels inside each edge, so the host lies wholly on the second screen: at (1650, 50) with
    // 1180 by 924 pixels in the configuration of main().
    host.setGeometry(screens[1]->geometry().adjusted(50, 50, -50, -50));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(host.screen(), screens[1]);
    // Declared after `host`, so it is destroyed first and leaves its parent's list of children.
    // The other way round the host would delete an object that lives on the stack.
    URLDemucsDialog dlg(&host);
    dlg.resize(400, 300);
    dlg._center_on_screen();
    const QRect area = screens[1]->availableGeometry();
    // The screen's own origin must be part of the sum. A dialog of 400 by 300 would be at x = 1600
    // + (1280 - 400) / 2 = 2040 and y = (1024 - 300) / 2 = 362.
    QCOMPARE(dlg.pos(), QPoint(area.x() + (area.width() - dlg.width()) / 2,
                               area.y() + (area.height() - dlg.height()) / 2));
}

void TestDialog::master_refresh_follows_source_file()
{
    URLDemucsDialog dlg;
    // Letters and a dash outside ASCII, so the test also fails if the path loses characters on its
    // way to the check on disk.
    const QString source = QDir(home_->path()).filePath(QStringLiteral("Sóng — demo.wav"));
    test::write_tone_wav(source, 0.2);
    // Assigned directly in place of a fetch or a load, so the test has to call the refresh itself
    // after each change.
    dlg._downloaded_path = source;
    dlg._update_buttons_state();
    QVERIFY(dlg.sep_btn->isEnabled());
    QVERIFY(dlg.save_copy_btn->isEnabled());
    QVERIFY(QFile::remove(source));
    // The path is still set but its file is gone: the refresh must look at the disk and not only
    // at whether a path is known.
    dlg._update_buttons_state();
    QVERIFY(!dlg.sep_btn->isEnabled());
    QVERIFY(!dlg.save_copy_btn->isEnabled());
    dlg._downloaded_path = home_->path();  // a folder is no source
    dlg._update_buttons_state();
    QVERIFY(!dlg.sep_btn->isEnabled());
}

void TestDialog::host_accept_control()
{
    QWidget host;
    // The parent is what brings the accept button into being. It starts disabled because there is
    // nothing to hand over yet.
    URLDemucsDialog dlg(&host);
    QVERIFY(dlg.host_accept_btn);
    QVERIFY(!dlg.host_accept_btn->isEnabled());

    const QString stem = QDir(home_->path()).filePath(QStringLiteral("bass.wav"));
    test::write_tone_wav(stem, 0.2);
    // A known stem is enough to accept, without a row in the preview list, but only while its file
    // exists, as the removal below shows.
    dlg._stems.insert(QStringLiteral("bass"), stem);
    dlg._update_buttons_state();
    QVERIFY(dlg.host_accept_btn->isEnabled());

    QFile::remove(stem);
    dlg._update_buttons_state();
    QVERIFY(!dlg.host_accept_btn->isEnabled());

    const QString listed = QDir(home_->path()).filePath(QStringLiteral("vocals.wav"));
    test::write_tone_wav(listed, 0.2);
    dlg._add_preview_items({listed});
    // The refresh is not called here on purpose: adding and selecting a row must enable the button
    // by themselves. The stem entered above still has no file, so it cannot be the reason.
    dlg.preview_list->setCurrentRow(0);
    QVERIFY(dlg.host_accept_btn->isEnabled());

    // The spy must exist before the click, since it counts only signals sent after it was made.
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    dlg.host_accept_btn->click();
    QCOMPARE(accepted.count(), 1);
}

void TestDialog::drag_urls_skip_missing_files()
{
    QTemporaryDir dir;
    QList<QListWidgetItem*> items;
    QStringList paths;
    for (const char* name : {"Vocals — vocals.wav", "ドラム.wav", "bass 🎸.flac"}) {
        // The names hold a dash, Japanese letters and an emoji; fromUtf8() keeps them whole, and
        // the URLs must still name the same files.
        paths.append(dir.filePath(QString::fromUtf8(name)));
        test::write_tone_wav(paths.last(), 0.1);
    }
    DraggableStemListWidget list;
    for (const QString& p : paths) {
        auto* item = new QListWidgetItem(QFileInfo(p).fileName());
        // The text shows only the file name; the full path is kept in the user role, where
        // drag_urls() must find it.
        item->setData(Qt::UserRole, p);
        list.addItem(item);
        // The list owns the items once they are added; `items` only points to them, so they must
        // not be deleted here.
        items.append(item);
    }
    QCOMPARE(DraggableStemListWidget::drag_urls(items),
             (QList<QUrl>{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1]), QUrl::fromLocalFile(paths[2])}));
    QFile::remove(paths[1]);
    // Only the missing middle file drops out, and the others keep their order. With all three gone
    // the result is an empty list, not URLs that lead nowhere.
    QCOMPARE(DraggableStemListWidget::drag_urls(items),
             (QList<QUrl>{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[2])}));
    QFile::remove(paths[0]);
    QFile::remove(paths[2]);
    QVERIFY(DraggableStemListWidget::drag_urls(items).isEmpty());

    // Items of the preview window carry their path as text only.
    const QString kept = dir.filePath(QStringLiteral("kept.wav"));
    test::write_tone_wav(kept, 0.1);
    // No data is set under the user role, so drag_urls() has to fall back to the item's text, here
    // the full path.
    auto* plain = new QListWidgetItem(kept);
    list.addItem(plain);
    QCOMPARE(DraggableStemListWidget::drag_urls({plain}), QList<QUrl>{QUrl::fromLocalFile(kept)});
}

void TestDialog::drops_refused()
{
    URLDemucsDialog dlg;
    QVERIFY(!dlg.preview_list->acceptDrops());
    // In a scroll area the viewport is what lies under the mouse, so its own flag is checked
    // besides the list's. The dialog around it does accept drops, see window_and_layout_order().
    QVERIFY(!dlg.preview_list->viewport()->acceptDrops());
    DraggableStemListWidget other;
    QVERIFY(!other.acceptDrops());
    QVERIFY(!other.viewport()->acceptDrops());
}

// Written out because the screens must be set up before the application object exists, which
// leaves no room for QTest's ready-made main(). The first screen is at the origin and the second
// starts at x = 1600, where the first ends.
int main(int argc, char** argv)
{
    // Two virtual screens, so that placement on a parent's screen can be seen.
    QTemporaryDir config_dir;
    const QString config = config_dir.filePath(QStringLiteral("screens.json"));
    QFile f(config);
    // If the file cannot be opened, the platform stays as the environment gives it, and the test
    // that needs two screens skips itself.
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1},
            {"name": "right", "x": 1600, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
        // Flushes the text to disk before the platform plugin opens the file.
        f.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    }
    // Declared after `config_dir`, so the folder with the configuration is removed only once the
    // application is gone.
    QApplication app(argc, argv);
    TestDialog tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_dialog.moc"
