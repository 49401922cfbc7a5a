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
#include <QMediaPlayer>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <functional>

#include "core/tools.h"
#include "support/ui/dialog_fixture.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/themes.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

using WidgetOf = std::function<QWidget*(URLDemucsDialog&)>;
Q_DECLARE_METATYPE(WidgetOf)

namespace {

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

QStringList group_titles(const QWidget* root)
{
    QStringList titles;
    for (const QGroupBox* g : root->findChildren<QGroupBox*>())
        titles.append(g->title());
    return titles;
}

}  // namespace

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
    void keyboard();
    void open_stems_folder();

private:
    std::unique_ptr<test::TempHome> home_;
    ThemeTable saved_themes_;
};

void TestDialog::initTestCase()
{
    test::init_system_for_tests();
    saved_themes_ = THEMES;
}

void TestDialog::init()
{
    home_ = std::make_unique<test::TempHome>();
    THEMES = saved_themes_;
}

void TestDialog::cleanup()
{
    home_.reset();
}

void TestDialog::controls_data()
{
    QTest::addColumn<WidgetOf>("widget");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("min_width");
    QTest::addColumn<bool>("enabled");
    auto row = [](const char* name, WidgetOf w, const QString& text, int min_width, bool enabled) {
        QTest::newRow(name) << w << text << min_width << enabled;
    };
    row("paste", [](URLDemucsDialog& dlg) { return source_ui(dlg).paste_btn; }, "Paste", 120, true);
    row("fetch", [](URLDemucsDialog& dlg) { return source_ui(dlg).fetch_btn; }, "Fetch from URL", 160, true);
    row("load local", [](URLDemucsDialog& dlg) { return source_ui(dlg).load_local_btn; }, "Load Local Audio/Video…", 200, true);
    row("save copy", [](URLDemucsDialog& dlg) { return source_ui(dlg).save_copy_btn; }, "Save Chosen Audio As…", 200, false);
    row("extract", [](URLDemucsDialog& dlg) { return stems_ui(dlg).sep_btn; }, "Extract Stems", 160, false);
    row("fix ducking", [](URLDemucsDialog& dlg) { return stems_ui(dlg).fix_ducking_btn; }, "Fix Kick Ducking", 180, false);
    row("extract kick", [](URLDemucsDialog& dlg) { return preview_ui(dlg).kick_extract_btn; }, "Extract Kick", 150, false);
    row("extract snare", [](URLDemucsDialog& dlg) { return preview_ui(dlg).snare_extract_btn; }, "Extract Snare", 150, false);
    row("extract hihat", [](URLDemucsDialog& dlg) { return preview_ui(dlg).hh_extract_btn; }, "Extract Hi-Hats", 150, false);
    row("extract perc", [](URLDemucsDialog& dlg) { return preview_ui(dlg).perc_extract_btn; }, "Extract Percussion", 150, false);
    row("add wav", [](URLDemucsDialog& dlg) { return preview_ui(dlg).add_wav_btn; }, "Add WAV Files…", 180, true);
    row("add folder", [](URLDemucsDialog& dlg) { return preview_ui(dlg).load_stems_folder_btn; }, "Add Folder of Stems…", 180, true);
    row("refresh", [](URLDemucsDialog& dlg) { return preview_ui(dlg).refresh_stems_btn; }, "Refresh Stems Folder", 200, false);
    row("remove", [](URLDemucsDialog& dlg) { return preview_ui(dlg).remove_sel_btn; }, "Remove Selected", 150, false);
    row("clear", [](URLDemucsDialog& dlg) { return preview_ui(dlg).clear_list_btn; }, "Clear List", 130, false);
    row("open preview", [](URLDemucsDialog& dlg) { return preview_ui(dlg).open_preview_btn; }, "Open Preview Window", 180, true);
    row("play segment", [](URLDemucsDialog& dlg) { return preview_ui(dlg).play_btn; }, "Play Segment", 150, false);
    // Usable only while something plays.
    row("stop", [](URLDemucsDialog& dlg) { return preview_ui(dlg).stop_btn; }, "Stop", 120, false);
    row("save preview", [](URLDemucsDialog& dlg) { return preview_ui(dlg).save_preview_btn; }, "Save Preview as WAV…", 200, false);
    row("theme box", [](URLDemucsDialog& dlg) { return dlg.theme_box(); }, "Fallback Dark", 180, true);
    row("url", [](URLDemucsDialog& dlg) { return source_ui(dlg).url_edit; }, "", 360, true);
    row("format", [](URLDemucsDialog& dlg) { return source_ui(dlg).fmt_cb; }, "wav", 110, true);
    row("model", [](URLDemucsDialog& dlg) { return stems_ui(dlg).model_cb; }, "htdemucs", 160, true);
    row("subfolder", [](URLDemucsDialog& dlg) { return stems_ui(dlg).output_subfolder_edit; }, "Session", 240, true);
    row("range start", [](URLDemucsDialog& dlg) { return range_ui(dlg).dl_start_edit; }, "0:00", 120, true);
    row("range end", [](URLDemucsDialog& dlg) { return range_ui(dlg).dl_end_edit; }, "0:10", 120, true);
    row("range start label", [](URLDemucsDialog& dlg) { return range_ui(dlg).dl_start_lbl; }, "0:00", 0, true);
    row("range end label", [](URLDemucsDialog& dlg) { return range_ui(dlg).dl_end_lbl; }, "0:10", 0, true);
    row("segment start", [](URLDemucsDialog& dlg) { return preview_ui(dlg).start_edit; }, "", 110, true);
    row("segment end", [](URLDemucsDialog& dlg) { return preview_ui(dlg).end_edit; }, "", 110, true);
    row("best audio", [](URLDemucsDialog& dlg) { return source_ui(dlg).best_chk; }, "Prefer best audio (for URL)", 0, true);
    row("force convert", [](URLDemucsDialog& dlg) { return source_ui(dlg).force_local_convert_chk; },
        "Force convert local to chosen format", 0, true);
    row("auto-load", [](URLDemucsDialog& dlg) { return source_ui(dlg).auto_load_stems_chk; }, "Auto-load Extracted Stems", 0, true);
    row("use range", [](URLDemucsDialog& dlg) { return range_ui(dlg).use_range_chk; }, "Use only this range", 0, true);
    row("status", [](URLDemucsDialog& dlg) { return dlg.info_label(); },
        "Ready. Extracted stems go into ~/recordings/<YourSubfolder>.", 0, true);
}

