#include "session/song_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "core/outside_text.h"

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

namespace {

bool has_control_char(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), is_control_char);
}

// The longest start of `text` that takes at most `bytes` bytes in UTF-8,
// never cutting a character in two.
QString cut_to_utf8_bytes(const QString& text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char16_t u = text.at(i).unicode();
        const qsizetype size = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (used + size > bytes)
            break;
        used += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

}  // namespace

bool is_plain_folder_name(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !has_control_char(name) &&
           name.isValidUtf16() && name.toUtf8().size() <= 255;
}

QString subfolder_name_from(const QString& proposed)
{
    static const QRegularExpression unsafe(QStringLiteral("[^\\w\\-\\.\\s]+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // The expressions match nothing at all in invalid UTF-16: a lone
    // surrogate would let "/" and ".." through untouched.
    QString name = with_valid_utf16(proposed);
    name.replace(unsafe, QStringLiteral("_"));
    name = name.trimmed();
    name.replace(blanks, QStringLiteral("_"));
    // A name that starts with a dot is a hidden folder.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    name = cut_to_utf8_bytes(name, MAX_FOLDER_NAME_BYTES);
    // Checked after the replacement, whatever it did.
    if (!is_plain_folder_name(name))
        return QStringLiteral("Session");
    return name;
}

QString unused_folder_name(const QString& parent, const QString& proposed)
{
    // Whatever comes, the folder is one name directly below `parent`.
    const QString name = is_plain_folder_name(proposed) ? proposed : subfolder_name_from(proposed);
    const QDir dir(parent);
    const auto taken = [&](const QString& candidate) {
        const QFileInfo info(dir.filePath(candidate));
        return info.exists() || info.isSymLink();
    };
    if (!taken(name))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(name).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

QString output_subfolder_problem(const QString& subfolder)
{
    const QString rule = QStringLiteral(
        "The output subfolder must be a folder inside ~/recordings: a name such as MySong_Stems, or names "
        "joined by / such as Band/Song. It cannot start with /, and no name in it may be empty, . or ..");
    if (subfolder.trimmed().isEmpty() || QDir::isAbsolutePath(subfolder))
        return rule;
    if (has_control_char(subfolder) || !subfolder.isValidUtf16())
        return QStringLiteral("The output subfolder cannot hold control characters, such as a line break or a tab.");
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

QString folder_below_problem(const QString& root, const QString& relative)
{
    const QFileInfo root_info(root);
    if (!root_info.exists())
        return QString();  // all of it will be made new
    const QString real_root = root_info.canonicalFilePath();
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity CASE = Qt::CaseInsensitive;
    const QStringList parts = QDir::fromNativeSeparators(relative).split(QLatin1Char('/'));
#else
    constexpr Qt::CaseSensitivity CASE = Qt::CaseSensitive;
    const QStringList parts = relative.split(QLatin1Char('/'));
#endif
    QString path = root;
    for (const QString& part : parts) {
        path = QDir(path).filePath(part);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return QString();
        const QString shown = QDir::toNativeSeparators(path);
        if (!info.isDir())
            return info.isSymLink() ? QStringLiteral("'%1' is a link that leads nowhere.").arg(shown)
                                    : QStringLiteral("'%1' is a file, not a folder.").arg(shown);
        const QString real = info.canonicalFilePath();
        if (real.compare(real_root, CASE) != 0 && !real.startsWith(real_root + QLatin1Char('/'), CASE))
            return QStringLiteral("'%1' is a link to a folder outside %2 (%3); stemdesk writes only inside %2.")
                .arg(shown, QDir::toNativeSeparators(root), QDir::toNativeSeparators(real));
    }
    return QString();
}

bool is_plain_model_name(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_][A-Za-z0-9_.-]*\\z"));
    return plain.match(name).hasMatch();
}

}  // namespace stemdesk
