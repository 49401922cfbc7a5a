/*
 * Turns the setup-demucs command line into a target folder, may end early when Demucs is already
 * there, and otherwise hands that folder to set_up_demucs. The set-up runs on a worker thread
 * inside run_until_interrupted, while the calling thread watches for signals and turns one into a
 * stop request. The worker prints the progress and leaves its result or failure text in locals of
 * run_setup, which the calling thread reads only once the worker has ended.
 */
#include "cli/cli_setup.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <memory>
#include <stop_token>

#include "cli/cli.h"
#include "cli/interrupt_watch.h"
#include "core/demucs_lookup.h"
#include "core/outside_text.h"
#include "core/tools.h"
#include "separator/demucs_setup.h"
#include "core/job_failure.h"

namespace stemdesk {

namespace {

const QString SETUP = QStringLiteral("setup-demucs");
// A line per step and one for every PERCENT_STEP of the download.
constexpr int PERCENT_STEP = 5;

// Built anew wherever it is needed: the parser matches options by name, so the instance that
// run_setup queries works with the ones setup_options() registered.
struct Options {
    QCommandLineOption into{QStringLiteral("into"),
                            QStringLiteral("Where the environment goes (default: %1).")
                                .arg(QDir::toNativeSeparators(own_demucs_env())),
                            QStringLiteral("DIR")};
    QCommandLineOption if_missing{QStringLiteral("if-missing"),
                                  QStringLiteral("Only when stemdesk finds no separator (or DIR holds none that "
                                                 "works).")};
};

}  // namespace

QList<QCommandLineOption> setup_options()
{
    const Options o;
    return {o.into, o.if_missing};
}

int run_setup(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const Options o;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sets Demucs up for stemdesk: a Python virtual environment of its own with Demucs 4.1 and PyTorch from\n"
        "PyPI (about 3.2 GB to download). stemdesk looks there first. Safe to run again: a working environment\n"
        "is replaced only once the new one works, and a failed or interrupted set-up leaves nothing behind.\n"
        "Needs python3 with its venv module (Debian: python3-venv)."));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions(setup_options());
    parser.addPositionalArgument(SETUP, QStringLiteral("The command."));
    if (const auto done = parse_arguments(parser, help, arguments, out, err, SETUP))
        return *done;
    // The command's own name is a positional argument too, so one is expected and a second is an
    // error.
    if (parser.positionalArguments().size() > 1)
        return usage_error(err, QStringLiteral("'%1' takes no other arguments").arg(SETUP), SETUP);
    DemucsSetupConfig cfg;
    cfg.env_link = own_demucs_env();
    if (parser.isSet(o.into)) {
        // Blank text, as from an unset shell variable, would otherwise become the target path.
        if (parser.value(o.into).trimmed().isEmpty())
            return usage_error(err, QStringLiteral("--into needs a folder"), SETUP);
        cfg.env_link = QFileInfo(parser.value(o.into)).absoluteFilePath();
    }

    if (parser.isSet(o.if_missing)) {
        if (const auto version = demucs_env_version(cfg.env_link)) {
            out << QStringLiteral("Demucs %1 is set up in %2.\n").arg(*version, QDir::toNativeSeparators(cfg.env_link));
            out.flush();
            return CLI_EXIT_OK;
        }
        // With --into only that folder counts: a Demucs found elsewhere does not answer for it, so
        // the wider search is left out.
        if (!parser.isSet(o.into)) {
            initialize_capabilities(false);
            const SeparatorCommand found = find_separator(DEMUCS_PYTHON);
            if (!found.empty()) {
                out << "stemdesk finds Demucs: "
                    << printable_text(command_text(found.program, found.prefix)) << "\n";
                out.flush();
                return CLI_EXIT_OK;
            }
        }
    }

    // From here to the return a signal is recorded rather than ending the program, so caught() can
    // still be asked after the work is over.
    const InterruptWatch interrupts;
    std::stop_source stop;
    QString failure;
    DemucsSetupResult result;
    // One step below zero, so that a first report at 0% is not held back: 0 < -5 + 5 is false.
    int last_percent = -PERCENT_STEP;
    QString last_key;
    // The set-up runs on a thread of its own, which alone prints; this one
    // turns a caught signal into the stop request.
    run_until_interrupted(interrupts, stop, [&] {
        try {
            result = set_up_demucs(
                cfg,
                [&](int percent, const QString& text) {
                    // pip's "Collecting x" and "Downloading x" go by in
                    // hundreds: a line for every few per cent of them.
                    const QString key = text.startsWith(QLatin1String("Collecting ")) ||
                                                text.startsWith(QLatin1String("Downloading "))
                                            ? QStringLiteral("download")
                                            : text;
                    if (key == QLatin1String("download") && text.startsWith(QLatin1String("Collecting ")))
                        return;
                    // A new step is printed whatever its percentage; the same one waits for 5
                    // points more. After a download line at 12%, one at 16% is dropped and one at
                    // 17% is printed.
                    if (key == last_key && percent < last_percent + PERCENT_STEP)
                        return;
                    last_key = key;
                    last_percent = percent;
                    out << QStringLiteral("[%1%] ").arg(percent, 3) << printable_text(text) << "\n";
                    out.flush();
                },
                stop.get_token());
        } catch (const JobStopped&) {
            failure = QStringLiteral("interrupted; nothing was left half-made.");
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    });
    for (const QString& warning : result.warnings)
        err << "stemdesk-cli: warning: " << printable_text(warning) << "\n";
    if (!failure.isEmpty()) {
        err << "stemdesk-cli: the set-up of Demucs failed: ";
        for (const QString& line : failure.split(QLatin1Char('\n')))
            err << printable_text(line) << "\n";
        err.flush();
        // A caught signal decides the code even if the work failed for another reason: SIGINT (2)
        // gives 130. A set-up that completes despite a signal still returns success below.
        const int sig = interrupts.caught();
        return sig != 0 ? 128 + sig : CLI_EXIT_FAILED;
    }
    err.flush();
    // One arg() call with three values fills the places in a single pass, so a "%1" inside the
    // path is left as it is.
    out << QStringLiteral("Demucs %1 (PyTorch %2) is set up: %3\n")
               .arg(result.demucs_version, result.torch_version,
                    QDir::toNativeSeparators(demucs_in_env(result.env_link)));
    out.flush();
    return CLI_EXIT_OK;
}

}  // namespace stemdesk