void TestDialog::controls()
{
    QFETCH(WidgetOf, widget);
    QFETCH(QString, text);
    QFETCH(int, min_width);
    QFETCH(bool, enabled);
    URLDemucsDialog dlg;
    QWidget* w = widget(dlg);
    QVERIFY(w);
    QCOMPARE(text_of(w), text);
    // A field grows where its style needs more room to show its placeholder.
    const auto* edit = qobject_cast<QLineEdit*>(w);
    if (min_width > 0 && edit && !edit->placeholderText().isEmpty())
        QVERIFY2(w->minimumWidth() >= min_width, qPrintable(QString::number(w->minimumWidth())));
    else if (min_width > 0)
        QCOMPARE(w->minimumWidth(), min_width);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestDialog::placeholders_and_tooltips()
{
    URLDemucsDialog dlg;
    QCOMPARE(source_ui(dlg).url_edit->placeholderText(),
             QStringLiteral("Paste a YouTube / etc. URL…  (or drag a local file onto this window)"));
    QCOMPARE(range_ui(dlg).dl_start_edit->placeholderText(), QStringLiteral("e.g. 0:30 or 30"));
    QCOMPARE(range_ui(dlg).dl_end_edit->placeholderText(), QStringLiteral("e.g. 1:45 or 105"));
    QCOMPARE(stems_ui(dlg).output_subfolder_edit->placeholderText(), QStringLiteral("e.g. MySong_Stems"));
    QCOMPARE(preview_ui(dlg).start_edit->placeholderText(), QStringLiteral("mm:ss or seconds"));
    QCOMPARE(preview_ui(dlg).end_edit->placeholderText(), QStringLiteral("mm:ss or seconds"));
    QCOMPARE(stems_ui(dlg).fix_ducking_btn->toolTip(), QStringLiteral("Repairs audio ducking caused by heavy kick drums.\n"
                                                            "Requires 'drums' and at least one other stem."));
    QCOMPARE(preview_ui(dlg).refresh_stems_btn->toolTip(),
             QStringLiteral("Re-scan the most recent stems folder and reload the Preview list."));
    QCOMPARE(source_ui(dlg).auto_load_stems_chk->toolTip(),
             QStringLiteral("After extraction, automatically add the stems to the Preview list."));
    QVERIFY(source_ui(dlg).best_chk->isChecked());
    QVERIFY(!source_ui(dlg).force_local_convert_chk->isChecked());
    QVERIFY(source_ui(dlg).auto_load_stems_chk->isChecked());
    QVERIFY(range_ui(dlg).use_range_chk->isChecked());
    for (QProgressBar* bar : {source_ui(dlg).dl_prog, stems_ui(dlg).sep_prog}) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), -1);  // no value set: the bar starts empty
        QCOMPARE(bar->minimumHeight(), 26);
    }
    QCOMPARE(source_ui(dlg).dl_prog->format(), QStringLiteral("Idle"));
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Waiting"));
    for (QSlider* s : {range_ui(dlg).dl_start_slider, range_ui(dlg).dl_end_slider}) {
        QCOMPARE(s->minimum(), 0);
        QCOMPARE(s->maximum(), 600);
        QCOMPARE(s->pageStep(), 5);
        QCOMPARE(s->tickInterval(), 10);
        QCOMPARE(s->tickPosition(), QSlider::NoTicks);
        QCOMPARE(s->height(), 22);
    }
    QCOMPARE(range_ui(dlg).dl_start_slider->value(), 0);
    QCOMPARE(range_ui(dlg).dl_end_slider->value(), 10);
    QCOMPARE(preview_ui(dlg).preview_list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(preview_ui(dlg).preview_list->dragEnabled());
}

