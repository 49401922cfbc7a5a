#pragma once

#include <QList>
#include <QListWidget>
#include <QUrl>

namespace stemdesk {

// The list widget of the preview list and of the preview window: several
// items can be selected, drops are refused, and dragging selected items out
// hands their existing files to the drop target as local file URLs.
class DraggableStemListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit DraggableStemListWidget(QWidget* parent = nullptr);

    // The file URLs a drag of `items` carries: each item's user-role path, or
    // its text when it has none, for the files that exist, in the given order.
    static QList<QUrl> drag_urls(const QList<QListWidgetItem*>& items);

    // The selected items from the top of the list down, whatever order the
    // user selected them in: a drop target receives the files as listed.
    QList<QListWidgetItem*> selected_in_list_order() const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

}  // namespace stemdesk
