/*
 * Finds the controls of one window by their visible or accessible names and works them with clicks
 * and keys. A lookup collects the window's own widgets of a type with own(), narrows them by name,
 * and passes the result to unique(), which ends the test program unless exactly one is left. The
 * actions build on these lookups and so need no null checks. Nothing is cached: each call searches
 * the widget tree again, so controls that come and go are seen as they are at that moment.
 */
#include "support/ui/window_driver.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QHash>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

namespace stemdesk::test {

namespace {

// Drops each "&", a doubled one too: a button that reads "Drums && Bass" in code is looked up as
// "Drums  Bass", with two spaces.
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

template <class W, class Keep>
QList<W*> kept(const QList<W*>& all, Keep keep)
{
    QList<W*> out;
    for (W* w : all) {
        if (keep(w))
            out.append(w);
    }
    return out;
}

// Controls by accessible name.
template <class W>
QList<W*> called(const QList<W*>& all, const QString& accessible_name)
{
    return kept(all, [&](const W* w) { return w->accessibleName() == accessible_name; });
}

}  // namespace

template <class W>
QList<W*> WindowDriver::own() const
{
    QList<W*> out;
    // The driver may be given a part of a window (a panel) too.
    const QWidget* top = window_->window();
    // findChildren() goes down the whole tree, including dialogs and windows parented to this one;
    // comparing window() leaves those out. `window_` itself is not among its own children, so it
    // is never found.
    for (W* w : window_->findChildren<W*>()) {
        if (w->window() == top)
            out.append(w);
    }
    return out;
}

template <class W>
W* WindowDriver::unique(const QString& what, const QList<W*>& found) const
{
    // qFatal() does not return, so first() is reached with exactly one entry, and a name shared by
    // two controls fails just as a missing one does.
    if (found.size() != 1)
        qFatal("%s: found %d controls, expected one", qUtf8Printable(what), static_cast<int>(found.size()));
    return found.first();
}

QPushButton* WindowDriver::button(const QString& name) const
{
    return unique(QStringLiteral("button \"%1\"").arg(name), kept(own<QPushButton>(), [&](const QPushButton* b) {
                      // An accessible name replaces the text for the lookup: a button showing
                      // "Play" with the accessible name "Play Drums" is found by the latter alone.
                      return b->accessibleName() == name || (b->accessibleName().isEmpty() && plain(b->text()) == name);
                  }));
}

template <class W>
QList<W*> WindowDriver::named(const QString& name) const
{
    QList<W*> found = called(own<W>(), name);
    // Labels are a fallback, tried when no control has the accessible name. The cast skips buddies
    // of another type, so a slider and a spin box can share a label text without clashing in their
    // own lookups. Two labels with the same text and buddy would add it twice and fail in
    // unique().
    if (found.isEmpty()) {
        for (QLabel* l : own<QLabel>()) {
            if (plain(l->text()) == name)
                if (auto* w = qobject_cast<W*>(l->buddy()))
                    found.append(w);
        }
    }
    return found;
}

QLineEdit* WindowDriver::field(const QString& label) const
{
    return unique(QStringLiteral("field \"%1\"").arg(label), named<QLineEdit>(label));
}

QComboBox* WindowDriver::combo(const QString& label) const
{
    return unique(QStringLiteral("combo box \"%1\"").arg(label), named<QComboBox>(label));
}

QAbstractSpinBox* WindowDriver::spin_box(const QString& label) const
{
    return unique(QStringLiteral("spin box \"%1\"").arg(label), named<QAbstractSpinBox>(label));
}

QAbstractSlider* WindowDriver::slider(const QString& name) const
{
    return unique(QStringLiteral("slider \"%1\"").arg(name), named<QAbstractSlider>(name));
}

QCheckBox* WindowDriver::check_box(const QString& text) const
{
    // Goes by the text alone; an accessible name is not looked at here.
    return unique(QStringLiteral("check box \"%1\"").arg(text),
                  kept(own<QCheckBox>(), [&](const QCheckBox* c) { return plain(c->text()) == text; }));
}

QListWidget* WindowDriver::list(const QString& accessible_name) const
{
    return unique(QStringLiteral("list \"%1\"").arg(accessible_name), called(own<QListWidget>(), accessible_name));
}

QProgressBar* WindowDriver::bar(const QString& accessible_name) const
{
    return unique(QStringLiteral("bar \"%1\"").arg(accessible_name), called(own<QProgressBar>(), accessible_name));
}

QLabel* WindowDriver::label(const QString& accessible_name) const
{
    return unique(QStringLiteral("label \"%1\"").arg(accessible_name), called(own<QLabel>(), accessible_name));
}

QLabel* WindowDriver::label_showing(const QString& text) const
{
    // Compares the raw text, without plain(), so an "&" in the label has to be given too.
    return unique(QStringLiteral("label showing \"%1\"").arg(text),
                  kept(own<QLabel>(), [&](const QLabel* l) { return l->text() == text; }));
}

QWidget* WindowDriver::widget(const QString& accessible_name) const
{
    return unique(QStringLiteral("widget \"%1\"").arg(accessible_name), called(own<QWidget>(), accessible_name));
}

bool WindowDriver::can_click(const QString& button_name) const
{
    const QPushButton* b = button(button_name);
    // isVisibleTo() asks whether the button would show if `window_` were shown, so this also works
    // for a window that a test never shows.
    return b->isEnabled() && b->isVisibleTo(window_);
}

bool WindowDriver::click(const QString& button_name) const
{
    QPushButton* b = button(button_name);
    if (!b->isEnabled() || !b->isVisibleTo(window_))
        return false;
    // A click() is what the mouse ends in; it works on any platform and on
    // a button scrolled out of view.
    b->click();
    return true;
}

// The old text is selected and deleted first, because an empty `text` sends no keys and would
// otherwise leave it in place. Real key events go through the field's validator and input mask,
// which setText() would not do in the same way.
void WindowDriver::type(const QString& field_label, const QString& text, bool finish) const
{
    QLineEdit* e = field(field_label);
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
    if (finish)
        QTest::keyClick(e, Qt::Key_Return);
}

void WindowDriver::set_checked(const QString& check_box_text, bool on) const
{
    QCheckBox* c = check_box(check_box_text);
    // Clicks just when the state differs, so that asking for the present state sends no signal. A
    // disabled box ignores click() and keeps its state; nothing reports that here.
    if (c->isChecked() != on)
        c->click();
}

void WindowDriver::choose(const QString& combo_label, const QString& text) const
{
    QComboBox* c = combo(combo_label);
    // An offered item is preferred even in an editable box, so that the index changes along with
    // the text; free text is the fallback, and a fixed list without the item ends the program.
    // findText() matches the whole text and its case by default.
    if (const int index = c->findText(text); index >= 0)
        c->setCurrentIndex(index);
    else if (c->isEditable())
        c->setCurrentText(text);
    else
        qFatal("combo box \"%s\" offers no \"%s\"", qUtf8Printable(combo_label), qUtf8Printable(text));
}

QString WindowDriver::set_number(const QString& spin_label, const QString& text) const
{
    QAbstractSpinBox* spin = spin_box(spin_label);
    spin->setFocus();
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Return);
    // The text is read back after Return, when the box has settled its value, and includes a
    // prefix or suffix: typing "3" into a box with the suffix " dB" gives "3 dB".
    return spin->text();
}