void TestDialog::window_and_layout_order()
{
    URLDemucsDialog dlg;
    QCOMPARE(dlg.objectName(), QStringLiteral("DemucsDialog"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("URL / Local → Demucs Stems"));
    QVERIFY(dlg.acceptDrops());
    QVERIFY(dlg.width() >= 920);
    QVERIFY(dlg.height() >= 900);
    QCOMPARE(group_titles(&dlg),
             (QStringList{"Time Range (optional)", "Extract Stems", "Stem Repair",
                          "Preview (Drag files from list to your DAW)", "Quick-Play Stems", "", "Extract Drum Details"}));

    // The rows top to bottom: the title row, the source panel's rows, the
    // stem jobs panel's, the preview panel's group (the three panels in the
    // scroll area), the status line.
    auto* root = qobject_cast<QVBoxLayout*>(dlg.layout());
    QVERIFY(root);
    QStringList rows;
    std::function<void(QLayout*)> walk = [&](QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            QWidget* w = item->widget();
            if (w == dlg.scroll_area())
                walk(dlg.scroll_area()->widget()->layout());
            else if (w == &dlg.source_panel() || w == &dlg.stem_jobs_panel() || w == &dlg.preview_panel())
                walk(w->layout());
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                rows.append(QStringLiteral("group:") + g->title());
            else if (w)
                rows.append(w == source_ui(dlg).dl_prog    ? QStringLiteral("dl_prog")
                            : w == stems_ui(dlg).sep_prog ? QStringLiteral("sep_prog")
                            : w == dlg.info_label()       ? QStringLiteral("info_lbl")
                                                          : QStringLiteral("widget"));
            else if (auto* l = item->layout())
                rows.append(QStringLiteral("row:") + text_of(l->itemAt(0)->widget()));
        }
    };
    walk(root);
    QCOMPARE(rows, (QStringList{"row:URL / Local → Demucs Stems", "row:URL", "row:Format if converting",
                                "group:Time Range (optional)", "dl_prog", "row:Fetch from URL",
                                "group:Extract Stems", "group:Stem Repair", "sep_prog",
                                "group:Preview (Drag files from list to your DAW)", "info_lbl"}));
    // The panels take all spare height, and of it the preview takes all.
    QCOMPARE(root->stretch(root->indexOf(dlg.scroll_area())), 1);
    auto* panels = qobject_cast<QVBoxLayout*>(dlg.scroll_area()->widget()->layout());
    QVERIFY(panels);
    QCOMPARE(panels->stretch(panels->indexOf(&dlg.preview_panel())), 1);
}

