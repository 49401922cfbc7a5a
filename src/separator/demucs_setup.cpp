/*
 * Builds a private Python environment with Demucs in it and makes it current by pointing a
 * symbolic link at it. The work runs in one order: check the place, Python and the disk, clear old
 * environments, make a new one, install with pip, try it out, and only then switch the link. Each
 * program's output goes line by line either to a short tail kept for error messages or to
 * PipProgress, which also turns it into a percentage. Until the link is switched, an exception
 * removes the new environment and leaves the previous one in use.
 */
#include "separator/demucs_setup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/child_process.h"
#include "core/demucs_lookup.h"
#include "core/folder_lock.h"
#include "core/outside_text.h"
#include "core/tools.h"
#include "core/job_failure.h"
#include "core/safe_write.h"

namespace stemdesk {

namespace {

// What `pip install demucs` fetched on Linux in December 2026: PyTorch
// (a CUDA build, with NVIDIA's libraries) is nearly all of it.
constexpr double EXPECTED_DOWNLOAD_BYTES = 3.2e9;
// Only told to the user; the check before the start compares with the larger figure below.
constexpr double EXPECTED_DISK_BYTES = 6.0e9;
// Room asked for before starting: the environment and some to spare.
constexpr double NEEDED_FREE_BYTES = 6.5e9;
// Shared by Tail and PipProgress, so every failure message quotes at most this many lines.
constexpr qsizetype TAIL_LINES = 8;
constexpr int MIN_PYTHON_MINOR = 10;  // Demucs 4.1 needs Python 3.10 or later

// Used both for the install and in the command shown when it fails, so the two ask for the same
// thing.
const QString DIFFQ_REQUIREMENT = QStringLiteral("diffq>=0.2.1");

QString gigabytes(double bytes)
{
    return QString::number(bytes / 1e9, 'f', 1) + QStringLiteral(" GB");
}

// Picks the unit by size, in steps of 1000: 3.2e9 gives "3.2 GB", 906.4e6 gives "906 MB" and 28000
// gives "28 kB".
QString megabytes(double bytes)
{
    if (bytes >= 1e9)
        return gigabytes(bytes);
    if (bytes >= 1e6)
        return QString::number(std::round(bytes / 1e6)) + QStringLiteral(" MB");
    return QString::number(std::round(bytes / 1e3)) + QStringLiteral(" kB");
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Reports an error by its result instead of throwing. Both callers ignore it, so an old
// environment that cannot be deleted does not fail a set-up.
bool remove_tree(const QString& path)
{
    std::error_code ec;
    // remove_all removes links as names, never what they point to.
    std::filesystem::remove_all(std::filesystem::path(path.toStdU16String()), ec);
    return !ec;
}

// The environment the link names, when it is one of `envs`.
QString linked_env(const QString& link)
{
    const QFileInfo info(link);
    // symLinkTarget() gives an absolute path even for the relative link that make_link() writes,
    // so the result can be compared with a folder entry's path. It is empty when the link is
    // missing or is no link.
    return info.isSymLink() ? QFileInfo(info.symLinkTarget()).absoluteFilePath() : QString();
}

// Environments that a set-up which ended without finishing left in
// `envs` (its lock can be taken), and finished ones no link names any
// more. One that a running set-up makes is left alone.
void remove_leftovers(const QString& envs, const QString& link)
{
    const QString current = linked_env(link);
    for (const QFileInfo& entry : QDir(envs).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        // The environment in use is spared by its name, before any lock is asked about: a finished
        // one has no running set-up to protect it.
        if (entry.absoluteFilePath() == current)
            continue;
        if (folder_owner(entry.filePath()) == FolderOwner::alive)
            continue;  // its set-up runs
        remove_tree(entry.filePath());
    }
}

// Runs one step's program to its end, its lines to `on_line`; throws
// JobStopped on a stop and answers how it ended.
ChildExit run_step(const QString& program, const QStringList& args, const LineHandler& on_line,
                   const std::stop_token& stop)
{
    // Errors and normal output arrive in one stream, so a step's tail shows them together. How the
    // program failed is left to the caller, because a failed pip update or diffq build does not
    // end the set-up.
    ChildCommand command;
    command.program = program;
    command.arguments = args;
    command.merge_output = true;
    command.extra_environment = PYTHON_CHILD_ENVIRONMENT;
    // pip's own notices of a newer pip say nothing here.
    command.extra_environment.insert(QStringLiteral("PIP_DISABLE_PIP_VERSION_CHECK"), QStringLiteral("1"));
    const ChildExit exit = run_child_process(command, on_line, on_line, stop);
    // A stop must not look like a failed step, or the optional steps would carry on after it. The
    // exception unwinds set_up_demucs(), whose temporary folder is then removed.
    if (exit.status == ChildExit::Status::Stopped)
        throw JobStopped();
    return exit;
}

bool ended_well(const ChildExit& exit)
{
    // A program that could not start or was ended from outside does not count, whatever its exit
    // code holds.
    return exit.status == ChildExit::Status::Exited && exit.exit_code == 0;
}

// The last lines a step said, for its failure.
class Tail {
public:
    void add(const QString& line)
    {
        // Cut to 300 characters so that one very long line cannot swell the message; lines left
        // empty by the cleaning do not use up a place.
        const QString text = printable_text(clean_progress_text(line).left(300));
        if (text.isEmpty())
            return;
        lines_.append(text);
        if (lines_.size() > TAIL_LINES)
            lines_.removeFirst();
    }
    QString said(const QString& who) const
    {
        // Empty when nothing was said, so a caller can append the result without checking.
        // Otherwise it brings its own blank line in front.
        return lines_.isEmpty() ? QString() : QStringLiteral("\n\n%1 said:\n%2").arg(who, lines_.join(QLatin1Char('\n')));
    }

private:
    QStringList lines_;
};

QString python_version_of(const QString& python)
{
    const auto out = run_probe(python, {QStringLiteral("-c"),
                                        QStringLiteral("import sys; print('%d.%d' % sys.version_info[:2])")});
    return out ? QString::fromUtf8(*out).trimmed() : QString();
}

// Throws with advice on what to install, going from the basic to the particular: Python runs, it
// is new enough, it can make environments. Returning means that all three hold.
void check_python(const QString& python)
{
    const QString version = python_version_of(python);
    if (version.isEmpty())
        fail(QStringLiteral("%1 does not run.\nInstall Python 3 (the Debian packages python3 and python3-venv).")
                 .arg(native(python)));
    const QStringList parts = version.split(QLatin1Char('.'));
    // Major and minor are compared as numbers, because as text "3.9" would sort after "3.10". With
    // a minimum of 10, "3.9" gives 9 and is refused while "3.12" passes. Another major version is
    // refused too.
    if (parts.size() != 2 || parts[0].toInt() != 3 || parts[1].toInt() < MIN_PYTHON_MINOR)
        fail(QStringLiteral("Demucs 4.1 needs Python 3.%1 or later, and %2 is Python %3.\nInstall a newer Python 3.")
                 .arg(MIN_PYTHON_MINOR)
                 .arg(native(python), version));
    // Some distributions package parts of venv separately, so a working python3 does not prove
    // that they are there. Importing ensurepip as well matters because it is what puts pip into a
    // new environment.
    if (!run_probe(python, {QStringLiteral("-c"), QStringLiteral("import venv, ensurepip")}))
        fail(QStringLiteral("Python's venv module is missing, so no environment for Demucs can be made.\n"
                            "Install it: sudo apt install python3-venv"));
}

// The message of pip's failure, by what it said.
QString pip_failure(const PipProgress& pip, const ChildExit& exit, const QString& what)
{
    // Put behind whichever message is chosen, so pip's own words are kept even when the cause was
    // recognized.
    const QString said = pip.tail().isEmpty() ? QString() : QStringLiteral("\n\npip said:\n") + pip.tail();
    if (pip.network_failed())
        return QStringLiteral("PyPI could not be reached, so %1 could not be downloaded.\nstemdesk needs the network "
                              "once, to set Demucs up; check the connection (or the proxy) and try again.")
                   .arg(what) +
               said;
    if (pip.disk_full())
        return QStringLiteral("The disk filled up while %1 was installed (No space left on device).\nFree about %2 "
                              "and try again.")
                   .arg(what, gigabytes(EXPECTED_DISK_BYTES)) +
               said;
    // Without a recognized cause, the message tells a pip that ran and gave up from one that did
    // not run to an exit of its own.
    const QString how = exit.status == ChildExit::Status::Exited
                            ? QStringLiteral("pip exited with code %1").arg(exit.exit_code)
                            : QStringLiteral("pip could not run: %1").arg(exit.error_text);
    return QStringLiteral("%1 could not be installed: %2.").arg(what, how) + said;
}

// A folder or file in the link's place that the set-up did not make.
void refuse_what_is_not_ours(const QString& link)
{
    const QFileInfo old(link);
    // exists() follows links, so a link whose environment was deleted passes here and can be
    // replaced. A real file or folder is refused; without this check the rename in make_link()
    // could replace a file.
    if (old.exists() && !old.isSymLink())
        fail(QStringLiteral("%1 is there already and was not made by stemdesk's set-up; move it away and try "
                            "again.")
                 .arg(native(link)));
}

void make_link(const QString& link, const QString& env)
{
    const QString parent = QFileInfo(link).absolutePath();
    // Checked again because the downloads lie between the first check and this one, and something
    // may have appeared there meanwhile.
    refuse_what_is_not_ours(link);
    // A link made under a name of its own, then renamed over the old one:
    // the name always means a whole environment.
    const QString fresh = QDir(parent).filePath(QStringLiteral(".%1.link-%2")
                                                    .arg(QFileInfo(link).fileName())
                                                    .arg(QCoreApplication::applicationPid()));
    std::error_code ec;
    // Clears a link left by an earlier process that had the same process id, since creating a link
    // over an existing name fails. An error here does not matter: the next call sets `ec` anew.
    std::filesystem::remove(std::filesystem::path(fresh.toStdU16String()), ec);
    // The target is written relative to the link's folder, for instance
    // "demucs-envs/20260102-030405-AbCdEf" for a link named "demucs".
    std::filesystem::create_directory_symlink(
        std::filesystem::path(QDir(parent).relativeFilePath(env).toStdU16String()),
        std::filesystem::path(fresh.toStdU16String()), ec);
    if (!ec)
        std::filesystem::rename(std::filesystem::path(fresh.toStdU16String()),
                                std::filesystem::path(link.toStdU16String()), ec);
    if (ec) {
        // A second error code keeps the clean-up from overwriting the error that the message
        // reports.
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(fresh.toStdU16String()), ignored);
        fail(QStringLiteral("Cannot put the environment in place as %1: %2")
                 .arg(native(link), QString::fromStdString(ec.message())));
    }
}

}  // namespace

QString demucs_setup_intro(const QString& env_link)
{
    return QStringLiteral("Setting up Demucs 4.1 with PyTorch in %1: about %2 to download (PyTorch with its CUDA "
                          "libraries), about %3 on disk.")
        .arg(native(env_link), gigabytes(EXPECTED_DOWNLOAD_BYTES), gigabytes(EXPECTED_DISK_BYTES));
}

// Has a value only when the environment's Python runs and can import demucs; package metadata left
// beside a broken module is not enough. The check for an executable comes first so that no process
// is started for an environment that is not there.
std::optional<QString> demucs_env_version(const QString& env)
{
    const QString python = python_in_env(env);
    if (!QFileInfo(python).isExecutable())
        return std::nullopt;
    const auto out = run_probe(python,
                               {QStringLiteral("-c"), QStringLiteral("import importlib.metadata as m, demucs; "
                                                                     "print(m.version('demucs'))")},
                               QString(), demucs_child_environment());
    if (!out)
        return std::nullopt;
    return printable_text(QString::fromUtf8(*out).trimmed().left(40));
}

// At least 1, because feed() divides by it. Callers that discard the reports pass 1.0.
PipProgress::PipProgress(double expected_bytes) : expected_(std::max(1.0, expected_bytes)) {}

// Reads one line of pip's output and answers with a report, or with nothing when the line does not
// change what the user sees. Lines that are not byte counts also feed the tail and the failure
// flags, which stay set once raised: the telling line may long have left the short tail when pip
// ends.
std::optional<PipProgress::Report> PipProgress::feed(const QString& raw)
{
    static const QRegularExpression progress_line(QStringLiteral("^Progress (\\d{1,15}) of (\\d{1,15})$"));
    // Takes name and size from lines such as "Downloading torch-1.2-cp311-linux.whl (906.4 MB)":
    // the name is "torch" and the size 906.4e6. A file whose ending is not listed keeps its full
    // name.
    static const QRegularExpression download(
        QStringLiteral("^(Downloading|Using cached) (\\S+?)(?:-\\d[^\\s-]*-[^\\s]*\\.whl|\\.tar\\.gz|\\.zip)?\\s*"
                       "\\(([\\d.]+) (kB|MB|GB|bytes)\\)"));
    static const QRegularExpression network(QStringLiteral(
        "NewConnectionError|Failed to establish a new connection|Name or service not known|Temporary failure in "
        "name resolution|Network is unreachable|Connection refused|Max retries exceeded|ProxyError|"
        "ConnectTimeoutError|ReadTimeoutError|SSLError|Could not fetch URL|No matching distribution found"));
    static const QRegularExpression full(QStringLiteral("No space left on device|\\[Errno 28\\]"));
    static const QRegularExpression diffq(QStringLiteral("Failed building wheel for diffq|Failed to build diffq|"
                                                         "building 'diffq"));
    const QString line = clean_progress_text(raw);
    if (line.isEmpty())
        return std::nullopt;
    // Byte counts stay out of the tail, where they would soon push out the lines that explain a
    // failure. Fifteen digits still fit a double exactly.
    if (const QRegularExpressionMatch m = progress_line.match(line); m.hasMatch()) {
        current_ = m.captured(1).toDouble();
        // The announced size is rounded, so the exact total replaces it when larger; the larger
        // one is what is later counted as done.
        current_size_ = std::max(current_size_, m.captured(2).toDouble());
    } else {
        tail_.append(printable_text(line.left(300)));
        if (tail_.size() > TAIL_LINES)
            tail_.removeFirst();
        network_failed_ = network_failed_ || network.match(line).hasMatch();
        disk_full_ = disk_full_ || full.match(line).hasMatch();
        diffq_failed_ = diffq_failed_ || diffq.match(line).hasMatch();
        if (const QRegularExpressionMatch m = download.match(line); m.hasMatch()) {
            // The file before this one is done.
            done_ += std::max(current_, current_size_);
            current_ = 0;
            const QString unit = m.captured(4);
            const double scale = unit == QLatin1String("GB")   ? 1e9
                                 : unit == QLatin1String("MB") ? 1e6
                                 : unit == QLatin1String("kB") ? 1e3
                                                               : 1.0;
            current_size_ = m.captured(3).toDouble() * scale;
            current_name_ = printable_text(m.captured(2).left(80));
            // A cached file is finished at once: its size goes to the done bytes and is cleared,
            // so the next file does not add it again.
            if (m.captured(1) == QLatin1String("Using cached")) {
                done_ += current_size_;
                current_size_ = 0;
            }
        } else if (line.startsWith(QLatin1String("Installing collected packages"))) {
            // Goes past the download's highest value, so the bar moves on even if less than the
            // expected amount was fetched.
            percent_ = std::max(percent_, LAST_DOWNLOAD_PCT + 2);
            return Report{percent_, QStringLiteral("Installing PyTorch and Demucs (a minute or two)\u2026")};
        } else if (line.startsWith(QLatin1String("Building wheel for"))) {
            return Report{percent_, printable_text(line.left(100)) + QStringLiteral("\u2026")};
        } else if (line.startsWith(QLatin1String("Collecting "))) {
            return Report{percent_, printable_text(line.left(100)) + QStringLiteral("\u2026")};
        } else {
            return std::nullopt;
        }
    }
    // Finished files plus the bytes of the current one: with 900 MB done, 700 MB of the next and
    // 3.2 GB expected, half of the download's range is filled. More than expected is held at its
    // end.
    const double got = done_ + current_;
    const int pct = FIRST_PCT + static_cast<int>(std::min(1.0, got / expected_) * (LAST_DOWNLOAD_PCT - FIRST_PCT));
    // Never back: pip may still report bytes after it began installing.
    percent_ = std::max(percent_, std::min(pct, LAST_DOWNLOAD_PCT));
    QString text = QStringLiteral("Downloading %1").arg(current_name_.isEmpty() ? QStringLiteral("packages") : current_name_);
    if (current_size_ > 0)
        text += QStringLiteral(" (%1)").arg(megabytes(current_size_));
    text += QStringLiteral(": %1 of about %2").arg(megabytes(got), megabytes(expected_));
    return Report{percent_, text};
}

// Returns only after an environment has started Demucs and the link names it; everything else
// leaves by an exception. Only the pip update and diffq may fail without ending it, and a missing
// diffq is told as a warning.
DemucsSetupResult set_up_demucs(const DemucsSetupConfig& cfg, const JobProgress& progress, std::stop_token stop)
{
    const auto report = [&](int pct, const QString& text) {
        if (progress)
            progress(pct, text);
    };
    if (cfg.env_link.isEmpty())
        fail(QStringLiteral("No place was given for Demucs's environment."));
    const QString link = QFileInfo(cfg.env_link).absoluteFilePath();
    report(0, demucs_setup_intro(link));
    // Asked before anything is downloaded, so that an occupied place does not cost the user
    // gigabytes first.
    refuse_what_is_not_ours(link);

    report(1, QStringLiteral("Checking Python\u2026"));
    QString python = cfg.python;
    if (python.isEmpty())
        python = which(QStringLiteral("python3")).value_or(QString());
    if (python.isEmpty())
        fail(QStringLiteral("python3 was not found.\nInstall Python 3: sudo apt install python3 python3-venv"));
    check_python(python);

    const QString parent = QFileInfo(link).absolutePath();
    // The environments a link has named, beside it: "demucs-envs" for
    // "demucs".
    const QString envs = QDir(parent).filePath(QFileInfo(link).fileName() + QStringLiteral("-envs"));
    // The folder must exist before the disk is asked about, so that the free space is that of the
    // disk the environment will lie on.
    if (const QString why = make_folders(envs); !why.isEmpty())
        fail(QStringLiteral("Cannot create the folder %1: %2.").arg(native(envs), why));
    const QStorageInfo disk(envs);
    // A disk that cannot be queried is let through; running out of space is then recognized from
    // pip's output.
    if (disk.isValid() && static_cast<double>(disk.bytesAvailable()) < NEEDED_FREE_BYTES)
        fail(QStringLiteral("Demucs and PyTorch need about %1 on the disk of %2, and %3 is free.\nFree some space and "
                            "try again.")
                 .arg(gigabytes(EXPECTED_DISK_BYTES), native(parent),
                      gigabytes(static_cast<double>(disk.bytesAvailable()))));
    remove_leftovers(envs, link);

    // The environment is made in its final place (a virtual environment
    // cannot move) but under a name nothing looks at; a failure or a stop
    // removes it, and only a working one gets the link.
    QTemporaryDir made(QDir(envs).filePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-"))
                                           + QStringLiteral("XXXXXX")));
    if (!made.isValid())
        fail(QStringLiteral("Cannot create a folder in %1: %2").arg(native(envs), made.errorString()));
    // Marks the folder as owned, so that another set-up's remove_leftovers() passes over it.
    // Declared after `made`, it is destroyed first, before the folder is removed.
    const FolderOwnerLock lock(made.path());
    const QString env = made.path();
    const QString env_python = python_in_env(env);

