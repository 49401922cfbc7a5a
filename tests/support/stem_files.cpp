/*
 * Builds file names of a chosen UTF-8 size, writes small files and turns stem names into file
 * names; a name or file that cannot be made comes back as an empty string.
 */
#include "support/stem_files.h"

#include <QDir>
#include <QFile>

namespace stemdesk::test {

QString name_of_utf8_length(const QString& head, const QString& tail, int bytes)
{
    const qsizetype fixed = head.toUtf8().size() + tail.toUtf8().size();
    if (fixed > bytes)
        return QString();
    // With head "ab", tail ".wav" and 255 bytes, 249 are left: 124 two-byte letters and one "x".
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
    // WriteOnly empties a file that is already there, and a short write counts as a failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

QStringList stem_file_names(const QStringList& stems, const char* ext)
{
    QStringList files;
    for (const QString& stem : stems)
        files.append(stem + QLatin1String(ext));
    return files;
}

}  // namespace stemdesk::test
