/*
 * Puts Demucs behind the Separator interface by handing each question to the code that knows the
 * answer: the model list, the lookup of the program, the set-up and the reading of output. The
 * separator object keeps no fields of its own. What changes during a run lives in the reading that
 * reading() makes, where progress lines move a bar and raw lines gather in a scan, from which the
 * failure text is built once the run has ended. A models folder, when given, replaces the models
 * offered as the source of names and bag sizes.
 */
#include "separator/demucs_separator.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "separator/demucs_failure.h"
#include "separator/demucs_models.h"
#include "separator/demucs_progress.h"
#include "separator/demucs_setup.h"

namespace stemdesk {

namespace {

// Both texts begin with a space because they are put straight behind a description.
const QString DOWNLOADED = QStringLiteral(" Downloaded.");
const QString DOWNLOADED_FIRST = QStringLiteral(" Downloaded by its first separation.");

// How many models the run's model is known to hold before Demucs says so.
int known_bag_size(const QString& model, const SeparationOptions& options)
{
    // A folder that lacks the model answers 0, which is raised to 1 so that at least one bar is
    // expected.
    if (!options.models_dir.isEmpty())
        return std::max(1, bag_size_in_folder(options.models_dir, model));
    const DemucsModel* known = find_demucs_model(model);
    // For any other name 1 is only a start: DemucsProgress::feed() corrects the count when Demucs
    // announces its bag.
    return known ? known->bag_size : 1;
}

// One song's part of a Demucs run: its bars and what names its failure.
class DemucsReading : public SeparatorReading {
public:
    // `model` has been moved from when `bar_` is built, so the bar takes its name from `model_`.
    // Members are initialized in the order they are declared, so `model_` must stay declared
    // before `bar_`.
    DemucsReading(QString model, const SeparationOptions& options)
        : model_(std::move(model)), models_dir_(options.models_dir),
          bar_(model_, known_bag_size(model_, options), options.shifts)
    {
    }

    // The copy takes the bar and the scan as they stand, and from then on the two readings count
    // separately.
    std::unique_ptr<SeparatorReading> copy() const override { return std::make_unique<DemucsReading>(*this); }

    // Moves the bar only. A line can show up in the failure text only if it is also given to
    // scan().
    Report progress(const QString& line) override
    {
        const DemucsProgress::Report now = bar_.feed(line);
        return {now.percent, now.text};
    }

    void scan(const QString& raw_line) override { scan_.add(raw_line); }

    QString tail() const override { return scan_.tail(); }

