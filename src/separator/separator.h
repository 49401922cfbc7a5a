#pragma once

// The seam between stemdesk and the program that separates a song into
// stems. Everything particular to that program stays behind it: its name,
// its models and what each is, where it is installed and how it is set up,
// its command line, how its output tells its progress and its failures, and
// where its stems land. The separation's run (jobs/separation_worker), the
// window's model chooser and set-up, and stemdesk-cli ask `separator()`
// and nothing else.
//
// Demucs is the first and only backend (separator/demucs_separator). A
// second is one class that implements Separator in a file of its own and
// its line in separator().
//
// Implementations are stateless and safe on any thread; a SeparatorReading
// belongs to the thread that reads the run's output.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "session/separation_options.h"

namespace stemdesk {

// A model as the model chooser offers it.
struct SeparatorModelChoice {
    QString name;
    // What it is and what it costs, in a sentence or two.
    QString description;
};

// How a run of the separator is started; an empty program when the
// separator is not installed.
struct SeparatorLaunch {
    QString program;  // absolute
    QStringList arguments;
    // Added to the child's environment.
    QHash<QString, QString> environment;
    // The interpreter that runs it, when it can be told (words on a missing
    // package name it).
    QString interpreter;
};

// How a run ended, for the words of its failure.
struct SeparatorEnd {
    // The song's file as the user knows it (not the working copy).
    QString input_name;
    // The length of what was separated, when known.
    std::optional<double> length_s;
    // The command line, as text.
    QString command;
    QString interpreter;
    enum class How { exited, killed, no_stems } how = How::exited;
    int exit_code = 0;
    int signal = 0;  // How::killed
};

// What the separator printed for one song of a run, read line by line.
class SeparatorReading {
public:
    virtual ~SeparatorReading() = default;
    // A reading that goes on from this one (what was said before a run's
    // first song belongs to every song).
    virtual std::unique_ptr<SeparatorReading> copy() const = 0;

    // What the stems bar shows after `line` (escapes removed): the whole
    // song's percentage, never going back, and a text.
    struct Report {
        int percent = 0;
        QString text;
    };
    virtual Report progress(const QString& line) = 0;
    // Keeps what names a failure in `raw_line` (as printed); bounded in
    // memory whatever the separator prints.
    virtual void scan(const QString& raw_line) = 0;
    // Its last lines but progress: usually its own error.
    virtual QString tail() const = 0;
    // The failure's words: what happened, what to do, the command and
    // what the separator said.
    virtual QString failure_text(const SeparatorEnd& end) const = 0;
};

// What a set-up made.
struct SeparatorSetUp {
    QString place;
    QString version;
    // Said once it is done ("The first separation with a model downloads
    // its weights …"), then what went wrong on the way without stopping it.
    QStringList notes;
    QStringList warnings;
};

using SetUpProgress = std::function<void(int percent, const QString& text)>;

class Separator {
public:
    virtual ~Separator() = default;

    // "Demucs": the words of its messages and its set-up.
    virtual QString name() const = 0;

    // --- models
    virtual QString default_model() const = 0;
    // The models offered (the default first), or, with `models_dir`, those
    // of a folder of one's own.
    virtual QList<SeparatorModelChoice> models(const QString& models_dir) const = 0;
    // What the model chooser says of `model` (offered, of the folder, of a
    // hub, of one's own).
    virtual QString model_info(const QString& model, const QString& models_dir) const = 0;
    // What a folder of one's own models holds, for the words on one that
    // holds none: ".th files (one model each) or .yaml files …".
    virtual QString models_folder_kinds() const = 0;
    // Whether `model` is one of models("").
    virtual bool offers(const QString& model) const = 0;
    // The stems a separation with `model` and `two_stems` ("" for all)
    // writes, as its files are named; empty when that cannot be known (a
    // model of one's own).
    virtual QStringList expected_stems(const QString& model, const QString& two_stems) const = 0;
    // The folder below the output folder that a run with `model` writes
    // its songs' folders into.
    virtual QString stems_folder_name(const QString& model) const = 0;

    // --- where it is and what it needs
    // How to separate `inputs` into `out_root` with `model` and `options`.
    virtual SeparatorLaunch launch(const QString& model, const QString& out_root, const QStringList& inputs,
                                   const SeparationOptions& options) const = 0;
    // What a run needs besides the separator itself (a program it calls, a
    // models folder that is one); empty when all is there.
    virtual QString needs_problem(const QString& model, const SeparationOptions& options) const = 0;
    // What to do when no separator is found, in a few lines.
    virtual QString not_found_text() const = 0;

    // --- its set-up (one place of its own, made beside and put in place
    // only when complete)
    virtual QString set_up_place() const = 0;
    // What the set-up downloads, for the offer to set it up: "Demucs 4.1
    // and PyTorch from PyPI (about 3.2 GB, once)".
    virtual QString set_up_summary() const = 0;
    // The first line of a set-up: where it goes, what it downloads.
    virtual QString set_up_intro(const QString& place) const = 0;
    // Throws std::runtime_error with what failed, JobStopped on `stop`.
    virtual SeparatorSetUp set_up(const QString& place, const SetUpProgress& progress, std::stop_token stop) const = 0;

    // --- its output
    // A reading of one song of a run with `model` and `options`.
    virtual std::unique_ptr<SeparatorReading> reading(const QString& model, const SeparationOptions& options) const = 0;
    // What a line (escapes removed) is about: the run as a whole, a song
    // it begins, or one song only (which the line names by its input).
    enum class LineAbout { run, song_begins, one_song };
    virtual LineAbout line_about(const QString& line) const = 0;
};

// The separator stemdesk runs.
const Separator& separator();

}  // namespace stemdesk
