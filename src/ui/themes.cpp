/*
 * Finds, reads and looks up the application's style sheets. load_theme_collection() fills the
 * shared table THEMES from a JSON file, or with one built-in theme when that cannot be read. The
 * lookups search the table in order, so the first of two equal names wins, and they return empty
 * text while it is empty.
 */
#include "ui/themes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "core/tools.h"

namespace stemdesk {

QString theme_collection_path()
{
    // Beside the executable in a build folder and on Windows; in the data
    // folder of the install prefix elsewhere.
    const QDir exe_dir(get_executable_dir());
    const QString beside = exe_dir.filePath(QStringLiteral("themes.json"));
#ifdef STEMDESK_BIN_TO_DATA_DIR
    // The installed file is tried only when none lies beside the executable, so a local copy wins.
    // If neither exists, the path beside it is still returned, and the loader's notice names that
    // one.
    if (!QFileInfo::exists(beside)) {
        const QString installed = QDir::cleanPath(
            exe_dir.filePath(QStringLiteral(STEMDESK_BIN_TO_DATA_DIR "/themes.json")));
        if (QFileInfo::exists(installed))
            return installed;
    }
#endif
    return beside;
}

// An empty array is a valid result with no themes, not a failure, so it does not bring in the
// fallback.
std::optional<ThemeTable> read_theme_collection(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    ThemeTable table;
    for (const QJsonValue& v : doc.array()) {
        // An element that is no object turns into an empty one, has no name and is skipped below.
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        const QJsonValue sheet = o.value(QStringLiteral("sheet"));
        // A sheet may be one text or a list of lines, which reads better in the file.
        QString text;
        // The lines ["a", "b"] become "a\nb"; an element that is not a string gives an empty line.
        // A theme without a sheet is kept, with empty text.
        if (sheet.isArray()) {
            QStringList lines;
            for (const QJsonValue& line : sheet.toArray())
                lines.append(line.toString());
            text = lines.join(QLatin1Char('\n'));
        } else {
            text = sheet.toString();
        }
        table.append({name, text});
    }
    return table;
}

ThemeTable fallback_themes()
{
    // The last rule matches frames by the object name stemPad and must follow any change of that
    // name.
    const QString sheet = QStringLiteral(
        "QWidget { background-color: #2b2b2b; color: #f0f0f0; font-family: Segoe UI; font-size: 10pt; }\n"
        "QPushButton { background-color: #555; border: 1px solid #666; padding: 6px; border-radius: 4px; }\n"
        "QPushButton:hover { background-color: #6a6a6a; }\n"
        "QPushButton:pressed { background-color: #777; }\n"
        "QLineEdit, QComboBox { background-color: #3c3c3c; border: 1px solid #555; padding: 4px; border-radius: 4px; }\n"
        "QGroupBox { border: 1px solid #444; margin-top: 10px; font-weight: bold; }\n"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; padding: 0 3px; }\n"
        "QProgressBar { border: 1px solid #555; border-radius: 4px; text-align: center; }\n"
        "QProgressBar::chunk { background-color: #007acc; border-radius: 3px; }\n"
        "QFrame#stemPad { background-color: #3c3c3c; border: 1px solid #555; border-radius: 4px; }");
    return {{FALLBACK_THEME_NAME, sheet}};
}

void load_theme_collection(const QString& path)
{
    if (auto table = read_theme_collection(path)) {
        THEMES = *table;
        return;
    }
    std::fprintf(stdout, "Theme collection not found (%s); using the \"%s\" theme.\n",
                 qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(FALLBACK_THEME_NAME));
    // Standard output may be buffered when it is not a terminal; flushing brings the notice out at
    // once.
    std::fflush(stdout);
    THEMES = fallback_themes();
}

QString theme_sheet(const QString& name)
{
    for (const Theme& t : THEMES) {
        if (t.name == name)
            return t.sheet;
    }
    return QString();
}

// With the fallback table in force the preferred name is not found, so this returns "Fallback
// Dark", its only entry.
QString default_theme_name()
{
    for (const Theme& t : THEMES) {
        if (t.name == DEFAULT_THEME_NAME)
            return t.name;
    }
    return THEMES.isEmpty() ? QString() : THEMES.first().name;
}

}  // namespace stemdesk
