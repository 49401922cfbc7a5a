/*
 * Builds the panel's widgets and keeps them in step with the session and the jobs. Edits go
 * straight into the session, whose change signals come back to refresh the widgets, so a change
 * made elsewhere shows here by the same path. Buttons that start or stop work only call into the
 * jobs object, and its signals move the bar and switch the controls. What may be clicked is
 * decided in update_controls(), which reads the current state afresh instead of keeping flags of
 * its own. The one piece of state kept here is the folder whose models the box lists, which tells
 * when the list must be refilled.
 */
#include "ui/stem_jobs_panel.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/file_names.h"
#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "separator/separator.h"
#include "session/stem_rules.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/separation_options_row.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

StemJobsPanel::StemJobsPanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session), jobs_(jobs), prompter_(prompter)
{
    // Widgets made without a parent get one when their layout is attached to this panel or to a
    // group box, so Qt deletes them with the panel.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* dem_group = new QGroupBox(QStringLiteral("Extract Stems"));
    auto* dem_rows = new QVBoxLayout(dem_group);
    auto* dem_layout = new QHBoxLayout;
    dem_rows->addLayout(dem_layout);
    auto* model_lbl = new QLabel(QStringLiteral("Model"));
    dem_layout->addWidget(model_lbl);
    model_cb_ = new QComboBox;
    // Being editable is also what lets setCurrentText() show a model that isn't in the list; a box
    // that can't be edited ignores such a text.
    model_cb_->setEditable(true);
    model_cb_->setMinimumWidth(160);
    model_cb_->setToolTip(QStringLiteral(
        "The %1 model that separates the song; each one's tip says what it is.\n"
        "You may type another: a model of the hub as hf://namespace/name, or choose a folder of your own models.")
                              .arg(separator().name()));
    model_lbl->setBuddy(model_cb_);
    dem_layout->addWidget(model_cb_);

    auto* subfolder_lbl = new QLabel(QStringLiteral("Output subfolder"));
    dem_layout->addWidget(subfolder_lbl);
    output_subfolder_edit_ = new QLineEdit;
    output_subfolder_edit_->setPlaceholderText(QStringLiteral("e.g. MySong_Stems"));
    output_subfolder_edit_->setFixedWidth(240);
    output_subfolder_edit_->setToolTip(QStringLiteral("The folder in ~/recordings that the stems go into"));
    output_subfolder_edit_->setText(session_.output_subfolder());
    keep_placeholder_whole(output_subfolder_edit_);
    subfolder_lbl->setBuddy(output_subfolder_edit_);
    dem_layout->addWidget(output_subfolder_edit_);
    sep_btn_ = make_button(QStringLiteral("Extract Stems"), 160, false,
        QStringLiteral("Separate the current song into stems with %1 (Ctrl+E)").arg(separator().name()));
    sep_btn_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    dem_layout->addWidget(sep_btn_);
    setup_btn_ = make_button(QStringLiteral("Set Up %1\u2026").arg(separator().name()), 140, true,
        QStringLiteral("%1, which separates the songs, is not set up on this computer: download %2 into stemdesk's "
                       "own folder")
            .arg(separator().name(), separator().set_up_summary()));
    dem_layout->addWidget(setup_btn_);
    cancel_btn_ = make_button(QStringLiteral("Cancel"), 100, true,
                              QStringLiteral("Stop the separation, the repair or the set-up of %1.").arg(separator().name()));
    cancel_btn_->setAccessibleName(QStringLiteral("Cancel separation or repair"));
    cancel_btn_->hide();
    dem_layout->addWidget(cancel_btn_);
    dem_layout->addStretch();
    open_stems_folder_btn_ = make_button(QStringLiteral("Open Stems Folder"), 170, false,
        QStringLiteral("Show the folder of the current stems in your file manager"));
    dem_layout->addWidget(open_stems_folder_btn_);
    // Under the model: what it is, and where the models come from.
    auto* model_row = new QHBoxLayout;
    model_info_lbl_ = new QLabel;
    model_info_lbl_->setObjectName(QStringLiteral("model_info_lbl"));
    model_info_lbl_->setAccessibleName(QStringLiteral("About the model"));
    // QLabel guesses the format by default, so a description that looks like markup would be
    // rendered instead of shown as written.
    model_info_lbl_->setTextFormat(Qt::PlainText);
    model_row->addWidget(model_info_lbl_, 1);
    models_folder_btn_ = make_button(QStringLiteral("Models Folder\u2026"), 0, true,
        QStringLiteral("Separate with models of your own: a folder of %1 models (%2)")
            .arg(separator().name(), separator().models_folder_kinds()));
    model_row->addWidget(models_folder_btn_);
    demucs_models_btn_ = make_button(QStringLiteral("%1's Models").arg(separator().name()), 0, true,
        QStringLiteral("Separate with %1's own models again").arg(separator().name()));
    model_row->addWidget(demucs_models_btn_);
    dem_rows->addLayout(model_row);
    dem_rows->addWidget(new SeparationOptionsRow(session_));
    layout->addWidget(dem_group);

    auto* repair_group = new QGroupBox(QStringLiteral("Stem Repair"));
    auto* repair_layout = new QHBoxLayout(repair_group);
    fix_ducking_btn_ = make_button(QStringLiteral("Fix Kick Ducking"), 180, false,
        QStringLiteral("Repairs audio ducking caused by heavy kick drums.\n"
                       "Requires 'drums' and at least one other stem (or the rest of the song: drums / no drums)."));
    repair_layout->addWidget(fix_ducking_btn_);
    repair_layout->addStretch();
    layout->addWidget(repair_group);

    sep_prog_ = make_progress_bar(QStringLiteral("Idle"),
                                  QStringLiteral("What the separation, the repair or the drum details are doing"),
                                  QStringLiteral("Stems progress"));
    layout->addWidget(sep_prog_);

    connect(sep_btn_, &QPushButton::clicked, this, &StemJobsPanel::start_separate);
    connect(fix_ducking_btn_, &QPushButton::clicked, this, &StemJobsPanel::start_ducking_fix);
    connect(cancel_btn_, &QPushButton::clicked, this, &StemJobsPanel::cancel);
    connect(open_stems_folder_btn_, &QPushButton::clicked, this, &StemJobsPanel::open_stems_folder);
    connect(setup_btn_, &QPushButton::clicked, this, &StemJobsPanel::set_up_demucs);
    connect(models_folder_btn_, &QPushButton::clicked, this, &StemJobsPanel::choose_models_folder);
    connect(demucs_models_btn_, &QPushButton::clicked, this, &StemJobsPanel::use_demucs_models);
    // The jobs object reports a missing separator by signal, so the offer to set it up appears
    // whichever caller started the work.
    connect(&jobs_, &SongJobs::separator_missing, this, &StemJobsPanel::offer_set_up);
    connect(&jobs_, &SongJobs::separator_found, this, [this] {
        show_models();  // what is downloaded may have changed too
        update_controls();
    });
    // The box is filled and shows the session's model before its text is tied to the session
    // below.
    show_models();
    // The session holds the trimmed text. With "abc " in the box it gets "abc", and the comparison
    // in the options_changed handler trims too, so the box is not rewritten and the cursor does
    // not jump while someone types.
    connect(model_cb_, &QComboBox::currentTextChanged, &session_,
            [this](const QString& text) { session_.set_model(text.trimmed()); });
    // textEdited fires for typing only, not for setText(), so the handler below can write the
    // session's value into the field without sending it back.
    connect(output_subfolder_edit_, &QLineEdit::textEdited, &session_, &StemSession::set_output_subfolder);
    connect(&session_, &StemSession::output_subfolder_changed, this, [this] {
        // Setting the text moves the cursor to the end, so it is left alone when it already
        // matches, as it does after the user's own edit.
        if (output_subfolder_edit_->text() != session_.output_subfolder())
            output_subfolder_edit_->setText(session_.output_subfolder());
    });
    connect(&session_, &StemSession::options_changed, this, [this] {
        // Refilling drops the list and asks the separator for the models again, so it is done only
        // when the folder differs from the one listed, not for each change of an option.
        if (shown_models_dir_ != session_.separation_options().models_dir)
            show_models();
        if (model_cb_->currentText().trimmed() != session_.model())
            model_cb_->setCurrentText(session_.model());
        // Needed even when neither test above held: a model typed in the box already matches the
        // session, but the line under the box still describes the previous one.
        show_model_info();
        update_controls();
    });
    connect(&session_, &StemSession::source_changed, this, [this] {
        // A new song: nothing has run for it yet.
        if (!jobs_.separating() && !jobs_.repairing() && !jobs_.extracting_details()) {
            sep_prog_->setValue(0);
            sep_prog_->setFormat(QStringLiteral("Idle"));
        }
        update_controls();
    });
    connect(&session_, &StemSession::stems_changed, this, &StemJobsPanel::update_controls);
    connect(&session_, &StemSession::stems_dir_changed, this, &StemJobsPanel::update_controls);
    connect(&jobs_, &SongJobs::running_changed, this, &StemJobsPanel::update_controls);
    connect(&jobs_, &SongJobs::stems_progress, this, &StemJobsPanel::on_stems_progress);
    // The connections react to later changes only, so the first state of the buttons is set here.
    update_controls();
}

