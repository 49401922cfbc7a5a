#include "ui/draggable_stem_list_widget.h"

#include <QDrag>
#include <QFileInfo>
#include <QMimeData>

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
        if (!path.isEmpty() && QFileInfo(path).isFile())
            urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}

void DraggableStemListWidget::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    const QList<QUrl> urls = drag_urls(selectedItems());
    if (urls.isEmpty())
        return;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction);
}

}  // namespace stemdesk
