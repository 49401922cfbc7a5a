/*
 * Splits path texts into last component, base name and extension, and holds the extension sets
 * those are tested against. The extension and base name both rest on extension_dot(), so the two
 * always join back to the last component, apart from letter case. Only names_existing_file()
 * touches the disk.
 */
#include "core/file_names.h"

#include <QFileInfo>

#include <algorithm>

namespace stemdesk {

const QSet<QString> AUDIO_EXTS = {
    QStringLiteral(".aac"), QStringLiteral(".aif"), QStringLiteral(".aiff"),
    QStringLiteral(".flac"), QStringLiteral(".m4a"), QStringLiteral(".mp3"),
    QStringLiteral(".ogg"), QStringLiteral(".opus"), QStringLiteral(".wav"),
    QStringLiteral(".wma")};

const QSet<QString> VIDEO_EXTS = {
    QStringLiteral(".avi"), QStringLiteral(".m4v"), QStringLiteral(".mkv"),
    QStringLiteral(".mov"), QStringLiteral(".mp4"), QStringLiteral(".mpeg"),
    QStringLiteral(".mpg"), QStringLiteral(".webm")};

const QSet<QString> STEM_FILE_EXTS = {QStringLiteral(".wav"), QStringLiteral(".flac"), QStringLiteral(".mp3")};

const QSet<QString> DROPPED_STEM_EXTS = {QStringLiteral(".wav"), QStringLiteral(".flac")};

bool names_existing_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString last_path_component(const QString& path)
{
#ifdef Q_OS_WIN
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#endif
    // Without a separator cut is -1, so the whole text is kept; "songs/" gives an empty name.
    return path.mid(cut + 1);
}

// Index of the extension's dot inside `name`, or -1 when it has none.
static qsizetype extension_dot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot (0), as in ".wav".
    if (dot <= 0)
        return -1;
    // Needs a character other than a dot before the last one: "a.tar.gz" gives 5, while "..wav"
    // gives -1.
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return dot;
    }
    return -1;
}

QString ext_lower(const QString& path)
{
    const QString name = last_path_component(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString base_name_without_ext(const QString& path)
{
    const QString name = last_path_component(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? name : name.left(dot);
}
}  // namespace stemdesk
