/*
 * Hands a player its file and starts it; a QFile kept as a named child of the player lets the next
 * call find and free it.
 */
#include "ui/playback.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace stemdesk {

namespace {

const QString OPENED_SOURCE = QStringLiteral("stemdesk_opened_source");

}  // namespace

void set_local_source(QMediaPlayer* player, const QString& path)
{
    // Released only once the player has let go of it below.
    QFile* previous = player->findChild<QFile*>(OPENED_SOURCE, Qt::FindDirectChildrenOnly);
    const QUrl url = QUrl::fromLocalFile(path);
    auto* file = new QFile(path, player);
    file->setObjectName(OPENED_SOURCE);
    // An absolute path in plain letters encodes alike both ways and goes by URL; so does a file
    // that cannot be opened here.
    if (url.toEncoded(QUrl::PreferLocalFile) != QFile::encodeName(path) && file->open(QIODevice::ReadOnly)) {
        player->setSourceDevice(file, url);
    } else {
        delete file;
        player->setSource(url);
    }
    delete previous;
}

void play_if_audible(QMediaPlayer* player)
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        player->play();
}

}  // namespace stemdesk