    report(2, QStringLiteral("Making the environment\u2026"));
    Tail venv_said;
    const ChildExit venv = run_step(python, {QStringLiteral("-m"), QStringLiteral("venv"), env},
                                    [&](const QString& line) { venv_said.add(line); }, stop);
    // The exit code alone is not trusted: the interpreter must also be there, because the steps
    // that follow run it.
    if (!ended_well(venv) || !QFileInfo(env_python).isExecutable())
        fail(QStringLiteral("Python could not make the environment in %1.\nInstall python3-venv (sudo apt install "
                            "python3-venv) and try again.")
                 .arg(native(env)) +
             venv_said.said(QStringLiteral("Python")));

    // A pip that reads out its download in bytes (24.1 and later); the one
    // the environment came with will do where none can be had.
    report(3, QStringLiteral("Updating pip\u2026"));
    PipProgress pip_update(1.0);
    const ChildExit updated = run_step(env_python, {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"),
                                                    QStringLiteral("--upgrade"), QStringLiteral("pip>=24.1")},
                                       [&](const QString& line) { pip_update.feed(line); }, stop);
    QStringList install = {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"),
                           QStringLiteral("--no-cache-dir")};
    // Only an updated pip is asked for raw byte counts, the "Progress 500 of 900" lines
    // PipProgress reads. Otherwise the pip at hand carries on without them, except after a network
    // error, which would stop the large download as well.
    if (ended_well(updated))
        install << QStringLiteral("--progress-bar") << QStringLiteral("raw");
    else if (pip_update.network_failed())
        fail(pip_failure(pip_update, updated, QStringLiteral("Demucs")));

