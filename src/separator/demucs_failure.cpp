/*
 * Turns a failed Demucs run into the text a user reads, in two stages. While Demucs runs, each
 * output line goes to the scan, which skips progress, keeps a short tail and checks the line
 * against an ordered table of phrases; a higher-ranking find replaces a lower one. When the run is
 * over, demucs_failure_text() uses the scan's finding if there is one, and otherwise falls back on
 * how the process ended. Ask for the text only after the last line has been added, since any line
 * may still change the finding, its detail or the tail.
 */
#include "separator/demucs_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <utility>

#include "core/outside_text.h"
#include "core/time_text.h"
#include "core/tools.h"
#include "separator/demucs_models.h"
#include "separator/demucs_progress.h"

namespace stemdesk {

namespace {

// Bounds the "Demucs said" part of the message: add() drops the oldest line as soon as a ninth is
// kept.
constexpr qsizetype TAIL_LINES = 8;
// The cut for a line that is kept or shown. Matching looks at four times as much, so a phrase far
// into a long line still counts.
constexpr qsizetype LINE_CHARS = 300;

// One failure and the phrases that give it away, as the alternatives of a single expression; one
// phrase found anywhere in a line is enough unless the expression is anchored.
struct Pattern {
    DemucsFailure failure;
    QRegularExpression re;
};

// What Demucs 4.0 and 4.1, PyTorch, the Hugging Face hub's client and
// Python's own libraries print for each failure.
const std::array<Pattern, 14>& patterns()
{
    // The entries must stand in the order of the DemucsFailure values, because add() stops at the
    // first entry that ranks below what it has already found. Order also settles lines that fit
    // two entries: "ModuleNotFoundError: No module named 'diffq'" fits the first and
    // module_missing, and is named diffq_missing. Being a local static, the table is built once,
    // at the first call.
    static const std::array<Pattern, 14> all = {{
        {DemucsFailure::diffq_missing, QRegularExpression(QStringLiteral(
                                           "diffq is not installed|No module named '?diffq"))},
        {DemucsFailure::models_folder_missing,
         QRegularExpression(QStringLiteral("must exist and be a directory"))},
        {DemucsFailure::unknown_model,
         QRegularExpression(QStringLiteral("is neither a single pre-trained model or a bag of models|Could not find "
                                           "(?:a )?pre-trained model with signature|RepositoryNotFoundError|"
                                           "EntryNotFoundError|Repository Not Found"))},
        {DemucsFailure::stem_not_in_model, QRegularExpression(QStringLiteral("is not in selected model"))},
        {DemucsFailure::segment_too_long,
         QRegularExpression(QStringLiteral("longer segment than it was trained for"))},
        {DemucsFailure::no_cuda,
         QRegularExpression(QStringLiteral("Torch not compiled with CUDA enabled|Found no NVIDIA driver|No CUDA GPUs "
                                           "are available|CUDA driver version is insufficient|no CUDA-capable "
                                           "device|CUDA error: no kernel image"))},
        {DemucsFailure::cuda_out_of_memory, QRegularExpression(QStringLiteral("CUDA out of memory|OutOfMemoryError"))},
        {DemucsFailure::download,
         QRegularExpression(QStringLiteral("urlopen error|URLError|Name or service not known|Temporary failure in "
                                           "name resolution|Connection refused|Network is unreachable|ConnectError|"
                                           "ConnectTimeout|ReadTimeout|LocalEntryNotFoundError|HfHubHTTPError|"
                                           "HTTP Error \\d{3}|Max retries exceeded|SSLError|IncompleteRead|"
                                           "ContentTooShortError|403 Forbidden|401 Unauthorized"))},
        {DemucsFailure::ffmpeg_missing, QRegularExpression(QStringLiteral("requires ffmpeg to be installed"))},
        {DemucsFailure::disk_full, QRegularExpression(QStringLiteral("No space left on device|Disk quota exceeded"))},
        {DemucsFailure::input_missing,
         QRegularExpression(QStringLiteral("does not exist\\. If the path contains spaces"))},
        {DemucsFailure::unreadable_input,
         QRegularExpression(QStringLiteral("LoadAudioError|When trying to load using|Could not open file|"
                                           "Could not load file"))},
        {DemucsFailure::module_missing, QRegularExpression(QStringLiteral("ModuleNotFoundError: No module named"))},
        {DemucsFailure::usage, QRegularExpression(QStringLiteral("^(?:usage: demucs|demucs\\.separate: error:)"))},
    }};
    return all;
}

// For display only: paths inside the program keep Qt's forward slashes, and the user sees the
// platform's own separators.
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Names the signals by their Linux numbers. An empty result means no name is known, and the caller
// then shows the number alone. Signal 9 has no case here because demucs_failure_text() handles it
// before asking for a name.
QString signal_name(int sig)
{
    switch (sig) {
    case 4:
        return QStringLiteral("illegal instruction");
    case 6:
        return QStringLiteral("aborted");
    case 7:
        return QStringLiteral("bus error");
    case 8:
        return QStringLiteral("arithmetic error");
    case 11:
        return QStringLiteral("segmentation fault");
    case 15:
        return QStringLiteral("terminated");
    default:
        return QString();
    }
}

// "a 4:12 song" or "the song", for the words on memory.
QString what_was_separated(const DemucsRunFacts& facts)
{
    // Only the file's name, without its folders, and at most 120 characters of it, so that a long
    // name doesn't swamp the sentence it is put into.
    const QString name = QFileInfo(facts.input_name).fileName().left(120);
    // An unknown length and a length of zero both leave just the name. The two-argument arg()
    // fills both places in one pass, so a "%1" inside a file name stays as it is.
    if (facts.length_s && *facts.length_s > 0)
        return QStringLiteral("%1 of %2").arg(fmt_hms_from_seconds(*facts.length_s), name);
    return name;
}

// What a download's failure says in its own words: "<urlopen error
// [Errno -2] Name or service not known>" gives "Name or service not known";
// an exception's class goes.
QString network_reason(const QString& detail)
{
    // The errno part is optional, so "<urlopen error timed out>" gives "timed out"; the capture
    // ends at the first ">".
    static const QRegularExpression urlopen(QStringLiteral("<urlopen error (?:\\[Errno -?\\d+\\] )?([^>]+)>"));
    // Takes off one leading class name, dotted or not: "urllib.error.HTTPError: HTTP Error 404:
    // Not Found" leaves "HTTP Error 404: Not Found". It needs the colon and space after the name,
    // so ordinary text stays whole.
    static const QRegularExpression exception(QStringLiteral("^[A-Za-z_][\\w.]*(?:Error|Exception): "));
    if (const QRegularExpressionMatch m = urlopen.match(detail); m.hasMatch())
        return m.captured(1).trimmed().left(200);
    // remove() edits in place, hence the copy of the const detail. A line that doesn't begin with
    // an exception's class passes through, trimmed and cut to 200 characters.
    return QString(detail).remove(exception).trimmed().left(200);
}

// The module that a "No module named 'x'" line names.
QString missing_module(const QString& detail)
{
    // The quote is optional and dots are allowed, so a submodule is named in full: "No module
    // named 'torch.nn'" gives "torch.nn".
    static const QRegularExpression re(QStringLiteral("No module named '?([A-Za-z0-9_.]+)"));
    const QRegularExpressionMatch m = re.match(detail);
    // The fallback points the reader to Demucs's own last lines, which demucs_failure_text() puts
    // at the end of the message.
    return m.hasMatch() ? m.captured(1) : QStringLiteral("(see below)");
}

// The headline and what to do, for a failure the output named.
std::pair<QString, QString> named_failure(DemucsFailure failure, const DemucsRunFacts& facts, const QString& detail)
{
    // The shortened name is for the sentences only; the checks below that decide what kind of
    // model it is use facts.model in full.
    const QString model = facts.model.left(100);
    switch (failure) {
    case DemucsFailure::diffq_missing:
        return {QStringLiteral("%1 is a quantized model and needs the diffq package, which Demucs's environment does "
                               "not have.")
                    .arg(model),
                QStringLiteral("Install it with:\n  %1\nor choose a model that needs no diffq (mdx or mdx_extra).")
                    .arg(diffq_install_command(facts.interpreter))};
    case DemucsFailure::models_folder_missing:
        return {QStringLiteral("The models folder %1 does not exist or is not a folder.").arg(native(facts.models_dir)),
                QStringLiteral("Choose the folder that holds your models, or Demucs's own models.")};
    case DemucsFailure::unknown_model: {
        // Where Demucs looked decides the advice, so the folder is tested first: with one set, the
        // answer lists what that folder holds. Without one, a hub name gets the repository it was
        // turned into, and any other name is taken for one of Demucs's own.
        if (!facts.models_dir.isEmpty()) {
            const QStringList there = models_in_folder(facts.models_dir);
            return {QStringLiteral("The models folder %1 has no model '%2'.").arg(native(facts.models_dir), model),
                    there.isEmpty() ? QStringLiteral("It holds no model at all (no .th or .yaml file).")
                                    : QStringLiteral("It holds: %1.").arg(there.join(QStringLiteral(", ")).left(500))};
        }
        if (is_hf_model(facts.model))
            return {QStringLiteral("The Hugging Face hub has no Demucs model %1 (%2).").arg(model, hf_repo_of(facts.model)),
                    QStringLiteral("Check the name: hf://namespace/name, as its page on the hub gives it.")};
        return {QStringLiteral("Demucs does not know the model '%1'.").arg(model),
                QStringLiteral("Choose one of the models offered (%1 is the default) or check the name; a model of "
                               "your own needs its models folder.")
                    .arg(DEFAULT_MODEL)};
    }
    case DemucsFailure::stem_not_in_model:
        return {QStringLiteral("The model %1 does not make the stem chosen for two stems.").arg(model),
                QStringLiteral("Choose all stems, or a stem the model makes.")};
    case DemucsFailure::segment_too_long:
        return {QStringLiteral("The segment is longer than %1 was trained for.").arg(model),
                QStringLiteral("Set Segment to the model's own, or shorter.")};
    case DemucsFailure::no_cuda:
        return {QStringLiteral("GPU (CUDA) was chosen, but PyTorch finds no usable NVIDIA graphics card here."),
                QStringLiteral("Choose Device: Auto or CPU (stemdesk-cli: --device auto or cpu). A GPU needs an NVIDIA "
                               "card, its driver and a PyTorch built for CUDA.")};
    case DemucsFailure::cuda_out_of_memory:
        return {QStringLiteral("The graphics card ran out of memory separating %1 with %2.")
                    .arg(what_was_separated(facts), model),
                QStringLiteral("Try a lower Segment (--segment; with the htdemucs models each piece is padded back to "
                               "7.8 s, so it saves nothing there), Jobs off, or Device: CPU.")};
    // The detail is the last line that matched as a download failure, so the reason in brackets is
    // usually the final exception of a traceback rather than an earlier retry.
    case DemucsFailure::download:
        return {QStringLiteral("The weights of %1 could not be downloaded (%2).").arg(model, network_reason(detail)),
                QStringLiteral("The first separation with a model downloads it (htdemucs: about 80 MB) from the "
                               "Hugging Face hub. Check the network connection and try again.")};
    case DemucsFailure::ffmpeg_missing:
        return {QStringLiteral("Demucs needs ffmpeg to write FLAC, and finds none."),
                QStringLiteral("Install ffmpeg (the Debian package ffmpeg), or choose WAV or MP3.")};
    case DemucsFailure::disk_full:
        return {QStringLiteral("The disk is full: Demucs could not write the stems (No space left on device)."),
                QStringLiteral("Free some space, or choose another output folder.")};
    case DemucsFailure::input_missing:
        return {QStringLiteral("Demucs did not find the file to separate (%1).").arg(native(facts.input_name)),
                QStringLiteral("Load the song again.")};
    case DemucsFailure::unreadable_input:
        return {QStringLiteral("Demucs could not read %1.").arg(native(facts.input_name)),
                QStringLiteral("The file may be damaged or of a kind Demucs cannot read; converting it to WAV first "
                               "(\"Convert local file\") may help.")};
    case DemucsFailure::module_missing:
        return {QStringLiteral("Demucs's environment lacks the Python module %1.").arg(missing_module(detail)),
                QStringLiteral("Set Demucs up again (Set Up Demucs\u2026 in the window, or stemdesk-cli setup-demucs).")};
    case DemucsFailure::usage:
        return {QStringLiteral("Demucs refused its command line."),
                QStringLiteral("This Demucs may be older than 4.0; set Demucs up again (stemdesk-cli setup-demucs).")};
    // There is nothing to say for none, and the caller doesn't ask. With every value listed and no
    // default, a compiler can warn when a new failure has no words yet.
    case DemucsFailure::none:
        break;
    }
    return {};
}

}  // namespace

// Takes one line at a time, in the order printed. Progress and empty lines reach neither the tail
// nor the patterns; any other line is tested against the patterns, whether or not it is kept in
// the tail.
void DemucsOutputScan::add(const QString& line)
{
    const QString text = clean_progress_text(line);
    if (text.isEmpty() || parse_separator_progress(text))
        return;
    // This cut and printable copy is what the tail and the detail show; the patterns are matched
    // against the longer text instead.
    const QString kept = printable_text(text.left(LINE_CHARS));
    // Python's markers under a traceback's line ("^^^^", "~~~^~~") say
    // nothing without a terminal's columns.
    static const QRegularExpression markers(QStringLiteral("^[\\^~ ]+$"));
    if (!markers.match(kept).hasMatch()) {
        tail_.append(kept);
        // One call adds at most one line, so removing one is enough to hold the limit.
        if (tail_.size() > TAIL_LINES)
            tail_.removeFirst();
    }
    for (const Pattern& p : patterns()) {
        // An earlier pattern outranks a later one; the last line of a kind
        // is its detail (a traceback's last line is its exception).
        if (failure_ != DemucsFailure::none && static_cast<int>(p.failure) > static_cast<int>(failure_))
            break;
        // Looks at the first 1200 characters. The comparison above lets an equal rank through, so
        // a second download error replaces the detail of the first. After a download error, "diffq
        // is not installed" still takes over, while a later ffmpeg message is never tested: the
        // loop has stopped by then.
        if (p.re.match(text.left(LINE_CHARS * 4)).hasMatch()) {
            failure_ = p.failure;
            detail_ = kept;
            // One line names one failure: the first entry that fits is the highest in rank.
            break;
        }
    }
}

// Runs pip as a module of the given interpreter, so diffq is installed where that same Python
// imports from; a bare "pip" could belong to another environment. An empty path falls back to
// python3.
QString diffq_install_command(const QString& python)
{
    const QString interpreter = python.isEmpty() ? QStringLiteral("python3") : python;
    return command_text(interpreter, {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"),
                                      QStringLiteral("diffq")});
}

// Builds the message from the most certain source to the least: a phrase in the output, then the
// way the process ended, then the exit code.
QString demucs_failure_text(const DemucsRunFacts& facts, const DemucsOutputScan& scan)
{
    // Stays empty when nothing was kept, so the heading doesn't stand over an empty quotation.
    const QString said =
        scan.tail().isEmpty() ? QString() : QStringLiteral("\n\nDemucs said:\n") + scan.tail();
    const QString command = QStringLiteral("Command: ") + facts.command;
    // The output outranks the way the run ended: a run that printed "CUDA out of memory" and was
    // then killed is reported as a full graphics card, not as a crash.
    if (scan.failure() != DemucsFailure::none) {
        const auto [headline, advice] = named_failure(scan.failure(), facts, scan.detail());
        return headline + QLatin1Char('\n') + advice + QLatin1Char('\n') + command + said;
    }
    switch (facts.how) {
    case SeparatorEnd::How::killed:
        // Signal 9 can't be caught, so Demucs leaves no message of its own, and it is what Linux
        // sends when it runs out of memory. The wording stays at "most likely" because anyone may
        // send the signal.
        if (facts.signal == 9)
            return QStringLiteral("Demucs was killed by the system, most likely because memory ran out separating %1 "
                                  "with %2.\nTry a shorter part of the song (the range), Jobs off, a smaller model "
                                  "(htdemucs rather than a bag such as htdemucs_ft), or close other programs.\n")
                       .arg(what_was_separated(facts), facts.model.left(100)) +
                   command + said;
        // An unnamed signal drops the comma as well: 11 gives "signal 11, segmentation fault", 31
        // just "signal 31". Here and in the other endings arg() is applied before the command and
        // the output are joined on, so a "%1" in those is not replaced.
        return QStringLiteral("Demucs crashed (signal %1%2).\nCheck PyTorch/CUDA setup & memory.\n")
                   .arg(facts.signal)
                   .arg(signal_name(facts.signal).isEmpty() ? QString() : QStringLiteral(", ") + signal_name(facts.signal)) +
               command + said;
    case SeparatorEnd::How::no_stems:
        return QStringLiteral("Demucs ran but couldn't find output files.") + said;
    case SeparatorEnd::How::exited:
        break;
    }
    // Reached when Demucs exited by itself and printed nothing the patterns know; the exit code
    // and the tail are then all there is to go by.
    return QStringLiteral("Demucs exited with code %1.\nCheck PyTorch/CUDA setup & memory.\n").arg(facts.exit_code) +
           command + said;
}

}  // namespace stemdesk
