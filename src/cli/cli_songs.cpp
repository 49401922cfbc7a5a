/*
 * Prints the list of separated songs: it settles which folder to look in, lets scan_library
 * collect the songs below it, then writes them as tab-separated lines or as one JSON array. The
 * songs go to `out` and the warnings to `err`, so the list can be piped on its own.
 */
#include "cli/cli_songs.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <exception>

#include "cli/cli.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/time_text.h"
#include "session/song_library.h"

namespace stemdesk {

namespace {

const QString SONGS = QStringLiteral("songs");

struct Options {
    QCommandLineOption out{QStringLiteral("out"),
                           QStringLiteral("The folder the songs are in (default: ~/recordings)."),
                           QStringLiteral("DIR")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Every field of every song, as JSON.")};
};

}  // namespace

QList<QCommandLineOption> songs_options()
{
    const Options o;
    return {o.out, o.json};
}

int run_songs(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const Options o;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists every song already separated below the recordings folder (<subfolder>/<model>/<song>/), newest "
        "first: its folder, its model and its length, one a line."));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions(songs_options());
    parser.addPositionalArgument(SONGS, QStringLiteral("The command."));
    if (const auto done = parse_arguments(parser, help, arguments, out, err, SONGS))
        return *done;
    // "songs" itself is counted here, so more than one means a stray argument.
    if (parser.positionalArguments().size() > 1)
        return usage_error(err, QStringLiteral("'songs' takes no other arguments"), SONGS);
    QString folder;
    if (parser.isSet(o.out)) {
        folder = QFileInfo(parser.value(o.out)).absoluteFilePath();
        // Also refuses a path that does not exist. The message quotes DIR as it was typed, not its
        // absolute form.
        if (!QFileInfo(folder).isDir())
            return usage_error(err, QStringLiteral("'%1' is not a folder").arg(parser.value(o.out)), SONGS);
    } else {
        // Failing to work out the default folder is no usage error: the command ends with
        // CLI_EXIT_FAILED before any scan.
        try {
            folder = get_recordings_dir();
        } catch (const std::exception& e) {
            err << "stemdesk-cli: " << printable_text(QString::fromUtf8(e.what())) << "\n";
            err.flush();
            return CLI_EXIT_FAILED;
        }
    }

    QStringList unlisted;
    const QList<LibrarySong> songs = scan_library(folder, {}, &unlisted);
    for (const QString& left_out : unlisted)
        err << "stemdesk-cli: warning: not listed, its name is not UTF-8 text (rename it to list it): "
            << one_line_text(QDir::toNativeSeparators(left_out)) << "\n";
    // Warnings leave the exit code alone; flushed here, they come before the list when both
    // streams share a terminal.
    err.flush();
    if (parser.isSet(o.json)) {
        QJsonArray array;
        for (const LibrarySong& song : songs)
            array.append(song.to_json());
        // No songs still gives a valid, empty array, whereas the plain list prints nothing.
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    } else {
        for (const LibrarySong& song : songs) {
            // Folder names on disk may hold anything: nothing of them
            // commands the terminal or breaks the line.
            out << one_line_text(QDir::toNativeSeparators(song.folder)) << '\t' << one_line_text(song.model) << '\t'
                << (song.length_s ? fmt_hms_from_seconds(*song.length_s) : QStringLiteral("?"));
            // An unknown length still fills its column with "?", so this mark is the fourth field
            // whenever it appears.
            if (!song.complete)
                out << "\tincomplete";
            out << '\n';
        }
    }
    out.flush();
    return CLI_EXIT_OK;
}

}  // namespace stemdesk
