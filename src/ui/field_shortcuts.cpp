#include "ui/field_shortcuts.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>

namespace stemdesk {

namespace {

// What a field does with a key that no shortcut of ours may take from it.
bool is_editing_command(const QKeyEvent& key)
{
    for (const QKeySequence::StandardKey command :
         {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo,
          QKeySequence::SelectAll, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord}) {
        if (key.matches(command))
            return true;
    }
    return false;
}

bool is_field(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
}

}  // namespace

FieldShortcuts::FieldShortcuts(QWidget* window) : QObject(window), window_(window)
{
    // One filter for every field of the window, those made later too; the
    // application's filters see an event before the field's own filters.
    qApp->installEventFilter(this);
}

bool FieldShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || !window_)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_ || !is_field(widget))
        return false;
    if (!give_to_window(widget, *static_cast<QKeyEvent*>(event)))
        return false;
    // Not accepted, and not seen by the field: the shortcut map goes on to
    // the window's shortcut.
    event->ignore();
    return true;
}

bool FieldShortcuts::give_to_window(QWidget* field, const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier || is_editing_command(key))
        return false;
    const QKeySequence pressed(QKeyCombination(modifiers, static_cast<Qt::Key>(key.key())));
    for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
        if (button->shortcut() != pressed || button->window() != window_ || !button->isEnabled() ||
            !button->isVisible())
            continue;
        // As a click would: the field loses the focus and finishes its edit.
        if (button->focusPolicy() != Qt::NoFocus && field->hasFocus())
            button->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    for (const QShortcut* shortcut : window_->findChildren<QShortcut*>()) {
        if (shortcut->key() == pressed && shortcut->isEnabled())
            return true;
    }
    return false;
}

}  // namespace stemdesk