    PipProgress pip(EXPECTED_DOWNLOAD_BYTES);
    const auto on_pip_line = [&](const QString& line) {
        if (const auto now = pip.feed(line))
            report(now->percent, now->text);
    };
    const ChildExit installed = run_step(env_python, install + QStringList{cfg.requirement}, on_pip_line, stop);
    if (!ended_well(installed))
        fail(pip_failure(pip, installed, QStringLiteral("Demucs")));

    DemucsSetupResult result;
    result.env_link = link;
    // The quantized models (mdx_q, mdx_extra_q) need diffq, which is built
    // from source here: without a compiler the rest still works.
    report(92, QStringLiteral("Adding diffq, for the quantized models\u2026"));
    PipProgress diffq(1.0);
    // The same options as for Demucs, but its lines do not move the bar. A stop here still throws
    // and discards the whole environment, as the link has not been switched yet.
    const ChildExit with_diffq = run_step(env_python, install + QStringList{DIFFQ_REQUIREMENT},
                                          [&](const QString& line) { diffq.feed(line); }, stop);
    if (!ended_well(with_diffq))
        result.warnings.append(
            QStringLiteral("diffq could not be installed, so the quantized models mdx_q and mdx_extra_q will not load "
                           "(the others do). It is built from source and needs a C compiler and Python's headers: "
                           "sudo apt install build-essential python3-dev, then %1")
                .arg(command_text(python_in_env(link), {QStringLiteral("-m"), QStringLiteral("pip"),
                                                        QStringLiteral("install"), DIFFQ_REQUIREMENT})));

