#include "session/song_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace stemdesk {

const QRegularExpression& yt_regex()
{
    static const QRegularExpression re(
        QStringLiteral("\\A(?:https?://)?(?:www\\.)?"
                       "(?:youtube\\.com|youtu\\.be|youtube-nocookie\\.com)/[^\\r\\n]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool looks_like_youtube(const QString& url)
{
    return yt_regex().match(url).hasMatch();
}

QString subfolder_name_from(const QString& proposed)
{
    static const QRegularExpression unsafe(QStringLiteral("[^\\w\\-\\.\\s]+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString name = proposed;
    name.replace(unsafe, QStringLiteral("_"));
    name = name.trimmed();
    name.replace(blanks, QStringLiteral("_"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Session");
    return name;
}

QString unused_folder_name(const QString& parent, const QString& name)
{
    const QDir dir(parent);
    if (!QFileInfo::exists(dir.filePath(name)))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(name).arg(n);
        if (!QFileInfo::exists(dir.filePath(candidate)))
            return candidate;
    }
}

QString output_subfolder_problem(const QString& subfolder)
{
    const QString rule = QStringLiteral(
        "The output subfolder must be a folder inside ~/recordings: a name such as MySong_Stems, or names "
        "joined by / such as Band/Song. It cannot start with /, and no name in it may be empty, . or ..");
    if (subfolder.trimmed().isEmpty() || QDir::isAbsolutePath(subfolder) || subfolder.contains(QChar(0)))
        return rule;
#ifdef Q_OS_WIN
    const QStringList parts = QString(subfolder).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    if (subfolder.contains(QLatin1Char(':')))
        return rule;
#else
    const QStringList parts = subfolder.split(QLatin1Char('/'));
#endif
    for (const QString& part : parts) {
        const QString name = part.trimmed();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return rule;
    }
    return QString();
}

bool is_plain_model_name(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_][A-Za-z0-9_.-]*\\z"));
    return plain.match(name).hasMatch();
}

}  // namespace stemdesk
