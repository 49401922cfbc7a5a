#pragma once

// What the window shows of what plays, read as a user sees it: which
// quick-play pads are framed as playing, where a playing time ("▶ 0:01")
// is shown, and which rows of a list carry the playing icon.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QListWidget;
class QWidget;

namespace stemdesk::test {

// The titles of the pads of `window` framed as playing ("Drums", "Hi-Hats").
QStringList framed_pads(const QWidget* window);

// Every playing time shown in `window` (not in its other windows): by the
// title of the pad that shows it, or "list" for the row under the preview
// list; the value is the text shown.
QMap<QString, QString> shown_times(const QWidget* window);

// The rows of `list` that carry an icon (the playing mark).
QList<int> marked_rows(const QListWidget* list);

}  // namespace stemdesk::test
