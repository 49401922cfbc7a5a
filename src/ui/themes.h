#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace stemdesk {

struct Theme {
    QString name;
    QString sheet;  // a Qt style sheet for the whole application
};
using ThemeTable = QList<Theme>;

inline const QString DEFAULT_THEME_NAME = QStringLiteral("Graphite & Amber");
inline const QString FALLBACK_THEME_NAME = QStringLiteral("Fallback Dark");

// The theme collection in force, in its order. Loaded once at start by
// load_theme_collection(); tests may replace it.
inline ThemeTable THEMES;

// The file the collection is read from: themes.json beside the executable,
// else in the install prefix's data folder (share/stemdesk/themes.json).
QString theme_collection_path();

// Reads an ordered collection: a JSON array of {"name": ..., "sheet": ...}.
// No value when the file is missing or not such an array.
std::optional<ThemeTable> read_theme_collection(const QString& path);

// The one-theme table used when the collection is missing.
ThemeTable fallback_themes();

// Sets THEMES from `path`, or to the fallback with a one-line notice on
// standard output when it cannot be read.
void load_theme_collection(const QString& path = theme_collection_path());

// The sheet of `name`, or an empty text when THEMES lacks it.
QString theme_sheet(const QString& name);
// "Graphite & Amber" when THEMES holds it, else its first name, else "".
QString default_theme_name();

}  // namespace stemdesk