    QString failure_text(const SeparatorEnd& end) const override
    {
        DemucsRunFacts facts;
        // Assigns just the base part of the facts, how the run ended; the fields Demucs adds are
        // filled in below.
        static_cast<SeparatorEnd&>(facts) = end;
        facts.model = model_;
        facts.models_dir = models_dir_;
        return demucs_failure_text(facts, scan_);
    }

private:
    QString model_;
    QString models_dir_;
    DemucsProgress bar_;
    DemucsOutputScan scan_;
};

}  // namespace

QString DemucsSeparator::name() const
{
    return QStringLiteral("Demucs");
}

QString DemucsSeparator::default_model() const
{
    return DEFAULT_MODEL;
}

// Whether weights are downloaded is looked up again on each call, so a list made after a first
// separation can read differently.
QList<SeparatorModelChoice> DemucsSeparator::models(const QString& models_dir) const
{
    QList<SeparatorModelChoice> out;
    if (models_dir.isEmpty()) {
        for (const DemucsModel& model : demucs_models())
            out.append({model.name, model.description + (model_downloaded(model.name) ? DOWNLOADED : DOWNLOADED_FIRST)});
    } else {
        for (const QString& name : models_in_folder(models_dir))
            out.append({name, QStringLiteral("A model of %1").arg(QDir::toNativeSeparators(models_dir))});
    }
    return out;
}

// The first case that fits wins: a models folder, a model offered, a hub name, any other name,
// then no name at all. A folder comes first because even a name like htdemucs must then be found
// in it.
QString DemucsSeparator::model_info(const QString& model, const QString& models_dir) const
{
    if (!models_dir.isEmpty()) {
        const QStringList models = models_in_folder(models_dir);
        QString info = QStringLiteral("Models folder %1 (%2 %3)")
                           .arg(QDir::toNativeSeparators(models_dir))
                           .arg(models.size())
                           .arg(models.size() == 1 ? QStringLiteral("model") : QStringLiteral("models"));
        if (!models.contains(model))
            info += QStringLiteral(": it has no model '%1'").arg(model.left(60));
        return info;
    }
    if (const DemucsModel* known = find_demucs_model(model))
        return known->description + (model_downloaded(model) ? DOWNLOADED : DOWNLOADED_FIRST);
    if (is_hf_model(model))
        return QStringLiteral("From the Hugging Face hub (%1), downloaded by its first separation.").arg(hf_repo_of(model));
    if (!model.isEmpty())
        return QStringLiteral("A model of your own: Demucs must know it, or choose its models folder.");
    return QString();
}

QString DemucsSeparator::models_folder_kinds() const
{
    return QStringLiteral(".th files (one model each) or .yaml files (bags of models), as Demucs's --repo takes it");
}

// True only for the built-in list; a hub name or one's own model gives false even where Demucs
// could load it.
bool DemucsSeparator::offers(const QString& model) const
{
    return find_demucs_model(model) != nullptr;
}

QStringList DemucsSeparator::expected_stems(const QString& model, const QString& two_stems) const
{
    // The namespace is needed: the bare name would find this method first, which would then call
    // itself without end.
    return stemdesk::expected_stems(model, two_stems);
}

QString DemucsSeparator::stems_folder_name(const QString& model) const
{
    return model_folder_name(model);
}

// Builds the whole command: the prefix the lookup found, the model, the output folder, the options
// and last the songs. An empty launch means that no Demucs was found, so a caller must check for
// it before starting anything.
SeparatorLaunch DemucsSeparator::launch(const QString& model, const QString& out_root, const QStringList& inputs,
                                        const SeparationOptions& options) const
{
    const SeparatorCommand found = find_separator(DEMUCS_PYTHON);
    if (found.empty())
        return {};
    // Absolute paths, so that none can be read as an option.
    QStringList args = found.prefix + QStringList{QStringLiteral("-n"), model, QStringLiteral("-o"),
                                                  QDir(out_root).absolutePath()} +
                       demucs_option_arguments(options);
    for (const QString& input : inputs)
        args.append(QFileInfo(input).absoluteFilePath());
    // The bar should move as Demucs works, and no folder where stemdesk
    // was started may stand in for a Python module.
    return {found.program, args, demucs_child_environment(), found.python};
}

// Checks only the options, so the model has no name here. An empty text means that neither check
// found a problem; with two problems, the one about ffmpeg is told first.
QString DemucsSeparator::needs_problem(const QString&, const SeparationOptions& options) const
{
    // Demucs writes FLAC through ffmpeg, which it looks for on PATH only
    // once the whole song is separated.
    if (options.format == StemFormat::flac && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return QStringLiteral("Demucs needs ffmpeg to write FLAC, and there is none on PATH.\nInstall ffmpeg (the "
                              "Debian package ffmpeg), or choose WAV or MP3.");
    if (!options.models_dir.isEmpty() && !QFileInfo(options.models_dir).isDir())
        return QStringLiteral("The models folder %1 does not exist or is not a folder.\nChoose the folder that holds "
                              "your models, or Demucs's own models.")
            .arg(QDir::toNativeSeparators(options.models_dir));
    return QString();
}

QString DemucsSeparator::not_found_text() const
{
    return QStringLiteral(
               "stemdesk runs Demucs; it looks in its own environment (%1),\n"
               "for a 'demucs' command on your PATH or in ~/.local/bin (uv tool install demucs, pipx install\n"
               "demucs), and for a python3 on your PATH that can load the demucs module.\n"
               "Set it up with one command (Demucs and PyTorch from PyPI, about 3.2 GB to download):\n"
               "\n"
               "  stemdesk-cli setup-demucs\n")
        .arg(QDir::toNativeSeparators(own_demucs_env()));
}

QString DemucsSeparator::set_up_place() const
{
    return own_demucs_env();
}

// The size is written out here and in not_found_text(), apart from the constant in
// demucs_setup.cpp that the intro uses; a change must reach all three.
QString DemucsSeparator::set_up_summary() const
{
    return QStringLiteral("Demucs 4.1 and PyTorch from PyPI (about 3.2 GB, once)");
}

QString DemucsSeparator::set_up_intro(const QString& place) const
{
    return demucs_setup_intro(place);
}

// Sets only the place and leaves the rest of the configuration at its defaults. The place returned
// is the absolute path of the link, which can differ in form from the one passed in. A failure or
// a stop leaves as an exception.
SeparatorSetUp DemucsSeparator::set_up(const QString& place, const SetUpProgress& progress, std::stop_token stop) const
{
    DemucsSetupConfig cfg;
    cfg.env_link = place;
    const DemucsSetupResult made = set_up_demucs(cfg, progress, std::move(stop));
    SeparatorSetUp out;
    out.place = made.env_link;
    out.version = made.demucs_version;
    out.notes = {QStringLiteral("The first separation with a model downloads its weights (htdemucs: about 80 MB).")};
    out.warnings = made.warnings;
    return out;
}

std::unique_ptr<SeparatorReading> DemucsSeparator::reading(const QString& model, const SeparationOptions& options) const
{
    return std::make_unique<DemucsReading>(model, options);
}

Separator::LineAbout DemucsSeparator::line_about(const QString& line) const
{
    // Tested before the text below, because a song's name may hold that text: "Separating track a
    // does not exist.mp3" still begins a song.
    if (line.startsWith(QLatin1String("Separating track ")))
        return LineAbout::song_begins;
    // "File … does not exist": a song Demucs passes over.
    if (line.contains(QLatin1String(" does not exist.")))
        return LineAbout::one_song;
    return LineAbout::run;
}

}  // namespace stemdesk
