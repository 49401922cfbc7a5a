#include "support/stem_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QTest>

#include "ui/draggable_stem_list_widget.h"

namespace stemdesk::test {

QString name_of_utf8_length(const QString& head, const QString& tail, int bytes)
{
    const qsizetype fixed = head.toUtf8().size() + tail.toUtf8().size();
    if (fixed > bytes)
        return QString();
    const qsizetype room = bytes - fixed;
    QString middle(room / 2, QChar(0x00E9));  // "é", two bytes each
    if (room % 2)
        middle += QLatin1Char('x');
    return head + middle + tail;
}

QString write_file(const QString& folder, const QString& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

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
    QTest::mouseMove(list->viewport(), from + QPoint(0, 30));
    QTest::mouseMove(list->viewport(), from + QPoint(0, 60));
    // The drag is the list's child until Qt deletes it later.
    const QDrag* drag = list->findChild<QDrag*>();
    const QList<QUrl> urls = drag && drag->mimeData() ? drag->mimeData()->urls() : QList<QUrl>{};
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 60));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return urls;
}

}  // namespace stemdesk::test
