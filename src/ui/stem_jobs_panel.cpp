/*
 * Builds the controls for separating a song into stems and repairing them, and keeps them in step
 * with the session and the jobs. Edits of the model and subfolder go into the session at once; the
 * session's change signals write back only where the shown text differs, so the two directions do
 * not chase each other. The start and cancel buttons just call SongJobs, whose signals drive the
 * bar. Changes of source, stems, folder or running jobs end in update_controls(), which works out
 * the button states afresh.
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
#include <QVBoxLayout>

#include "core/file_names.h"
#include "jobs/song_jobs.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

// The extern declaration in the header gives this const list external linkage; a const at
// namespace scope would otherwise be local to this file. URLDemucsDialog also checks its default
// model against the list, so a name removed here makes it start with htdemucs instead.
const QStringList DEMUCS_MODELS = {QStringLiteral("htdemucs"), QStringLiteral("htdemucs_ft"),
    QStringLiteral("htdemucs_6s"), QStringLiteral("mdx"), QStringLiteral("mdx_q"), QStringLiteral("mdx_extra"),
    QStringLiteral("mdx_extra_q"), QStringLiteral("hdemucs_mmi")};

// The widgets take their first values from the session before any signal is connected, so building
// the panel writes nothing back. Session, jobs and prompter are held by reference and must outlive
// the panel.
StemJobsPanel::StemJobsPanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session), jobs_(jobs), prompter_(prompter)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* dem_group = new QGroupBox(QStringLiteral("Extract Stems"));
    auto* dem_layout = new QHBoxLayout(dem_group);
    auto* model_lbl = new QLabel(QStringLiteral("Model"));
    dem_layout->addWidget(model_lbl);
    model_cb_ = new QComboBox;
    model_cb_->setEditable(true);
    model_cb_->addItems(DEMUCS_MODELS);
    model_cb_->setMinimumWidth(160);
    // In an editable box this shows the session's model even when the list does not hold it.
    model_cb_->setCurrentText(session_.model());
    model_cb_->setToolTip(QStringLiteral("The Demucs model that separates the song (htdemucs_6s adds guitar and "
                                         "piano stems); you may type the name of another one"));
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
        QStringLiteral("Separate the current song into stems with Demucs (Ctrl+E)"));
    // The shortcut acts only while the button is enabled, so Ctrl+E does nothing during a job. A
    // later setText() would clear it.
    sep_btn_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    dem_layout->addWidget(sep_btn_);
    cancel_btn_ = make_button(QStringLiteral("Cancel"), 100, true, QStringLiteral("Stop the separation or the repair."));
    cancel_btn_->setAccessibleName(QStringLiteral("Cancel separation or repair"));
    cancel_btn_->hide();
    dem_layout->addWidget(cancel_btn_);
    dem_layout->addStretch();
    open_stems_folder_btn_ = make_button(QStringLiteral("Open Stems Folder"), 170, false,
        QStringLiteral("Show the folder of the current stems in your file manager"));
    dem_layout->addWidget(open_stems_folder_btn_);
    layout->addWidget(dem_group);

    auto* repair_group = new QGroupBox(QStringLiteral("Stem Repair"));
    auto* repair_layout = new QHBoxLayout(repair_group);
    fix_ducking_btn_ = make_button(QStringLiteral("Fix Kick Ducking"), 180, false,
        QStringLiteral("Repairs audio ducking caused by heavy kick drums.\n"
                       "Requires 'drums' and at least one other stem."));
    repair_layout->addWidget(fix_ducking_btn_);
    repair_layout->addStretch();
    layout->addWidget(repair_group);

    sep_prog_ = make_progress_bar(QStringLiteral("Waiting"),
                                  QStringLiteral("What the separation, the repair or the drum details are doing"),
                                  QStringLiteral("Stems progress"));
    layout->addWidget(sep_prog_);

    connect(sep_btn_, &QPushButton::clicked, this, &StemJobsPanel::start_separate);
    connect(fix_ducking_btn_, &QPushButton::clicked, this, &StemJobsPanel::start_ducking_fix);
    connect(cancel_btn_, &QPushButton::clicked, this, &StemJobsPanel::cancel);
    connect(open_stems_folder_btn_, &QPushButton::clicked, this, &StemJobsPanel::open_stems_folder);
    // This signal comes for typing as well as for picking, so the session follows each keystroke.
    connect(model_cb_, &QComboBox::currentTextChanged, &session_,
            [this](const QString& text) { session_.set_model(text.trimmed()); });
    // textEdited is sent for the user's edits but not for setText(), so the write-back below does
    // not return to the session.
    connect(output_subfolder_edit_, &QLineEdit::textEdited, &session_, &StemSession::set_output_subfolder);
    connect(&session_, &StemSession::output_subfolder_changed, this, [this] {
        // Setting an equal text would still throw the cursor to the end while the user types in
        // the middle.
        if (output_subfolder_edit_->text() != session_.output_subfolder())
            output_subfolder_edit_->setText(session_.output_subfolder());
    });
    connect(&session_, &StemSession::options_changed, this, [this] {
        // Compared trimmed because the session was given trimmed text: after typing "mdx " it
        // holds "mdx", and a plain comparison would take the space away under the user's hands.
        if (model_cb_->currentText().trimmed() != session_.model())
            model_cb_->setCurrentText(session_.model());
    });
    // A job still running keeps its bar, since its progress would otherwise jump back to zero.
    connect(&session_, &StemSession::source_changed, this, [this] {
        // A new song: the bar waits for its separation.
        if (!jobs_.separating() && !jobs_.repairing() && !jobs_.extracting_details()) {
            sep_prog_->setValue(0);
            sep_prog_->setFormat(QStringLiteral("Waiting"));
        }
        update_controls();
    });
    connect(&session_, &StemSession::stems_changed, this, &StemJobsPanel::update_controls);
    connect(&session_, &StemSession::stems_dir_changed, this, &StemJobsPanel::update_controls);
    connect(&jobs_, &SongJobs::running_changed, this, &StemJobsPanel::update_controls);
    connect(&jobs_, &SongJobs::stems_progress, this, &StemJobsPanel::on_stems_progress);
    update_controls();
}

// A negative percent changes the text and leaves the bar where it stands. QProgressBar fills in
// %p, %v and %m within the format, so a text may use them.
void StemJobsPanel::on_stems_progress(int percent, const QString& text)
{
    if (percent >= 0)
        sep_prog_->setValue(percent);
    sep_prog_->setFormat(text);
}

void StemJobsPanel::update_controls()
{
    // Drum details share the bar but do not count as busy here: they neither block the buttons nor
    // show Cancel.
    const bool busy = jobs_.separating() || jobs_.repairing();
    // One separation at a time, and none while a repair reads the stems.
    sep_btn_->setEnabled(session_.has_source() && !busy);
    const StemMap stems = session_.stems();
    const auto exists = [&](const char* key) { return names_existing_file(stems.value(QLatin1String(key))); };
    // Only these three stems count as partners of the drums: drums with bass enables the repair,
    // drums with nothing but guitar does not.
    fix_ducking_btn_->setEnabled(!busy && exists("drums") && (exists("vocals") || exists("bass") || exists("melody")));
    cancel_btn_->setVisible(busy);
    // The disk is asked only when an update runs, so the button can lag behind a folder deleted
    // meanwhile; open_stems_folder() therefore asks again.
    open_stems_folder_btn_->setEnabled(QFileInfo(session_.stems_dir()).isDir());
}

void StemJobsPanel::cancel()
{
    jobs_.cancel_stems();
}

// Needs no arguments, because the model and subfolder have been in the session since they were
// edited.
void StemJobsPanel::start_separate()
{
    jobs_.separate();
}

// Checks nothing itself; for clicks, the button's enabled state from update_controls() is the
// gate.
void StemJobsPanel::start_ducking_fix()
{
    jobs_.repair();
}

void StemJobsPanel::open_stems_folder()
{
    const QString folder = session_.stems_dir();
    if (!QFileInfo(folder).isDir()) {
        update_controls();  // it went away since
        return;
    }
    // window() makes the top-level window the parent of the message, not this panel inside it.
    if (!prompter_.prompts().show_folder(folder))
        prompter_.warn(window(), QStringLiteral("Cannot Open Folder"),
            QStringLiteral("The file manager could not be started for %1.").arg(QDir::toNativeSeparators(folder)));
}

}  // namespace stemdesk
