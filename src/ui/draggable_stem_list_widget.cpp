/*
 * Turns a drag from the list into a copy of the selected stem files. startDrag() puts the
 * selection in list order, drag_urls() reduces it to files that exist, and the resulting URLs
 * travel as the drag's MIME data.
 */
#include "ui/draggable_stem_list_widget.h"

#include <QDrag>
#include <QMimeData>

#include <algorithm>

#include "core/file_names.h"
#include "session/stem_rules.h"

namespace stemdesk {

DraggableStemListWidget::DraggableStemListWidget(QWidget* parent) : QListWidget(parent)
{
    setDragEnabled(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(false);
}

QList<QUrl> DraggableStemListWidget::drag_urls(const QList<QListWidgetItem*>& items)
{
    QList<QUrl> urls;
    for (const QListWidgetItem* item : items) {
        QString path = item->data(Qt::UserRole).toString();
        if (path.isEmpty())
            path = item->text();
        if (names_existing_file(path))
            urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}

QList<QListWidgetItem*> DraggableStemListWidget::selected_in_list_order() const
{
    QList<QListWidgetItem*> items = selectedItems();
    // selectedItems() promises no list order, so the items are sorted by row.
    std::stable_sort(items.begin(), items.end(),
                     [this](QListWidgetItem* a, QListWidgetItem* b) { return row(a) < row(b); });
    return items;
}

void DraggableStemListWidget::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    const QList<QUrl> urls = drag_urls(selected_in_list_order());
    // Without an existing file no drag starts, so a target never receives an empty one.
    if (urls.isEmpty())
        return;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // Offers copying alone, whatever actions the view supports, so no target is asked to move the
    // stem files away.
    drag->exec(Qt::CopyAction);
}

}  // namespace stemdesk