QStringList WindowDriver::rows(const QString& list_name) const
{
    const QListWidget* l = list(list_name);
    QStringList out;
    for (int row = 0; row < l->count(); ++row)
        out.append(l->item(row)->text());
    return out;
}

QString WindowDriver::bar_text(const QString& bar_name) const
{
    // This is the format string as set, so placeholders such as "%p" come back unreplaced.
    return bar(bar_name)->format();
}

QString WindowDriver::status() const
{
    return label(QStringLiteral("Status"))->text();
}

void WindowDriver::select_row(int row, const QString& list_name) const
{
    QListWidget* l = list(list_name);
    l->setCurrentRow(row);
}

QStringList WindowDriver::playable_pads() const
{
    QStringList out;
    for (const QPushButton* b : own<QPushButton>()) {
        // Tests the enabled state but not visibility, unlike can_click(). The 5 cut off below is
        // the length of "Play ": "Play Drums" gives "Drums".
        if (b->accessibleName().startsWith(QLatin1String("Play ")) && b->isEnabled())
            out.append(b->accessibleName().mid(5));
    }
    return out;
}

QList<WindowDriver::Control> WindowDriver::controls() const
{
    // Maps each buddy to its label's text once, ahead of the loop over the widgets. Where several
    // labels share a buddy, the last one found wins.
    QHash<const QWidget*, QString> label_of;
    for (const QLabel* l : own<QLabel>()) {
        if (l->buddy() && !plain(l->text()).isEmpty())
            label_of.insert(l->buddy(), plain(l->text()));
    }
    // A combo box's or a spin box's field, a line edit's clear button and a
    // scroll area's bars are parts of the control they belong to.
    const auto part_of_another = [](const QWidget* w) {
        // Looking at the direct parent is enough for the inner fields. Scroll bars need their own
        // test because they are QAbstractSliders and would pass as sliders below.
        const QWidget* parent = w->parentWidget();
        return qobject_cast<const QScrollBar*>(w) || qobject_cast<const QComboBox*>(parent) ||
               qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QLineEdit*>(parent);
    };
    QList<Control> out;
    for (QWidget* w : own<QWidget>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w);
        if (!control || part_of_another(w))
            continue;
        QString name = w->accessibleName();
        if (name.isEmpty())
            if (const auto* b = qobject_cast<const QAbstractButton*>(w))
                name = plain(b->text());
        // value() gives an empty string for a widget without a label, so an unnamed control is
        // still listed and a test can spot it.
        if (name.isEmpty())
            name = label_of.value(w);
        out.append({w, name});
    }
    return out;
}

}  // namespace stemdesk::test
