/*
 * Reads from the widgets what the window shows as playing: framed pads, running times and marked
 * list rows. Pads are recognised by their Play button's accessible name, which also supplies the
 * title.
 */
#include "support/ui/playing_marks.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

namespace stemdesk::test {

namespace {

const QString PLAY_PREFIX = QStringLiteral("Play ");

// The title of the pad whose frame is `frame` (its Play button is named
// "Play <title>"); empty when `frame` is no pad.
QString pad_title(const QWidget* frame)
{
    if (!frame)
        return QString();
    // Direct children only, so a container further up is not taken for a pad because of a button
    // deep inside it.
    for (const QPushButton* b : frame->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (b->accessibleName().startsWith(PLAY_PREFIX))
            return b->accessibleName().mid(PLAY_PREFIX.size());
    }
    return QString();
}

}  // namespace

QStringList framed_pads(const QWidget* window)
{
    QStringList out;
    for (const QPushButton* b : window->findChildren<QPushButton*>()) {
        const QWidget* frame = b->parentWidget();
        // findChildren() also reaches into child dialogs, whose widgets have another window and
        // are left out. The "playing" property sits on the button's parent, and a button named
        // "Play Drums" gives "Drums".
        if (b->window() == window && b->accessibleName().startsWith(PLAY_PREFIX) && frame
            && frame->property("playing").toBool())
            out.append(b->accessibleName().mid(PLAY_PREFIX.size()));
    }
    return out;
}

QMap<QString, QString> shown_times(const QWidget* window)
{
    QMap<QString, QString> out;
    for (const QLabel* l : window->findChildren<QLabel*>()) {
        if (l->window() != window || !l->text().startsWith(QStringLiteral("\u25B6 ")))
            continue;
        const QString title = pad_title(l->parentWidget());
        // A time label whose parent has no Play button of its own is filed under "list"; a second
        // label with the same key replaces the first.
        out.insert(title.isEmpty() ? QStringLiteral("list") : title, l->text());
    }
    return out;
}

QList<int> marked_rows(const QListWidget* list)
{
    QList<int> out;
    for (int row = 0; row < list->count(); ++row) {
        // A row counts as marked when it has an icon, whichever icon that is.
        if (!list->item(row)->icon().isNull())
            out.append(row);
    }
    return out;
}

}  // namespace stemdesk::test
