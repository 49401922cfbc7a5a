/*
 * Turns a command line into one run of the kick-ducking repair and reports it on two text streams.
 * run_repair registers the flags, lets parse_arguments end the command early, checks the command
 * word and has request_from build a DuckingFixConfig, either from stems named by flags or from a
 * folder. Usage errors are settled before the repair starts, so a bad command line touches no
 * audio. The repair then runs on the calling thread: its progress and notices reach out through
 * two callbacks, and a standard exception from it becomes one line on err and the failure exit
 * code.
 */
#include "cli/cli_repair.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <exception>

#include "cli/cli.h"
#include "core/outside_text.h"
#include "session/stem_rules.h"
#include "repair/ducking_repair.h"

namespace stemdesk {

namespace {

// Describes the other commands as well as repair, because --help given without a command is
// answered through run_repair. A command or flag that is added elsewhere needs its line here too.
const QString DESCRIPTION = QStringLiteral(
    "Separates songs into stems, repairs kick ducking in separated stems and makes practice tracks\n"
    "of them, without the window.\n"
    "\n"
    "The repair: wherever the drums' low end shows a kick, the vocals, bass and melody stems are lifted\n"
    "a little inside one band each, undoing the dips that the mix's ducking left in them. The stems are\n"
    "read at 48 kHz (other rates are converted) and cut to the shortest; the repaired stems are written\n"
    "as 24-bit WAV files into a folder named \"repaired\".\n"
    "\n"
    "Commands:\n"
    "  separate [--model NAME] [--two-stems STEM] [--format wav|wav24|wav32f|flac|mp3] [--mp3-bitrate KBPS]\n"
    "           [--device auto|cpu|cuda] [--shifts N] [--overlap F] [--segment SECONDS] [--jobs N]\n"
    "           [--range START-END] [--out DIR] [--repair] [--drum-details] SOURCE...\n"
    "      Fetches (links) or takes in (local files) each song, one after another, and separates it\n"
    "      with Demucs into OUT/<song>/<model>/<song>/. See 'stemdesk-cli separate --help'.\n"
    "  songs [--out DIR] [--json]\n"
    "      Lists every song already separated below OUT (~/recordings): its folder, model and length.\n"
    "  repair FOLDER\n"
    "      Takes the stem files (.wav, .flac, .mp3) found in FOLDER and its subfolders, classified by\n"
    "      name (drum, vocal, bass, melody; other/inst/accomp counts as melody when there is no melody;\n"
    "      a file named exactly drums.wav, vocals.wav ... wins over one that merely contains the word;\n"
    "      no_drums, the rest of a separation into two stems, when there are no vocals, bass or melody),\n"
    "      and writes FOLDER/repaired/. Files this program derived itself (repaired/*_repaired.wav,\n"
    "      *_kick, *_snare, *_hihat, *_percussion) are never taken as input.\n"
    "  repair --drums FILE [--vocals FILE] [--bass FILE] [--melody FILE] --out DIR\n"
    "      Names the stems directly and writes DIR/repaired/.\n"
    "  mix [--tempo PERCENT] [--transpose SEMITONES] [--mute STEM]... [--minus STEM]... [--solo STEM]...\n"
    "      [--gain STEM=DB]... [--range START-END] [--click] [--original] --out FILE FOLDER\n"
    "      Renders FOLDER's stems as one practice track (WAV, FLAC or MP3), slower or faster, in\n"
    "      another key, without some stems, as the Mixer exports it. See 'stemdesk-cli mix --help'.\n"
    "  tempo FILE|FOLDER\n"
    "      Prints a song's tempo and first downbeat (of the drums stem for a folder).\n"
    "  key FILE|FOLDER\n"
    "      Prints a song's key and how sure it is (from its pitched stems for a folder).\n"
    "  chords FILE|FOLDER\n"
    "      Prints a song's chords, one line per change: bar.beat, time, chord.\n"
    "\n"
    "The drums stem is required and is never changed. Exit status of repair: 0 when the repaired files\n"
    "were written, 1 when the repair failed, 2 for a usage error.");

// The third argument, the value's name, is what makes a flag take a value. The parser looks
// options up by name, so the instance that run_repair queries matches the copies that
// repair_options() registered from another instance.
struct Options {
    QCommandLineOption drums{QStringLiteral("drums"), QStringLiteral("The drums stem (required with --out)."),
                             QStringLiteral("FILE")};
    QCommandLineOption vocals{QStringLiteral("vocals"), QStringLiteral("The vocals stem."), QStringLiteral("FILE")};
    QCommandLineOption bass{QStringLiteral("bass"), QStringLiteral("The bass stem."), QStringLiteral("FILE")};
    QCommandLineOption melody{QStringLiteral("melody"), QStringLiteral("The melody (accompaniment) stem."),
                              QStringLiteral("FILE")};
    QCommandLineOption out{QStringLiteral("out"), QStringLiteral("Folder that receives the \"repaired\" folder."),
                           QStringLiteral("DIR")};
};

// The repair's request from the command line, or a usage error text.
struct Request {
    // Filled only when error stays empty; on a usage error it is returned as constructed and must
    // not be used.
    DuckingFixConfig cfg;
    QString error;
};

// Setting one of the five flags is enough to choose the named form; without them exactly one
// FOLDER is expected. Only the command line is judged here: whether a named file exists, or
// whether the folder holds a drums stem, is not checked at this point.
Request request_from(const QCommandLineParser& parser, const Options& o)
{
    // The first positional argument is the command word, which run_repair has already checked, so
    // `repair stems` leaves just "stems".
    const QStringList args = parser.positionalArguments().mid(1);
    const bool named = parser.isSet(o.drums) || parser.isSet(o.vocals) || parser.isSet(o.bass) ||
                       parser.isSet(o.melody) || parser.isSet(o.out);
    Request r;
    if (named) {
        // The order decides which message appears: `repair stems --out d` counts as named because
        // of --out and is told not to mix the two forms, rather than that --drums is missing.
        if (!args.isEmpty())
            r.error = QStringLiteral("give either a FOLDER or the stems with --drums ... --out, not both");
        else if (!parser.isSet(o.drums) || !parser.isSet(o.out))
            r.error = QStringLiteral("--drums FILE and --out DIR are both required when naming stems");
        if (!r.error.isEmpty())
            return r;
        const std::pair<QString, const QCommandLineOption*> keys[] = {{QStringLiteral("drums"), &o.drums},
                                                                      {QStringLiteral("vocals"), &o.vocals},
                                                                      {QStringLiteral("bass"), &o.bass},
                                                                      {QStringLiteral("melody"), &o.melody}};
        for (const auto& [key, option] : keys) {
            // A stem that was not named gets no entry in the map. Relative paths are resolved
            // against the current folder, and a flag given twice counts with its last value.
            if (parser.isSet(*option))
                r.cfg.stem_paths.insert(key, QFileInfo(parser.value(*option)).absoluteFilePath());
        }
        r.cfg.out_dir = QFileInfo(parser.value(o.out)).absoluteFilePath();
        return r;
    }
    if (args.size() != 1) {
        r.error = args.isEmpty() ? QStringLiteral("repair needs a FOLDER, or the stems with --drums ... --out")
                                 : QStringLiteral("repair takes one FOLDER");
        return r;
    }
    if (!QFileInfo(args.first()).isDir()) {
        r.error = QStringLiteral("'%1' is not a folder").arg(args.first());
        return r;
    }
    // In this form the stems folder is also the output folder, so "repaired" ends up inside the
    // folder that is scanned. That is why the scan's result has to pass through
    // repair_source_stems: a second run would otherwise meet the files of the first.
    r.cfg.out_dir = QFileInfo(args.first()).absoluteFilePath();
    // Its own "repaired" folder and the drum details are never read back.
    r.cfg.stem_paths = repair_source_stems(scan_stem_files(r.cfg.out_dir));
    return r;
}

}  // namespace

QList<QCommandLineOption> repair_options()
{
    const Options o;
    return {o.drums, o.vocals, o.bass, o.melody, o.out};
}

int run_repair(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    const Options o;
    parser.addOptions(repair_options());
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command: repair, separate, mix or tempo."));
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The stems folder (repair FOLDER)."),
                                 QStringLiteral("[FOLDER]"));

