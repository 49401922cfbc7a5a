#pragma once

// The window's lists as a test reads them: their items' texts and files,
// and a drag out of them.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QListWidget;

namespace stemdesk {
class DraggableStemListWidget;
}

namespace stemdesk::test {

// The texts and the user-role texts of a list's items, row by row.
QStringList item_texts(const QListWidget* list);
QStringList item_paths(const QListWidget* list);

// Drags the selected items of `list` out with the mouse, as a user would
// (the list must be shown), and answers the URLs the drag carried: none
// when no drag started. The offscreen platform ends a drag at once.
QList<QUrl> drag_out(DraggableStemListWidget* list);

}  // namespace stemdesk::test
