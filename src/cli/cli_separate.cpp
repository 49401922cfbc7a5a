/*
 * Checks a separate command line completely, then runs its songs as one batch and sums them up.
 * request_from fills a SeparateRequest or an error text, with parse_range_argument and
 * read_separation_options handling the parts that have rules of their own. Only after that does
 * run_separate catch signals, look up the tools and create the output folder, so a usage error
 * leaves nothing behind. The batch works on a second thread while the calling one waits for its
 * end or for a signal, which reaches the batch through a shared stop source. The outcomes are read
 * once that wait is over and decide the summary and the exit code.
 */
#include "cli/cli_separate.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <exception>
#include <memory>
#include <stop_token>
#include <utility>

#include "cli/cli.h"
#include "cli/interrupt_watch.h"
#include "jobs/song_batch.h"
#include "jobs/song_plan.h"
#include "separator/separator.h"
#include "core/demucs_lookup.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/time_text.h"
#include "session/separation_options.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "repair/ducking_repair.h"
#include "separator/demucs_models.h"
#include "core/safe_write.h"

namespace stemdesk {

namespace {

// Names the positional argument and is handed to parse_arguments and usage_error, which run_repair
// calls without a command's name.
const QString SEPARATE = QStringLiteral("separate");

// How often the waiting thread looks for a caught signal.

const QString DESCRIPTION = QStringLiteral(
    "Separates songs into stems with Demucs, one song after another, as the window does.\n"
    "\n"
    "A SOURCE is a link (http:// or https://, fetched with yt-dlp) or a local audio or video file\n"
    "(its audio taken in with ffmpeg). Each song's stems go to OUT/<song>/<model>/<song>/, where\n"
    "<song> is the file's base name or the page's title, made a plain folder name. When OUT already\n"
    "holds a folder of that name, <song>_2, <song>_3, ... is used: nothing is ever overwritten.\n"
    "\n"
    "--two-stems STEM keeps one stem (vocals, drums, bass or other) and the rest of the song beside it\n"
    "(STEM and no_STEM): half the files, not faster (Demucs separates every stem, then adds the others\n"
    "up). --repair and --drum-details need a drums stem: all stems, or --two-stems drums (the repair\n"
    "then lifts no_drums).\n"
    "--format: wav (16-bit), wav24, wav32f (32-bit float), flac or mp3 (--mp3-bitrate, default 320).\n"
    "--device: auto (a CUDA GPU when PyTorch finds one, else the CPU), cpu or cuda.\n"
    "Quality against time: --shifts 0 to 10 (Demucs: 1), --overlap 0 to 0.99 (Demucs: 0.25), --segment\n"
    "in whole seconds (at most 7 with the htdemucs models, whose pieces are padded back to 7.8 s: shorter\n"
    "saves no memory there and costs time), --jobs CPU threads side by side (0 to 32).\n"
    "--model: htdemucs (the default), htdemucs_ft, htdemucs_6s, hdemucs_mmi, mdx, mdx_extra, mdx_q,\n"
    "mdx_extra_q, hf://NAMESPACE/NAME (from the Hugging Face hub), or a model of --repo DIR, a folder of\n"
    "models of your own (.th files and .yaml bags). The first use of a model downloads it.\n"
    "Every value is checked before any work.\n"
    "\n"
    "--range START-END keeps only that part of every song. START and END are seconds (\"90\",\n"
    "\"12.5\") or minutes and seconds (\"1:30\"; also h:mm:ss); the range is split at its only \"-\",\n"
    "so 1:00-1:30 and 60-90 are the same range. END must be after START.\n"
    "\n"
    "Progress lines begin with the song's number ([2/10]); at the end one line per song gives its\n"
    "stems folder or its error. Exit status: 0 when every song succeeded; 1 when any failed (the\n"
    "others still run) or a tool is missing; 2 for a usage error; 128 + the signal's number (130 for\n"
    "Ctrl+C, 143 for SIGTERM) when interrupted, after the running tools have been ended.\n"
    "A SOURCE that begins with \"-\" goes after \"--\".");

// Where stemdesk looks, and the one command that sets Demucs up.
QString separator_missing_text()
{
    return QStringLiteral("stemdesk-cli: no separator found. ") + separator().not_found_text();
}

// An option with a value name as its third argument takes a value; repair and drum_details have
// none and are plain switches. A new member must also be listed in separate_options(), or the
// parser rejects the flag as unknown.
struct Options {
    QCommandLineOption model{QStringLiteral("model"), QStringLiteral("The Demucs model (default: htdemucs)."),
                             QStringLiteral("NAME")};
    QCommandLineOption range{QStringLiteral("range"),
                             QStringLiteral("Keep only this part of every song, e.g. 1:00-1:30 or 60-90."),
                             QStringLiteral("START-END")};
    QCommandLineOption out{QStringLiteral("out"),
                           QStringLiteral("The folder that receives the songs' folders (default: ~/recordings)."),
                           QStringLiteral("DIR")};
    QCommandLineOption repair{QStringLiteral("repair"),
                              QStringLiteral("Repair kick ducking too: writes \"repaired\" in each stems folder.")};
    QCommandLineOption drum_details{
        QStringLiteral("drum-details"),
        QStringLiteral("Derive the drum details too: kick, snare, hi-hat and percussion files beside the drums.")};
    QCommandLineOption two_stems{QStringLiteral("two-stems"),
                                 QStringLiteral("Keep STEM (vocals, drums, bass or other) and the rest of the song "
                                                "(no_STEM) instead of every stem."),
                                 QStringLiteral("STEM")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("The stem files: wav (16-bit, the default), wav24, wav32f, flac or mp3."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption mp3_bitrate{QStringLiteral("mp3-bitrate"),
                                   QStringLiteral("The MP3 bitrate in kbit/s with --format mp3 (default: 320)."),
                                   QStringLiteral("KBPS")};
    QCommandLineOption device{QStringLiteral("device"),
                              QStringLiteral("Where Demucs computes: auto (the default), cpu or cuda."),
                              QStringLiteral("DEVICE")};
    QCommandLineOption shifts{QStringLiteral("shifts"),
                              QStringLiteral("Separate N times with random shifts and average, 0 to 10 (Demucs: 1): "
                                             "better, N times slower."),
                              QStringLiteral("N")};
    QCommandLineOption overlap{QStringLiteral("overlap"),
                               QStringLiteral("Overlap of the pieces the song is cut into, 0 to 0.99 (Demucs: 0.25)."),
                               QStringLiteral("F")};
    QCommandLineOption segment{QStringLiteral("segment"),
                               QStringLiteral("The pieces' length in whole seconds (default: the model's own; at most "
                                              "7 with the htdemucs models, which pad shorter ones back to 7.8 s); "
                                              "shorter needs less memory with the other models."),
                               QStringLiteral("SECONDS")};
    QCommandLineOption jobs{QStringLiteral("jobs"),
                            QStringLiteral("CPU threads Demucs separates with side by side, 0 to 32 (default: 0, "
                                           "one): faster on many cores, more memory."),
                            QStringLiteral("N")};
    QCommandLineOption repo{QStringLiteral("repo"),
                            QStringLiteral("A folder of models of your own (Demucs's --repo: .th models, .yaml "
                                           "bags); --model names one of them."),
                            QStringLiteral("DIR")};
};

// The separation's options from the command line into `options`; the
// usage error's text, or an empty one.
QString read_separation_options(const QCommandLineParser& parser, const Options& o, const QString& model,
                                SeparationOptions& options)
{
    // The table drives the reading: for a flag that was given, take() stores the value in options
    // and returns a problem text, empty when the value is accepted. The first problem ends the
    // reading. Rules that link two flags come after the loop, when both values are known, so the
    // order of the flags on the command line does not matter: --mp3-bitrate 192 before --format
    // mp3 is accepted just as after it.
    for (const SeparationOptionField& field : SEPARATION_OPTION_FIELDS) {
        if (!parser.isSet(field.flag))
            continue;
        if (const QString problem = field.take(options, parser.value(field.flag)); !problem.isEmpty())
            return problem;
    }
    // What the command line's flags mean beyond their values.
    if (parser.isSet(o.mp3_bitrate) && options.format != StemFormat::mp3)
        return QStringLiteral("--mp3-bitrate goes with --format mp3");
    // 0 is how the window says "the model's own"; on the command line that
    // is leaving --segment out.
    if (parser.isSet(o.segment) && options.segment_s < 1)
        return QStringLiteral("A segment of %1 seconds is out of range: 1 to %2 seconds.")
            .arg(options.segment_s)
            .arg(MAX_SEGMENT_S);
    // Needs the final model name, so request_from reads --model first. Without --model, the
    // request's default name is looked for in the folder, and the error lists what the folder does
    // hold. A blank value is refused by its own test, and the texts quoted in the messages are cut
    // to keep them short.
    if (parser.isSet(o.repo)) {
        const QFileInfo folder(parser.value(o.repo));
        if (parser.value(o.repo).trimmed().isEmpty() || !folder.isDir())
            return QStringLiteral("--repo: '%1' is not a folder").arg(parser.value(o.repo).left(300));
        options.models_dir = folder.absoluteFilePath();
        if (!models_in_folder(options.models_dir).contains(model))
            return QStringLiteral("--repo: %1 has no model '%2' (it holds: %3)")
                .arg(QDir::toNativeSeparators(options.models_dir), model.left(100),
                     models_in_folder(options.models_dir).join(QStringLiteral(", ")).left(300));
    }
    // The options' own checks are the plan's (request_problem).
    return QString();
}

// The request from the command line, or a usage error's text.
struct Request {
    SeparateRequest batch;
    // Kept apart from batch.out_dir, which run_separate sets only once prepare_out_dir has made
    // sure of the folder.
    std::optional<QString> out_dir;  // absolute; the recordings folder when not given
    QString error;
};

// Stops at the first problem and returns its text in error; the rest of the request is then
// incomplete and must not be run. Nothing is created or fetched here, though the disk is consulted
// for --out and --repo.
Request request_from(const QCommandLineParser& parser, const Options& o)
{
    Request r;
    r.batch.sources = parser.positionalArguments().mid(1);
    if (r.batch.sources.isEmpty()) {
        r.error = QStringLiteral("separate needs at least one SOURCE (a link or a file)");
        return r;
    }
    static const QRegularExpression scheme(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.-]*://"));
    for (const QString& source : r.batch.sources) {
        if (source.trimmed().isEmpty()) {
            r.error = QStringLiteral("an empty SOURCE");
            return r;
        }
        if (!is_link(source) && scheme.match(source).hasMatch()) {
            r.error = QStringLiteral("'%1': only http and https links are fetched").arg(source);
            return r;
        }
    }
    if (parser.isSet(o.model)) {
        // Trimmed before the check, so the name that was checked is exactly the one that is used
        // later.
        r.batch.model = parser.value(o.model).trimmed();
        // It becomes the separator's argument and a folder name.
        if (const QString problem = model_problem(r.batch.model); !problem.isEmpty()) {
            r.error = problem;
            return r;
        }
    }
    if (parser.isSet(o.range)) {
        const RangeArgument range = parse_range_argument(parser.value(o.range));
        if (!range.error.isEmpty()) {
            r.error = range.error;
            return r;
        }
        // Both ends are set together or not at all; without --range they keep the request's
        // defaults.
        r.batch.start_ms = range.start_ms;
        r.batch.end_ms = range.end_ms;
    }
    if (parser.isSet(o.out)) {
        const QString out = parser.value(o.out);
        if (out.trimmed().isEmpty()) {
            r.error = QStringLiteral("--out needs a folder");
            return r;
        }
        const QFileInfo info(out);
        // A path that does not exist yet is accepted, because prepare_out_dir creates it later;
        // only an existing file in its place is a usage error.
        if (info.exists() && !info.isDir()) {
            r.error = QStringLiteral("'%1' is not a folder").arg(out);
            return r;
        }
        r.out_dir = info.absoluteFilePath();
    }
    r.batch.repair = parser.isSet(o.repair);
    r.batch.drum_details = parser.isSet(o.drum_details);
    r.error = read_separation_options(parser, o, r.batch.model, r.batch.options);
    // Comes last because it judges the request as a whole, for example options that depend on one
    // another, and it must not replace a more specific error found before.
    if (r.error.isEmpty())
        r.error = request_problem(r.batch, COMMAND_LINE_WORDS).text;
    return r;
}

// What the request needs and this system lacks, as the text to show; empty
// when all is there. The separator first: without it nothing can be done.
QString missing_tools(const SeparateRequest& request)
{
    // The order of the tests is the order in which a user is told: one missing tool per run, the
    // separator first. run_separate calls this after initialize_capabilities, before the output
    // folder is created.
    if (!HAS_DEMUCS)
        return separator_missing_text();
    // Looks on PATH itself instead of reading HAS_FFMPEG, because here it is Demucs that has to
    // find ffmpeg, and ffprobe plays no part.
    if (request.options.format == StemFormat::flac && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return QStringLiteral("stemdesk-cli: Demucs needs ffmpeg to write FLAC, and there is none on PATH. Install "
                              "the Debian package ffmpeg, or choose another --format.\n");
    const bool links = std::any_of(request.sources.cbegin(), request.sources.cend(), is_link);
    if (links && !HAS_DOWNLOADER)
        return QStringLiteral("stemdesk-cli: links are fetched with yt-dlp, which was not found. Install the Debian "
                              "package yt-dlp, or put yt-dlp on your PATH.\n");
    // start_ms is tested for being set, not for its value, so --range 0-30 needs ffmpeg too
    // although it starts at 0.
    if ((links || request.start_ms || request.drum_details) && !HAS_FFMPEG)
        return QStringLiteral("stemdesk-cli: ffmpeg and ffprobe were not found; links, --range and --drum-details "
                              "need them. Install the Debian package ffmpeg.\n");
    // The exception is built only for its message and is not thrown.
    if (request.repair && !HAS_DUCK_DEPS)
        return QStringLiteral("stemdesk-cli: ") + QString::fromUtf8(RepairUnavailable().what()) +
               QLatin1Char('\n');
    return {};
}

// The folder that receives the songs' folders, created when missing.
// Throws std::runtime_error when it cannot be.
QString prepare_out_dir(const std::optional<QString>& given)
{
    if (!given)
        return get_recordings_dir();
    // make_folders returns the reason for a failure, or an empty text on success. toStdString
    // encodes the message as UTF-8, and run_separate decodes it the same way, so folder names with
    // accents survive the trip through the exception.
    if (const QString why = make_folders(*given); !why.isEmpty())
        throw std::runtime_error(QStringLiteral("Cannot create the folder %1: %2").arg(*given, why).toStdString());
    return *given;
}

// One song that is not Done is enough for the failure code. An empty list gives the success code,
// since all_of is true when there is nothing to test.
int exit_code_of(const QList<SongOutcome>& outcomes)
{
    const bool all_done = std::all_of(outcomes.cbegin(), outcomes.cend(), [](const SongOutcome& o) {
        return o.status == SongOutcome::Status::Done;
    });
    return all_done ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

}  // namespace

QList<QCommandLineOption> separate_options()
{
    // A temporary instance is enough: the list holds copies, and the parser later matches by name
    // when run_separate asks with its own Options.
    const Options o;
    return {o.model,   o.repo,  o.two_stems, o.format, o.mp3_bitrate, o.device,      o.shifts, o.overlap,
            o.segment, o.jobs,  o.range,     o.out,    o.repair,      o.drum_details};
}

// On success both times are set and the end lies after the start: 1:00-1:30 gives 60000 and 90000
// ms. On failure error is set and both times are empty, so a caller need only look at error.
RangeArgument parse_range_argument(const QString& text)
{
    RangeArgument range;
    const QStringList ends = text.split(QLatin1Char('-'));
    // Exactly two non-blank parts are accepted. "60" splits into one part and "10-20-30" into
    // three; "-10" gives two, but the first is empty. This also rules out negative times, as
    // "-5-10" splits into three.
    if (ends.size() != 2 || ends[0].trimmed().isEmpty() || ends[1].trimmed().isEmpty()) {
        range.error = QStringLiteral("--range takes START-END, two times with one \"-\" between them "
                                     "(e.g. 1:00-1:30 or 60-90), not '%1'")
                          .arg(text);
        return range;
    }
    // This pass only finds the end that cannot be read, so that the message can quote it. Once it
    // is through, both parses below yield a value and may be dereferenced.
    for (const QString& end : ends) {
        if (!parse_time_to_ms(end)) {
            range.error = QStringLiteral("--range: '%1' is not a time (seconds, or minutes:seconds)").arg(end.trimmed());
            return range;
        }
    }
    range.start_ms = parse_time_to_ms(ends[0]);
    range.end_ms = parse_time_to_ms(ends[1]);
    // Equal ends are refused as well, since 60-60 would keep nothing. The times are cleared again
    // so that no range is returned together with an error.
    if (*range.end_ms <= *range.start_ms) {
        range.error = QStringLiteral("--range: the end (%1) must be after the start (%2)")
                          .arg(ends[1].trimmed(), ends[0].trimmed());
        range.start_ms.reset();
        range.end_ms.reset();
    }
    return range;
}

int run_separate(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    const Options o;
    parser.addOptions(separate_options());
    parser.addPositionalArgument(SEPARATE, QStringLiteral("The command."), SEPARATE);
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("A link (http, https) or a local audio or video file."),
                                 QStringLiteral("SOURCE..."));
    // Ends here after --help or a command line that cannot be parsed, before signals are caught or
    // tools looked up.
    if (const auto ended = parse_arguments(parser, help, arguments, out, err, SEPARATE))
        return *ended;
    Request request = request_from(parser, o);
    if (!request.error.isEmpty())
        return usage_error(err, request.error, SEPARATE);

    // From here on a signal is caught; one that comes while the tools are
    // looked up still ends the command before any work (and, from a
    // terminal, may have ended a probe too: what it found does not count).
    const InterruptWatch interrupts;
    // yt-dlp is asked only when there is a link to fetch.
    initialize_capabilities(std::any_of(request.batch.sources.cbegin(), request.batch.sources.cend(), is_link));
    // Tested before missing_tools, because a probe cut short by the signal could make an installed
    // tool look missing. The code follows the shell's convention: SIGINT is 2, which gives 130.
    if (const int sig = interrupts.caught())
        return 128 + sig;
    if (const QString missing = missing_tools(request.batch); !missing.isEmpty()) {
        err << missing;
        err.flush();
        return CLI_EXIT_FAILED;
    }
    try {
        // Done only when the tools are there, so a run that cannot start leaves no new folder.
        request.batch.out_dir = prepare_out_dir(request.out_dir);
    } catch (const std::exception& e) {
        err << "stemdesk-cli: " << printable_text(QString::fromUtf8(e.what())) << "\n";
        err.flush();
        return CLI_EXIT_FAILED;
    }

    // The songs run on a thread of their own, which alone prints until it
    // ends; this one waits and turns a caught signal into the stop request,
    // which ends the running child process together with its own children.
    std::stop_source stop;
    // Declared outside the lambda, which fills it by reference on the other thread. It may be read
    // only after run_until_interrupted has returned.
    QList<SongOutcome> outcomes;
    run_until_interrupted(interrupts, stop,
                          [&] { outcomes = run_separate_batch(request.batch, out, err, stop.get_token()); });

    // A signal after the last song has ended stopped nothing.
    const int sig = stop.stop_requested() ? interrupts.caught() : 0;
    // The summary below is printed after an interruption too, so the songs that were finished
    // before it are still reported.
    if (sig != 0) {
        err << "stemdesk-cli: interrupted; the running tools were ended.\n";
        err.flush();
    }
    const auto done = std::count_if(outcomes.cbegin(), outcomes.cend(),
                                    [](const SongOutcome& o) { return o.status == SongOutcome::Status::Done; });
    out << QStringLiteral("Separated %1 of %2 songs:\n").arg(done).arg(outcomes.size());
    // The number of outcomes bounds the loop, and outcome i is taken to belong to source i.
    // run_separate_batch therefore has to keep the order of the sources. one_line_text is applied
    // to the whole summary so that a song takes up one line.
    for (qsizetype i = 0; i < outcomes.size(); ++i)
        out << one_line_text(summary_line(i, outcomes.size(), request.batch.sources[i], outcomes[i])) << "\n";
    out.flush();
    // An interruption outranks the songs' results: with a signal that stopped the batch the code
    // is 128 plus its number, even if some songs failed before it.
    return sig != 0 ? 128 + sig : exit_code_of(outcomes);
}

}  // namespace stemdesk
