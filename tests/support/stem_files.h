#pragma once

// Files and lists for the preview tests: names as they turn up in real
// musicians' folders, small files written in one call, list contents.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QListWidget;

namespace stemdesk {
class DraggableStemListWidget;
}

namespace stemdesk::test {

// A file name of exactly `bytes` bytes in UTF-8 (255 is the usual limit of
// one name): `head`, then accented letters and, for an odd remainder, one
// "x", then `tail`. Empty when head and tail alone are too long.
QString name_of_utf8_length(const QString& head, const QString& tail, int bytes = 255);

// Writes `bytes` to `folder`/`name` (creating missing folders) and answers
// the full path, or an empty text when it could not be written.
QString write_file(const QString& folder, const QString& name, const QByteArray& bytes = QByteArrayLiteral("RIFF"));

// The texts and the user-role texts of a list's items, row by row.
QStringList item_texts(const QListWidget* list);
QStringList item_paths(const QListWidget* list);

// Drags the selected items of `list` out with the mouse, as a user would
// (the list must be shown), and answers the URLs the drag carried: none
// when no drag started. The offscreen platform ends a drag at once.
QList<QUrl> drag_out(DraggableStemListWidget* list);

}  // namespace stemdesk::test
