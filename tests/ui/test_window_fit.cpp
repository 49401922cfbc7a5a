// The window on a laptop's screen (1366×768, the only screen), in every
// theme of the collection: it fits the screen's available area and can be
// made no higher than 700 pixels, every button can be scrolled into view,
// no placeholder is elided, every control says what it does, and message
// boxes are wide enough for their titles.

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/mixer/waveform_view.h"
#include "ui/preview_panel.h"
#include "ui/preview_popup.h"
#include "ui/prompts.h"
#include "ui/themes.h"
#include "ui/url_demucs_dialog.h"
#include "ui/widget_helpers.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The window as a user meets it: in a home of its own, shown in a theme.
struct ShownWindow : WindowUnderTest {
    explicit ShownWindow(const QString& theme)
    {
        dlg.set_theme(theme);
        dlg.show();
        dlg.activateWindow();
    }
};

// The widgets a user works with, without the parts of a combo box.
QList<QWidget*> controls_of(QWidget* root)
{
    QList<QWidget*> found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
                             || qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w)
                             || qobject_cast<QListWidget*>(w) || qobject_cast<WaveformView*>(w)
                             || qobject_cast<QProgressBar*>(w) || qobject_cast<QAbstractSpinBox*>(w);
        // The parts of a box (a combo's list, a spin box's field, a field's
        // clear button) are the box.
        bool in_combo = false;
        for (QWidget* p = w->parentWidget(); p && !in_combo; p = p->parentWidget())
            in_combo = qobject_cast<QComboBox*>(p) != nullptr || qobject_cast<QAbstractSpinBox*>(p) != nullptr
                       || qobject_cast<QLineEdit*>(p) != nullptr;
        if (control && !in_combo)
            found.append(w);
    }
    return found;
}

// The area the panels scroll in, between the title row and the status line.
QScrollArea* panels_area(const QWidget& window)
{
    return window.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
}

QString name_of(const QWidget* w)
{
    if (const auto* c = qobject_cast<const QComboBox*>(w))
        return QStringLiteral("box \"%1\"").arg(c->currentText());
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return QStringLiteral("button \"%1\"").arg(b->text());
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return QStringLiteral("field \"%1\"").arg(e->placeholderText().isEmpty() ? e->text() : e->placeholderText());
    return QString::fromLatin1(w->metaObject()->className());
}

}  // namespace

class TestWindowFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fits_the_screen_data();
    void fits_the_screen();
    void every_button_can_be_scrolled_into_view_data();
    void every_button_can_be_scrolled_into_view();
    void placeholders_shown_whole_data();
    void placeholders_shown_whole();
    void every_control_says_what_it_does();
    void every_field_is_named();
    void message_box_titles_shown_whole_data();
    void message_box_titles_shown_whole();
};

void TestWindowFit::initTestCase()
{
    init_system_for_tests();
    load_theme_collection(QStringLiteral(STEMDESK_SOURCE_DIR "/themes/themes.json"));
    QVERIFY(THEMES.size() > 1);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1366, 768));
}

void TestWindowFit::fits_the_screen_data()
{
    QTest::addColumn<QString>("theme");
    for (const Theme& theme : THEMES)
        QTest::newRow(qPrintable(theme.name)) << theme.name;
}

void TestWindowFit::fits_the_screen()
{
    QFETCH(QString, theme);
    ShownWindow w(theme);
    QVERIFY(QTest::qWaitForWindowExposed(&w.dlg));
    const QRect area = w.dlg.screen()->availableGeometry();
    QVERIFY2(area.contains(w.dlg.frameGeometry()),
             qPrintable(QStringLiteral("%1×%2").arg(w.dlg.frameGeometry().width()).arg(w.dlg.frameGeometry().height())));
    QVERIFY2(w.dlg.minimumHeight() <= 700, qPrintable(QString::number(w.dlg.minimumHeight())));
    QVERIFY2(w.dlg.minimumWidth() <= 1280, qPrintable(QString::number(w.dlg.minimumWidth())));
    // The panels are never squeezed sideways: they scroll up and down only.
    QScrollArea* scroll = panels_area(w.dlg);
    QVERIFY(scroll);
    QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
    QVERIFY(scroll->verticalScrollBar()->isVisible());
}

void TestWindowFit::every_button_can_be_scrolled_into_view_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("lowest");  // the window made as low as it goes
    for (const Theme& theme : THEMES) {
        QTest::addRow("%s, first size", qPrintable(theme.name)) << theme.name << false;
        QTest::addRow("%s, lowest", qPrintable(theme.name)) << theme.name << true;
    }
}