// A negative percent means that only the text is new: after 40, a report of -1 leaves the bar at
// 40 and changes its words.
void StemJobsPanel::on_stems_progress(int percent, const QString& text)
{
    if (percent >= 0)
        sep_prog_->setValue(percent);
    sep_prog_->setFormat(text);
}

// Refills the box from the session's models folder and puts the session's model back as its text.
// An empty folder stands for the separator's own models.
void StemJobsPanel::show_models()
{
    const QString folder = session_.separation_options().models_dir;
    shown_models_dir_ = folder;
    // Clearing the box and adding the first item both change its current text. Unblocked, that
    // would reach set_model() and replace the session's model before it is read back below. It
    // also means nothing else reacts to the refill, hence the direct call to show_model_info().
    const QSignalBlocker quiet(model_cb_);
    model_cb_->clear();
    for (const SeparatorModelChoice& model : separator().models(folder)) {
        model_cb_->addItem(model.name);
        model_cb_->setItemData(model_cb_->count() - 1, model.description, Qt::ToolTipRole);
    }
    model_cb_->setCurrentText(session_.model());
    show_model_info();
}

void StemJobsPanel::show_model_info()
{
    const QString info =
        separator().model_info(session_.model().trimmed(), session_.separation_options().models_dir);
    model_info_lbl_->setText(info);
}