    report(96, QStringLiteral("Checking that Demucs starts\u2026"));
    QString versions;
    Tail check_said;
    const ChildExit checked = run_step(
        env_python,
        {QStringLiteral("-c"), QStringLiteral("import importlib.metadata as m, torch, demucs.separate; "
                                              "print(m.version('demucs'), torch.__version__)")},
        [&](const QString& line) {
            // Each line replaces the one before, so warnings printed during the import do not
            // matter: the versions are printed last.
            versions = line;
            check_said.add(line);
        },
        stop);
    if (!ended_well(checked))
        fail(QStringLiteral("Demucs was installed but does not start.") + check_said.said(QStringLiteral("Python")));
    const QStringList words = printable_text(versions).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // value() gives an empty text for a missing word, so a short line leaves a version empty
    // rather than reading past the list.
    result.demucs_version = words.value(0).left(40);
    result.torch_version = words.value(1).left(40);

    // Must be read before the switch, since afterwards the link already names the new environment.
    const QString before = linked_env(link);
    make_link(link, env);
    // Only now is the folder kept. Any earlier, and a failure to place the link would leave an
    // environment that nothing names; from here the link itself spares it from a later clearing.
    made.setAutoRemove(false);
    QFile::remove(QDir(env).filePath(OWNER_LOCK_FILE));
    // The replaced environment is deleted only if it lies directly in the set-up's own folder. A
    // link that someone pointed elsewhere is replaced, but what it named is left untouched.
    if (!before.isEmpty() && QFileInfo(before).absolutePath() == QFileInfo(envs).absoluteFilePath())
        remove_tree(before);
    report(100, QStringLiteral("Demucs %1 is set up in %2.").arg(result.demucs_version, native(link)));
    return result;
}

}  // namespace stemdesk