    // A result that holds a value means the command is already over, as after --help, and the
    // value is its exit code.
    if (const auto ended = parse_arguments(parser, help, arguments, out, err))
        return *ended;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage_error(err, QStringLiteral("no command given"));
    // The word is checked before request_from runs, since that function drops the first positional
    // argument without looking at it.
    if (positional.first() != QStringLiteral("repair"))
        return usage_error(err, QStringLiteral("unknown command '%1'").arg(positional.first()));

    const Request request = request_from(parser, o);
    if (!request.error.isEmpty())
        return usage_error(err, request.error);

    try {
        const StemMap result = run_ducking_repair(
            request.cfg,
            [&](int percent, const QString& text) {
                // The width of 3 keeps the texts aligned: 5 prints as "[  5%] " and 100 as "[100%]
                // ". The flush makes the line appear at once, also when the output is a pipe.
                out << QStringLiteral("[%1%] ").arg(percent, 3) << printable_text(text) << "\n";
                out.flush();
            },
            [&](const QString& text) {
                out << printable_text(text) << "\n";
                out.flush();
            });
        for (const auto& [key, path] : result) {
            // The drums stem is never changed by the repair, so a "Wrote" line for its entry would
            // be untrue.
            if (key != QStringLiteral("drums"))
                out << "Wrote " << printable_text(QDir::toNativeSeparators(path)) << "\n";
        }
        out.flush();
        return CLI_EXIT_OK;
    } catch (const std::exception& e) {
        // Progress lines already sent to out stay there; the exit code is what tells a caller that
        // the repair did not finish.
        err << printable_text(ducking_fix_error_text(e)) << "\n";
        err.flush();
        return CLI_EXIT_FAILED;
    }
}

}  // namespace stemdesk