// Checks the folder before touching the session, so a cancelled dialog or a folder without models
// leaves the current choice as it was.
void StemJobsPanel::choose_models_folder()
{
    const QString current = session_.separation_options().models_dir;
    const QString folder = prompter_.existing_dir(window(), FileDialogKind::models_folder,
                                                  QStringLiteral("Folder of %1 Models").arg(separator().name()),
                                                  current);
    if (folder.isEmpty())
        return;
    QStringList models;
    for (const SeparatorModelChoice& model : separator().models(folder))
        models.append(model.name);
    if (models.isEmpty()) {
        prompter_.warn(window(), QStringLiteral("No Models"),
                       QStringLiteral("%1 holds no %2 model: a models folder has %3.")
                           .arg(QDir::toNativeSeparators(folder), separator().name(), separator().models_folder_kinds()));
        return;
    }
    // Changes a copy of the current options, so the others keep their values.
    SeparationOptions options = session_.separation_options();
    options.models_dir = QFileInfo(folder).absoluteFilePath();
    session_.set_separation_options(options);
    // Keeps the model if the folder has one of that name, otherwise takes the first. With "a" and
    // "b" in the folder, "b" stays and "c" becomes "a"; a typed hub model is replaced too, as it
    // is not among the names.
    if (!models.contains(session_.model()))
        session_.set_model(models.first());
}

