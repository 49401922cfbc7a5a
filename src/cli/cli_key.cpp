/*
 * Prints the key of a song and how sure the detection is of it. run_key() settles the arguments
 * first, then asks the key detection about a folder's stems or about one file, and writes two
 * lines from the optional result. An unclear or absent key is still a result with exit code 0; a
 * folder without stems or an exception goes through failed() and gives 1.
 */
#include "cli/cli_key.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <optional>

#include "cli/cli.h"
#include "cli/cli_mix.h"
#include "core/outside_text.h"
#include "harmony/song_key.h"

namespace stemdesk {

namespace {

const QString KEY = QStringLiteral("key");

// The %1 is filled from KEY_CLEAR_CONFIDENCE with two decimals, so the help follows the constant.
// A further place marker in the text would need its own arg().
const QString KEY_DESCRIPTION = QStringLiteral(
    "Prints a song's key (\"E minor\", \"F\u266f major\") on the first line, then how clearly the music\n"
    "holds to it (\"confidence 0.83\", 0 to 1); below %1 the first line is \"key unclear\".\n"
    "For a FOLDER of stems, its pitched stems as 'mix FOLDER' finds them: bass, other (melody),\n"
    "piano and guitar in full, the vocals at half, never the drums. A FILE is read alone.\n"
    "\n"
    "Exit status: 0 when the key was read (clear or not), 1 when the sound cannot be read, 2 for a\n"
    "usage error.")
                                    .arg(KEY_CLEAR_CONFIDENCE, 0, 'f', 2);

int failed(QTextStream& err, const QString& text)
{
    err << "stemdesk-cli: " << printable_text(text) << "\n";
    err.flush();
    return CLI_EXIT_FAILED;
}

}  // namespace

int run_key(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(KEY_DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(KEY, QStringLiteral("The command."), KEY);
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"), QStringLiteral("A sound file, or a song's stems folder."));
    if (const auto ended = parse_arguments(parser, help, arguments, out, err, KEY))
        return *ended;
    // The command word is the first positional argument, so what follows it must be the single
    // file or folder.
    const QStringList args = parser.positionalArguments().mid(1);
    if (args.size() != 1)
        return usage_error(err, args.isEmpty() ? QStringLiteral("key needs a FILE or a FOLDER") : QStringLiteral("key takes one FILE or FOLDER"),
                           KEY);
    const QFileInfo what(args.first());
    if (!what.exists())
        return usage_error(err, QStringLiteral("'%1' does not exist").arg(args.first()), KEY);
    try {
        std::optional<SongKey> key;
        if (what.isDir()) {
            const QList<MixerTrack> tracks = mix_tracks_in_folder(what.absoluteFilePath());
            if (tracks.isEmpty())
                return failed(err, QStringLiteral("no stems (.wav, .flac) in '%1'").arg(QDir::toNativeSeparators(args.first())));
            key = detect_song_key(tracks);
        } else {
            key = detect_file_key(what.absoluteFilePath());
        }
        // No detected key counts as confidence 0.00. A key that was found but is not clear keeps
        // its own confidence on the second line, while its name is held back on the first.
        const double confidence = key ? key->confidence : 0.0;
        out << (key && key->is_clear() ? key_name(*key) : QStringLiteral("key unclear")) << "\n"
            << QStringLiteral("confidence %1").arg(confidence, 0, 'f', 2) << "\n";
        out.flush();
        return CLI_EXIT_OK;
    } catch (const std::exception& e) {
        return failed(err, QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