void TestDialog::pads_in_order()
{
    URLDemucsDialog dlg;
    QStringList titles;
    for (QFrame* pad : dlg.findChildren<QFrame*>(QStringLiteral("stemPad"))) {
        titles.append(pad->findChild<QLabel*>()->text());
        QCOMPARE(pad->minimumHeight(), 90);
        QCOMPARE(pad->frameShape(), QFrame::StyledPanel);
        QCOMPARE(pad->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    QCOMPARE(titles, (QStringList{"Drums", "Bass", "Vocals", "Melody", "Kick", "Snare", "Hi-Hats", "Percussion"}));
    const QList<QPushButton*> pad_buttons = {
        preview_ui(dlg).drum.play_btn, preview_ui(dlg).drum.stop_btn, preview_ui(dlg).bass.play_btn,  preview_ui(dlg).bass.stop_btn,  preview_ui(dlg).voc.play_btn,
        preview_ui(dlg).voc.stop_btn,  preview_ui(dlg).melody.play_btn, preview_ui(dlg).melody.stop_btn, preview_ui(dlg).kick.play_btn, preview_ui(dlg).kick.stop_btn,
        preview_ui(dlg).snare.play_btn, preview_ui(dlg).snare.stop_btn, preview_ui(dlg).hh.play_btn,   preview_ui(dlg).hh.stop_btn,    preview_ui(dlg).perc.play_btn,
        preview_ui(dlg).perc.stop_btn};
    for (int i = 0; i < pad_buttons.size(); ++i) {
        QCOMPARE(pad_buttons[i]->text(), i % 2 == 0 ? QStringLiteral("Play") : QStringLiteral("Stop"));
        QCOMPARE(pad_buttons[i]->minimumWidth(), 110);
        QVERIFY(!pad_buttons[i]->isEnabled());
    }
}

void TestDialog::combos()
{
    URLDemucsDialog dlg;
    QStringList models, formats;
    for (int i = 0; i < stems_ui(dlg).model_cb->count(); ++i)
        models.append(stems_ui(dlg).model_cb->itemText(i));
    for (int i = 0; i < source_ui(dlg).fmt_cb->count(); ++i)
        formats.append(source_ui(dlg).fmt_cb->itemText(i));
    QCOMPARE(models, (QStringList{"htdemucs", "htdemucs_ft", "htdemucs_6s", "mdx", "mdx_q", "mdx_extra",
                                  "mdx_extra_q", "hdemucs_mmi"}));
    QVERIFY(stems_ui(dlg).model_cb->isEditable());
    QCOMPARE(formats, (QStringList{"wav", "mp3"}));
}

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
    QCOMPARE(stems_ui(dlg).model_cb->currentText(), shown);
}

void TestDialog::first_states_after_refresh()
{
    URLDemucsDialog dlg;
    QVERIFY(!stems_ui(dlg).sep_btn->isEnabled());
    QVERIFY(!source_ui(dlg).save_copy_btn->isEnabled());
    QVERIFY(!preview_ui(dlg).stop_btn->isEnabled());  // nothing plays
    QCOMPARE(dlg.session().recordings_dir(), home_->recordings());
    QVERIFY(QFileInfo(home_->recordings()).isDir());
    QCOMPARE(dlg.session().source_nonce(), 0);
    QVERIFY(dlg.session().stems().isEmpty());
    QVERIFY(!dlg.preview_panel().player().segment_active());
    QVERIFY(!dlg.preview_panel().player().segment_end_ms());
    QVERIFY(!dlg.preview_panel().popup());
    QVERIFY(dlg.host_accept_button() == nullptr);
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
    qApp->setStyleSheet(QStringLiteral("QWidget { color: pink; }"));
    URLDemucsDialog dlg;
    QStringList shown;
    for (int i = 0; i < dlg.theme_box()->count(); ++i)
        shown.append(dlg.theme_box()->itemText(i));
    QCOMPARE(shown, names);
    QCOMPARE(dlg.theme_box()->currentText(), current);
    QCOMPARE(qApp->styleSheet(), sheet);
}

void TestDialog::choosing_a_theme_applies_it()
{
    THEMES = {{"One", "QWidget { color: red; }"}, {"Two", "QWidget { color: green; }"}};
    URLDemucsDialog dlg;
    dlg.theme_box()->setCurrentIndex(1);
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget { color: green; }"));
    // A name the collection lacks applies the empty sheet.
    dlg.theme_box()->addItem(QStringLiteral("Not there"));
    dlg.theme_box()->setCurrentText(QStringLiteral("Not there"));
    QCOMPARE(qApp->styleSheet(), QString());
}

void TestDialog::centred_on_primary_screen()
{
    URLDemucsDialog dlg;
    dlg.resize(400, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(dlg.pos(), QPoint(area.x() + (area.width() - dlg.width()) / 2,
                               area.y() + (area.height() - dlg.height()) / 2));
}

void TestDialog::larger_than_screen_overhangs_equally()
{
    URLDemucsDialog dlg;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    dlg.resize(area.width() + 301, area.height() + 401);
    dlg.show();
    const int left = area.x() - dlg.x();
    const int right = dlg.x() + dlg.width() - (area.x() + area.width());
    const int top = area.y() - dlg.y();
    const int bottom = dlg.y() + dlg.height() - (area.y() + area.height());
    QVERIFY(left > 0 && right > 0 && top > 0 && bottom > 0);
    QVERIFY(std::abs(left - right) <= 1);
    QVERIFY(std::abs(top - bottom) <= 1);
    // Offsets are negative and round toward minus infinity.
    QCOMPARE(dlg.x() - area.x(), static_cast<int>(std::floor((area.width() - dlg.width()) / 2.0)));
    QCOMPARE(dlg.y() - area.y(), static_cast<int>(std::floor((area.height() - dlg.height()) / 2.0)));
}

void TestDialog::recentred_on_every_show()
{
    URLDemucsDialog dlg;
    dlg.resize(400, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QPoint centred = dlg.pos();
    dlg.move(centred + QPoint(123, 45));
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
    QWidget host;
    host.setGeometry(screens[1]->geometry().adjusted(50, 50, -50, -50));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(host.screen(), screens[1]);
    URLDemucsDialog dlg(&host);
    dlg.resize(400, 300);
    dlg.show();
    const QRect area = screens[1]->availableGeometry();
    QCOMPARE(dlg.pos(), QPoint(area.x() + (area.width() - dlg.width()) / 2,
                               area.y() + (area.height() - dlg.height()) / 2));
}

void TestDialog::master_refresh_follows_source_file()
{
    URLDemucsDialog dlg;
    const QString source = QDir(home_->path()).filePath(QStringLiteral("Sóng — demo.wav"));
    test::write_tone_wav(source, 0.2);
    dlg.session().set_source(source, QString());
    QVERIFY(stems_ui(dlg).sep_btn->isEnabled());
    QVERIFY(source_ui(dlg).save_copy_btn->isEnabled());
    QVERIFY(QFile::remove(source));
    dlg.session().clear_stems();  // the next change of the session looks again
    QVERIFY(!stems_ui(dlg).sep_btn->isEnabled());
    QVERIFY(!source_ui(dlg).save_copy_btn->isEnabled());
    dlg.session().set_source(home_->path(), QString());  // a folder is no source
    QVERIFY(!stems_ui(dlg).sep_btn->isEnabled());
}

void TestDialog::host_accept_control()
{
    QWidget host;
    URLDemucsDialog dlg(&host);
    QVERIFY(dlg.host_accept_button());
    QVERIFY(!dlg.host_accept_button()->isEnabled());

    const QString stem = QDir(home_->path()).filePath(QStringLiteral("bass.wav"));
    test::write_tone_wav(stem, 0.2);
    test::set_separated_stems(dlg, {{QStringLiteral("bass"), stem}});
    QVERIFY(dlg.host_accept_button()->isEnabled());

    QFile::remove(stem);
    dlg.preview_panel().clear_list();  // the next change looks again
    QVERIFY(!dlg.host_accept_button()->isEnabled());

    const QString listed = QDir(home_->path()).filePath(QStringLiteral("vocals.wav"));
    test::write_tone_wav(listed, 0.2);
    dlg.preview_panel().add_items({listed});
    preview_ui(dlg).preview_list->setCurrentRow(0);
    QVERIFY(dlg.host_accept_button()->isEnabled());

    QSignalSpy accepted(&dlg, &QDialog::accepted);
    dlg.host_accept_button()->click();
    QCOMPARE(accepted.count(), 1);
}

void TestDialog::drag_urls_skip_missing_files()
{
    QTemporaryDir dir;
    QList<QListWidgetItem*> items;
    QStringList paths;
    for (const char* name : {"Vocals — vocals.wav", "ドラム.wav", "bass 🎸.flac"}) {
        paths.append(dir.filePath(QString::fromUtf8(name)));
        test::write_tone_wav(paths.last(), 0.1);
    }
    DraggableStemListWidget list;
    for (const QString& p : paths) {
        auto* item = new QListWidgetItem(QFileInfo(p).fileName());
        item->setData(Qt::UserRole, p);
        list.addItem(item);
        items.append(item);
    }
    QCOMPARE(DraggableStemListWidget::drag_urls(items),
             (QList<QUrl>{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1]), QUrl::fromLocalFile(paths[2])}));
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
    QCOMPARE(DraggableStemListWidget::drag_urls({plain}), QList<QUrl>{QUrl::fromLocalFile(kept)});
}

void TestDialog::drops_refused()
{
    URLDemucsDialog dlg;
    QVERIFY(!preview_ui(dlg).preview_list->acceptDrops());
    QVERIFY(!preview_ui(dlg).preview_list->viewport()->acceptDrops());
    DraggableStemListWidget other;
    QVERIFY(!other.acceptDrops());
    QVERIFY(!other.viewport()->acceptDrops());
}

void TestDialog::keyboard()
{
    ScopedCapabilities caps;
    DialogUnderTest d;
    URLDemucsDialog& dlg = d.dlg;
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));

    // Return in the link field fetches, as the button does (an empty link
    // is refused), and presses no other button.
    source_ui(dlg).fetch_btn->click();
    const QStringList refused = messages(d.log);
    QCOMPARE(refused.size(), 1);
    source_ui(dlg).url_edit->setFocus();
    QTest::keyClick(source_ui(dlg).url_edit, Qt::Key_Return);
    QCOMPARE(messages(d.log), refused + refused);
    QVERIFY(dlg.isVisible());
    QVERIFY(source_ui(dlg).url_edit->text().isEmpty());

    // Ctrl+O asks for a local file. (Shortcuts are keys the window gets.)
    QWindow* window = dlg.windowHandle();
    // A shortcut clicks its button a moment later, as a user sees it pressed.
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(d.log.asked.size(), 1);
    QCOMPARE(d.log.asked[0].title, QStringLiteral("Choose Audio/Video File"));

    // Ctrl+E extracts stems, only when there is a song to separate.
    HAS_DEMUCS = false;  // so that it answers at once
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);  // no song: nothing
    const QString song = QDir(home_->path()).filePath(QStringLiteral("Chanson d'été.wav"));
    test::write_tone_wav(song, 0.5);
    dlg.session().set_source(song, QStringLiteral("Chanson d'été"));
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(d.log.titles().size(), 3);
    QCOMPARE(d.log.titles().last(), QStringLiteral("Demucs Missing"));

    // Space on the list plays the selected item, and leaves the selection.
    const QString take = QDir(home_->path()).filePath(QStringLiteral("Émilie — take 2.wav"));
    const QString other = QDir(home_->path()).filePath(QStringLiteral("other.wav"));
    test::write_tone_wav(take, 0.5);
    test::write_tone_wav(other, 0.5);
    dlg.preview_panel().add_items({other, take});
    DraggableStemListWidget* list = preview_ui(dlg).preview_list;
    list->setCurrentRow(1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(take));
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
}

