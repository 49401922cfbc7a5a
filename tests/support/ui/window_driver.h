#pragma once

// The window as a user meets it: controls found by what they show (a
// button's text, a field's label, a list's or a bar's accessible name) and
// used with clicks and keys, never through the panels' members. A control
// that is not there, or not there once, fails the lookup loudly. Only the
// window's own controls count: a window it opened has a driver of its own.

#include <QList>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QAbstractSlider;
class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace stemdesk::test {

class WindowDriver {
public:
    explicit WindowDriver(QWidget* window) : window_(window) {}

    // A button by its text (mnemonic "&" ignored) or its accessible name.
    QPushButton* button(const QString& name) const;
    // A line edit by its label's text or its accessible name.
    QLineEdit* field(const QString& label) const;
    // A combo box by its label's text or its accessible name.
    QComboBox* combo(const QString& label) const;
    // A spin box (whole numbers or not) by its label's text or its
    // accessible name.
    QAbstractSpinBox* spin_box(const QString& label) const;
    // A slider by its accessible name or its label's text.
    QAbstractSlider* slider(const QString& name) const;
    QCheckBox* check_box(const QString& text) const;
    QListWidget* list(const QString& accessible_name) const;
    QProgressBar* bar(const QString& accessible_name) const;
    QLabel* label(const QString& accessible_name) const;
    // A label by the text it shows (a row's name, which has no other).
    QLabel* label_showing(const QString& text) const;
    // Any widget by its accessible name: a custom one, such as a waveform.
    QWidget* widget(const QString& accessible_name) const;

    // Clicks the button as a user would; false (and no click) when it is
    // disabled or hidden.
    bool click(const QString& button_name) const;
    bool can_click(const QString& button_name) const;
    // Types `text` into the field in place of what it holds, then presses
    // Return when `finish` holds (which finishes the edit).
    void type(const QString& field_label, const QString& text, bool finish = true) const;
    void set_checked(const QString& check_box_text, bool on) const;
    // Chooses `text` in an editable or plain combo box as a user would.
    void choose(const QString& combo_label, const QString& text) const;
    // Types `text` into the spin box in place of its value and presses
    // Return; what it then shows.
    QString set_number(const QString& spin_label, const QString& text) const;

    // The texts of a list's rows and the bar's text.
    QStringList rows(const QString& list_name = QStringLiteral("Preview list")) const;
    QString bar_text(const QString& bar_name) const;
    QString status() const;
    // Makes a list's row current (a click on it).
    void select_row(int row, const QString& list_name = QStringLiteral("Preview list")) const;

    // The quick-play pads whose Play button can be pressed, by title.
    QStringList playable_pads() const;

    // Every control of the window a user acts on (buttons, check boxes,
    // combo boxes, line edits, sliders, spin boxes, hidden ones too; not
    // the parts of another control, such as a spin box's own field, nor
    // those of another window), with the name it is found by: its
    // accessible name, else its text, else the text of the label that is
    // its buddy; an empty name when it has none.
    struct Control {
        QWidget* widget = nullptr;
        QString name;
    };
    QList<Control> controls() const;

private:
    // The window's own controls of a kind: not those of a window it owns
    // (the Mixer, the preview window), which a user sees apart from it.
    template <class W>
    QList<W*> own() const;
    // The window's controls of a kind with that accessible name, else those
    // that a label of that text names.
    template <class W>
    QList<W*> named(const QString& name) const;
    template <class W>
    W* unique(const QString& what, const QList<W*>& found) const;

    QWidget* window_;
};

}  // namespace stemdesk::test
