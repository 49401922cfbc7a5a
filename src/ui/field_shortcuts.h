#pragma once

// Lets a window's own shortcuts (a button's Ctrl+E, Ctrl+O) work while the
// cursor is in one of its text fields or spin boxes. A field claims some
// keys with a modifier before any shortcut sees them: under X11's key
// bindings a line edit takes Ctrl+E for "end of line", which the End key
// does too. Here a key that is one of the window's shortcuts goes to the
// shortcut, unless it is one of the field's editing commands (copy, cut,
// paste, undo, redo, select all, deleting a word); keys without a modifier
// (or with Shift alone) are always the field's, being what one types.
//
// A button's shortcut takes the focus to the button first, as a click
// does: the field finishes its edit, so that what was just typed (a range's
// start) is what the button acts on.
//
// Watches the application's events for those of its window only; window's
// thread only.

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace stemdesk {

class FieldShortcuts : public QObject {
    Q_OBJECT
public:
    // Watches `window` for as long as this object lives (its child).
    explicit FieldShortcuts(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether `key`, arriving at the field `field`, is a shortcut of the
    // window that the field would otherwise keep; takes the focus to the
    // shortcut's button when it is one.
    bool give_to_window(QWidget* field, const QKeyEvent& key);

    QPointer<QWidget> window_;
};

}  // namespace stemdesk
