/*
 * Reads a list widget's rows and performs a mouse drag out of it, taking the URLs from the drag
 * object that the list creates.
 */
#include "support/ui/list_support.h"

#include <QCoreApplication>
#include <QDrag>
#include <QListWidget>
#include <QMimeData>
#include <QTest>

#include "ui/draggable_stem_list_widget.h"

namespace stemdesk::test {

QStringList item_texts(const QListWidget* list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out.append(list->item(row)->text());
    return out;
}

QStringList item_paths(const QListWidget* list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out.append(list->item(row)->data(Qt::UserRole).toString());
    return out;
}

QList<QUrl> drag_out(DraggableStemListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return {};
    // Pressing a selected item keeps the selection; moving starts the drag.
    const QPoint from = list->visualItemRect(selected.first()).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // Two moves, 30 and then 60 pixels down, carry the pointer past the distance at which Qt lets
    // a drag begin.
    QTest::mouseMove(list->viewport(), from + QPoint(0, 30));
    QTest::mouseMove(list->viewport(), from + QPoint(0, 60));
    // The drag is the list's child until Qt deletes it later.
    const QDrag* drag = list->findChild<QDrag*>();
    // Copied now, because the drag and its mime data are gone after the deferred deletion below.
    const QList<QUrl> urls = drag && drag->mimeData() ? drag->mimeData()->urls() : QList<QUrl>{};
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 60));
    // Deletes the finished drag at once; otherwise the next call could find it as the list's child
    // and report its URLs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return urls;
}

}  // namespace stemdesk::test