void TestWindowFit::every_button_can_be_scrolled_into_view()
{
    QFETCH(QString, theme);
    QFETCH(bool, lowest);
    ShownWindow w(theme);
    QVERIFY(QTest::qWaitForWindowExposed(&w.dlg));
    if (lowest)
        w.dlg.resize(w.dlg.width(), w.dlg.minimumHeight());
    QScrollArea* scroll = panels_area(w.dlg);
    QVERIFY(scroll);
    QWidget* viewport = scroll->viewport();
    int checked = 0;
    for (QAbstractButton* b : w.dlg.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&w.dlg))
            continue;  // a Cancel button waiting for its job
        ++checked;
        if (!scroll->widget()->isAncestorOf(b)) {
            QVERIFY2(w.dlg.rect().contains(QRect(b->mapTo(&w.dlg, QPoint(0, 0)), b->size())), qPrintable(name_of(b)));
            continue;
        }
        scroll->ensureWidgetVisible(b, 0, 0);
        const QRect shown(b->mapTo(viewport, QPoint(0, 0)), b->size());
        QVERIFY2(viewport->rect().contains(shown), qPrintable(name_of(b)));
    }
    QVERIFY(checked > 0);
}

void TestWindowFit::placeholders_shown_whole_data()
{
    fits_the_screen_data();
}

void TestWindowFit::placeholders_shown_whole()
{
    QFETCH(QString, theme);
    ShownWindow w(theme);
    QVERIFY(QTest::qWaitForWindowExposed(&w.dlg));
    int checked = 0;
    for (QLineEdit* edit : w.dlg.findChildren<QLineEdit*>()) {
        const QString placeholder = edit->placeholderText();
        if (placeholder.isEmpty())
            continue;
        ++checked;
        const int room = line_edit_text_room(edit, edit->width());
        QVERIFY2(edit->fontMetrics().elidedText(placeholder, Qt::ElideRight, room) == placeholder,
                 qPrintable(QStringLiteral("%1 in %2 px").arg(placeholder).arg(room)));
    }
    QVERIFY(checked > 0);
}

void TestWindowFit::every_control_says_what_it_does()
{
    ShownWindow w(default_theme_name());
    QVERIFY(w.ui.click(QStringLiteral("Open Preview Window")));
    QWidget host;
    URLDemucsDialog hosted(&host);  // with the host's accept control
    QStringList silent;
    for (QWidget* root : std::initializer_list<QWidget*>{&w.dlg, w.dlg.preview_panel().popup(), &hosted}) {
        for (QWidget* c : controls_of(root)) {
            if (c->toolTip().trimmed().isEmpty())
                silent.append(name_of(c));
        }
    }
    QVERIFY2(silent.isEmpty(), qPrintable(silent.join(QStringLiteral(", "))));
}

// A screen reader, and a user looking for a field, finds each field and
// box of the main window by its name: a label made its buddy, or a name of
// its own.
void TestWindowFit::every_field_is_named()
{
    ShownWindow w(default_theme_name());
    QList<const QWidget*> labelled;
    for (const QLabel* l : w.dlg.findChildren<QLabel*>()) {
        if (l->buddy())
            labelled.append(l->buddy());
    }
    QStringList unnamed;
    for (QWidget* c : controls_of(&w.dlg)) {
        const bool field = qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c) || qobject_cast<QAbstractSpinBox*>(c);
        if (field && c->accessibleName().isEmpty() && !labelled.contains(c))
            unnamed.append(name_of(c));
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

void TestWindowFit::message_box_titles_shown_whole_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short title, short text") << "No File" << "Select item." << "Select item.";
    QTest::newRow("shortest") << "Missing" << "No 'Kick' audio." << "No 'Kick' audio.";
    QTest::newRow("long title") << "Invalid Output Subfolder" << "'..' cannot be used." << "'..' cannot be used.";
    QTest::newRow("a tool's message") << "Download Error" << "ERROR:\x1b]0;x\x07 gone\nnext"
                                      << "ERROR:?]0;x? gone\nnext";
}

void TestWindowFit::message_box_titles_shown_whole()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const std::unique_ptr<QMessageBox> box = QtPrompts::make_message_box(nullptr, Prompts::Kind::Information, title, text);
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), shown);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // A title bar centres the title between its icon and its buttons, about
    // a hundred pixels on each side, in a bold font.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(title) + 200;
    QVERIFY2(box->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(needed)));
    QVERIFY(box->width() >= message_box_width_for_title(title));
}

int main(int argc, char** argv)
{
    return test::exec_on_screens<TestWindowFit>(argc, argv, R"({"screens": [
        {"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "dpr": 1}]})");
}

#include "test_window_fit.moc"