void TestDialog::open_stems_folder()
{
    DialogUnderTest d;
    QPushButton* open = stems_ui(d.dlg).open_stems_folder_btn;
    QVERIFY(!open->isEnabled());

    const QString folder = QDir(home_->path()).filePath(QStringLiteral("recordings/Chanson d'été/htdemucs"));
    QVERIFY(QDir().mkpath(folder));
    const QString drums = QDir(folder).filePath(QStringLiteral("drums.wav"));
    test::write_tone_wav(drums, 0.2);
    test::set_separated_stems(d.dlg, {{QStringLiteral("drums"), drums}});
    QVERIFY(open->isEnabled());
    open->click();
    QCOMPARE(d.log.asked.size(), 1);
    QCOMPARE(d.log.asked[0].what, QStringLiteral("show_folder"));
    QCOMPARE(d.log.asked[0].dir_or_name, folder);
    QVERIFY(d.log.shown.isEmpty());

    // The system could not: said so.
    d.log.folder_shown = false;
    open->click();
    QCOMPARE(d.log.titles(), QStringList{"Cannot Open Folder"});

    // A folder of stems chosen in the preview becomes the one opened.
    const QString chosen = QDir(home_->path()).filePath(QStringLiteral("Stems 曲"));
    QVERIFY(QDir().mkpath(chosen));
    d.log.file_answers.push_back(chosen);
    preview_ui(d.dlg).load_stems_folder_btn->click();
    d.log.folder_shown = true;
    open->click();
    QCOMPARE(d.log.asked.last().dir_or_name, chosen);

    // Gone meanwhile: nothing opens, the button gives up.
    QVERIFY(QDir(chosen).removeRecursively());
    const qsizetype asked = d.log.asked.size();
    open->click();
    QCOMPARE(d.log.asked.size(), asked);
    QVERIFY(!open->isEnabled());
}

int main(int argc, char** argv)
{
    // Two virtual screens, so that placement on a parent's screen can be seen.
    return test::exec_on_screens<TestDialog>(argc, argv, R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1},
        {"name": "right", "x": 1600, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
}

#include "test_dialog.moc"
