/*
 * Finds the command word in the arguments and hands the complete argument list to that command's
 * run function, whose result is the exit code. The first pass here only locates the word, with a
 * parser that knows the options of several commands at once; mix, tempo, key and chords then parse
 * the same list again with their own parser through parse_arguments(). Both passes report a bad
 * command line through usage_error(), so the wording and the exit code stay the same.
 */
#include "cli/cli.h"

#include <QCommandLineParser>
#include <QSet>
#include <QTextStream>

#include "cli/cli_chords.h"
#include "cli/cli_key.h"
#include "cli/cli_mix.h"
#include "cli/cli_repair.h"
#include "cli/cli_separate.h"
#include "cli/cli_setup.h"
#include "cli/cli_songs.h"
#include "core/outside_text.h"

namespace stemdesk {

namespace {

const QString REPAIR = QStringLiteral("repair");
const QString SEPARATE = QStringLiteral("separate");
const QString MIX = QStringLiteral("mix");
const QString TEMPO = QStringLiteral("tempo");
const QString KEY = QStringLiteral("key");
const QString CHORDS = QStringLiteral("chords");
const QString SONGS = QStringLiteral("songs");
const QString SETUP = QStringLiteral("setup-demucs");

// Every command's options, each name once (--out is in four): enough to
// tell an option's value from the command word before the command's own
// parser checks the arguments.
QList<QCommandLineOption> all_options()
{
    QList<QCommandLineOption> options;
    QSet<QString> names;
    for (const QCommandLineOption& option : repair_options() + separate_options() + mix_options() + songs_options() +
                                                 setup_options()) {
        // The first name identifies an option, and its first declaration wins. QCommandLineParser
        // refuses an option whose name it already has, so repeats must go before addOptions().
        // tempo, key and chords declare nothing beyond the help and so add nothing here.
        if (!names.contains(option.names().first())) {
            names.insert(option.names().first());
            options.append(option);
        }
    }
    return options;
}

}  // namespace

int usage_error(QTextStream& err, const QString& message, const QString& command)
{
    const QString help = command.isEmpty() ? QStringLiteral("--help") : command + QStringLiteral(" --help");
    err << "stemdesk-cli: " << printable_text(message) << "\n"
        << "Try 'stemdesk-cli " << help << "' for more information.\n";
    err.flush();
    return CLI_EXIT_USAGE;
}

std::optional<int> parse_arguments(QCommandLineParser& parser, const QCommandLineOption& help,
                                   const QStringList& arguments, QTextStream& out, QTextStream& err,
                                   const QString& command)
{
    // parse() is used and not process(), which would end the program itself on an error. Errors
    // are checked first, so an unknown option beside --help gives the usage error and not the
    // help.
    if (!parser.parse(arguments))
        return usage_error(err, parser.errorText(), command);
    if (!parser.isSet(help))
        return std::nullopt;
    out << parser.helpText();
    out.flush();
    return CLI_EXIT_OK;
}

int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions(all_options());
    if (!parser.parse(arguments))
        return usage_error(err, parser.errorText());
    // In `--tempo 80 mix FOLDER`, 80 is taken as the value of --tempo, which leaves mix as the
    // first positional argument.
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.isEmpty() ? QString() : positional.first();
    if (command == SEPARATE)
        return run_separate(arguments, out, err);
    if (command == MIX)
        return run_mix(arguments, out, err);
    if (command == TEMPO)
        return run_tempo(arguments, out, err);
    if (command == KEY)
        return run_key(arguments, out, err);
    if (command == CHORDS)
        return run_chords(arguments, out, err);
    if (command == SONGS)
        return run_songs(arguments, out, err);
    if (command == SETUP)
        return run_setup(arguments, out, err);
    // The repair's help is the program's: it lists both commands.
    if (command == REPAIR || (command.isEmpty() && parser.isSet(help)))
        return run_repair(arguments, out, err);
    if (command.isEmpty())
        return usage_error(err, QStringLiteral("no command given"));
    return usage_error(err, QStringLiteral("unknown command '%1'").arg(command));
}

}  // namespace stemdesk