// Goes back to the separator's own models by emptying the folder. The model stays if the separator
// offers it; otherwise, as with one found only in the old folder, the default takes its place.
void StemJobsPanel::use_demucs_models()
{
    SeparationOptions options = session_.separation_options();
    options.models_dir.clear();
    session_.set_separation_options(options);
    if (!separator().offers(session_.model()))
        session_.set_model(separator().default_model());
}

void StemJobsPanel::offer_set_up()
{
    const int answer = prompter_.prompts().ask(
        window(), QStringLiteral("%1 Missing").arg(separator().name()),
        QStringLiteral("stemdesk separates songs with %1, which is not set up on this computer yet.\n\n"
                       "Set Up %1\u2026 downloads %2 into %3.")
            .arg(separator().name(), separator().set_up_summary(),
                 QDir::toNativeSeparators(separator().set_up_place())),
        {QStringLiteral("Set Up Demucs\u2026"), QStringLiteral("Not Now")});
    // The answer is the position of the chosen button in the list above, so the order of the two
    // labels matters.
    if (answer == 0)
        set_up_demucs();
}

void StemJobsPanel::set_up_demucs()
{
    jobs_.set_up_separator();
}

// Works out the state of all the buttons from the session and the jobs. It may run at any time and
// any number of times, and must be called after anything it reads has changed.
void StemJobsPanel::update_controls()
{
    const bool busy = jobs_.separating() || jobs_.repairing() || jobs_.setting_up();
    // One separation at a time, and none while a repair reads the stems.
    sep_btn_->setEnabled(session_.has_source() && !busy);
    setup_btn_->setVisible(!HAS_DEMUCS && !jobs_.setting_up());
    models_folder_btn_->setEnabled(!jobs_.separating());
    demucs_models_btn_->setVisible(!session_.separation_options().models_dir.isEmpty());
    const StemMap stems = session_.stems();
    // Looks at the file behind a stem, not just at its entry in the map.
    const auto exists = [&](const char* key) { return names_existing_file(stems.value(QLatin1String(key))); };
    // Drums plus one other part are needed: drums and bass will do, drums alone or vocals and bass
    // will not.
    fix_ducking_btn_->setEnabled(!busy && exists("drums") &&
                                 (exists("vocals") || exists("bass") || exists("melody") || exists("no_drums")));
    // Two stems without the drums: say why there is nothing to repair.
    set_tip_reason(fix_ducking_btn_, no_drums_stem_text(stems));
    cancel_btn_->setVisible(busy);
    open_stems_folder_btn_->setEnabled(QFileInfo(session_.stems_dir()).isDir());
}

// One button serves separation, repair and set-up. It is not hidden here but in update_controls(),
// once the jobs report that the work has ended.
void StemJobsPanel::cancel()
{
    jobs_.cancel_stems();
}

// Passes nothing along, because the model, the subfolder and the options are written to the
// session as they are edited.
void StemJobsPanel::start_separate()
{
    jobs_.separate();
}

void StemJobsPanel::start_ducking_fix()
{
    jobs_.repair();
}

// Checks the folder again, since the button's state dates from the last update_controls() and a
// folder deleted on disk sends the panel no signal.
void StemJobsPanel::open_stems_folder()
{
    const QString folder = session_.stems_dir();
    if (!QFileInfo(folder).isDir()) {
        update_controls();  // it went away since
        return;
    }
    if (!prompter_.prompts().show_folder(folder))
        prompter_.warn(window(), QStringLiteral("Cannot Open Folder"),
            QStringLiteral("The file manager could not be started for %1.").arg(QDir::toNativeSeparators(folder)));
}

}  // namespace stemdesk
