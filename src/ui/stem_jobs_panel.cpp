#include "ui/stem_jobs_panel.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "jobs/demucs_worker.h"
#include "jobs/job_tracker.h"
#include "jobs/ducking_fix_worker.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

const QStringList DEMUCS_MODELS = {QStringLiteral("htdemucs"), QStringLiteral("htdemucs_ft"),
    QStringLiteral("htdemucs_6s"), QStringLiteral("mdx"), QStringLiteral("mdx_q"), QStringLiteral("mdx_extra"),
    QStringLiteral("mdx_extra_q"), QStringLiteral("hdemucs_mmi")};

namespace {

constexpr qsizetype BAR_TEXT_MAX_CHARS = 90;

}  // namespace

StemJobsPanel::StemJobsPanel(
    StemSession& session, JobTracker& jobs, Prompter& prompter, const QString& default_model, QWidget* parent)
    : QWidget(parent), session_(session), jobs_(jobs), prompter_(prompter)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* dem_group = new QGroupBox(QStringLiteral("Extract Stems"));
    auto* dem_layout = new QHBoxLayout(dem_group);
    dem_layout->addWidget(new QLabel(QStringLiteral("Model")));
    ui_.model_cb = new QComboBox;
    ui_.model_cb->setEditable(true);
    ui_.model_cb->addItems(DEMUCS_MODELS);
    ui_.model_cb->setMinimumWidth(160);
    ui_.model_cb->setCurrentText(DEMUCS_MODELS.contains(default_model) ? default_model : QStringLiteral("htdemucs"));
    ui_.model_cb->setToolTip(QStringLiteral("The Demucs model that separates the song (htdemucs_6s adds guitar and "
                                            "piano stems); you may type the name of another one"));
    dem_layout->addWidget(ui_.model_cb);
    dem_layout->addWidget(new QLabel(QStringLiteral("Output subfolder")));
    ui_.output_subfolder_edit = new QLineEdit;
    ui_.output_subfolder_edit->setPlaceholderText(QStringLiteral("e.g. MySong_Stems"));
    ui_.output_subfolder_edit->setFixedWidth(240);
    ui_.output_subfolder_edit->setToolTip(QStringLiteral("The folder in ~/recordings that the stems go into"));
    keep_placeholder_whole(ui_.output_subfolder_edit);
    dem_layout->addWidget(ui_.output_subfolder_edit);
    ui_.sep_btn = make_button(QStringLiteral("Extract Stems"), 160, false,
        QStringLiteral("Separate the current song into stems with Demucs (Ctrl+E)"));
    ui_.sep_btn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    dem_layout->addWidget(ui_.sep_btn);
    ui_.cancel_btn = make_button(QStringLiteral("Cancel"), 100, true, QStringLiteral("Stop the separation or the repair."));
    ui_.cancel_btn->hide();
    dem_layout->addWidget(ui_.cancel_btn);
    dem_layout->addStretch();
    ui_.open_stems_folder_btn = make_button(QStringLiteral("Open Stems Folder"), 170, false,
        QStringLiteral("Show the folder of the current stems in your file manager"));
    dem_layout->addWidget(ui_.open_stems_folder_btn);
    layout->addWidget(dem_group);

    auto* repair_group = new QGroupBox(QStringLiteral("Stem Repair"));
    auto* repair_layout = new QHBoxLayout(repair_group);
    ui_.fix_ducking_btn = make_button(QStringLiteral("Fix Kick Ducking"), 180, false,
        QStringLiteral("Repairs audio ducking caused by heavy kick drums.\n"
                       "Requires 'drums' and at least one other stem."));
    repair_layout->addWidget(ui_.fix_ducking_btn);
    repair_layout->addStretch();
    layout->addWidget(repair_group);

    ui_.sep_prog = new QProgressBar;
    ui_.sep_prog->setRange(0, 100);
    ui_.sep_prog->setFormat(QStringLiteral("Waiting"));
    ui_.sep_prog->setMinimumHeight(26);
    ui_.sep_prog->setToolTip(QStringLiteral("What the separation, the repair or the drum details are doing"));
    layout->addWidget(ui_.sep_prog);

    connect(ui_.sep_btn, &QPushButton::clicked, this, &StemJobsPanel::start_separate);
    connect(ui_.fix_ducking_btn, &QPushButton::clicked, this, &StemJobsPanel::start_ducking_fix);
    connect(ui_.cancel_btn, &QPushButton::clicked, this, &StemJobsPanel::cancel);
    connect(ui_.open_stems_folder_btn, &QPushButton::clicked, this, &StemJobsPanel::open_stems_folder);
    connect(&session_, &StemSession::stems_dir_changed, this, &StemJobsPanel::update_controls);
    connect(&session_, &StemSession::source_changed, this, &StemJobsPanel::on_source_changed);
    connect(&session_, &StemSession::stems_changed, this, &StemJobsPanel::update_controls);

    set_default_output_subfolder(QStringLiteral("Session"));
}

void StemJobsPanel::set_default_output_subfolder(const QString& name)
{
    ui_.output_subfolder_edit->setText(subfolder_name_from(name));
}

void StemJobsPanel::suggest_subfolder_from_path(const QString& path)
{
    set_default_output_subfolder(base_name_without_ext(path));
}

void StemJobsPanel::propose_song_subfolder(const QString& song_name)
{
    ui_.output_subfolder_edit->setText(unused_folder_name(session_.recordings_dir(), subfolder_name_from(song_name)));
}

void StemJobsPanel::reset_progress()
{
    ui_.sep_prog->setValue(0);
    ui_.sep_prog->setFormat(QStringLiteral("Waiting"));
}

void StemJobsPanel::show_progress_text(const QString& text)
{
    ui_.sep_prog->setFormat(text);
}

void StemJobsPanel::cancel()
{
    if (!separating() && !repairing())
        return;
    cancelled_ = true;
    dm_stop_.request_stop();
    duck_stop_.request_stop();
}

void StemJobsPanel::on_source_changed()
{
    // The stems of a song that is no longer the source are not wanted.
    if (separating()) {
        cancelled_ = true;
        dm_stop_.request_stop();
    }
    if (!session_.source_name().isEmpty())
        propose_song_subfolder(session_.source_name());
    update_controls();
}

void StemJobsPanel::update_controls()
{
    // One separation at a time, and none while a repair reads the stems.
    ui_.sep_btn->setEnabled(session_.has_source() && !separating() && !repairing());
    const StemMap& stems = session_.stems();
    const auto exists = [&](const char* key) { return names_existing_file(stems.value(QLatin1String(key))); };
    ui_.fix_ducking_btn->setEnabled(!repairing() && !separating() && exists("drums")
                                    && (exists("vocals") || exists("bass") || exists("melody")));
    ui_.cancel_btn->setVisible(separating() || repairing());
    ui_.open_stems_folder_btn->setEnabled(QFileInfo(session_.stems_dir()).isDir());
}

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

void StemJobsPanel::start_separate()
{
    if (!HAS_DEMUCS) {
        prompter_.critical(window(), QStringLiteral("Demucs Missing"), QStringLiteral("Install demucs + PyTorch"));
        return;
    }
    const QString source = session_.source_path();
    if (!names_existing_file(source)) {
        prompter_.inform(window(), QStringLiteral("No Audio"), QStringLiteral("Fetch or load first."));
        return;
    }
    const QString song = session_.source_name().isEmpty() ? base_name_without_ext(source) : session_.source_name();

    QString subfolder = ui_.output_subfolder_edit->text().trimmed();
    if (subfolder.isEmpty()) {
        propose_song_subfolder(song);
        subfolder = ui_.output_subfolder_edit->text().trimmed();
    }
    if (subfolder.isEmpty())
        subfolder = QStringLiteral("Session");
    // The separator writes where these two point: both must stay plain names.
    if (const QString problem = output_subfolder_problem(subfolder); !problem.isEmpty()) {
        prompter_.warn(window(), QStringLiteral("Invalid Output Subfolder"),
            QStringLiteral("'%1' cannot be used. %2").arg(subfolder, problem));
        return;
    }
    QString model = ui_.model_cb->currentText().trimmed();
    if (model.isEmpty())
        model = QStringLiteral("htdemucs");
    if (!is_plain_model_name(model)) {
        prompter_.warn(window(), QStringLiteral("Invalid Model"),
            QStringLiteral("'%1' is not a model name. A model name is made of letters, digits, _, - and ., "
                           "and does not start with - or .")
                .arg(model));
        return;
    }
    // The text is a plain path; what lies on disk under it must not lead
    // outside the recordings folder either.
    if (const QString problem = folder_below_problem(session_.recordings_dir(), subfolder + QLatin1Char('/') + model);
        !problem.isEmpty()) {
        prompter_.warn(window(), QStringLiteral("Invalid Output Subfolder"),
            QStringLiteral("'%1' cannot be used. %2").arg(subfolder, problem));
        return;
    }
    const QString out_root = QDir(session_.recordings_dir()).filePath(subfolder);
    if (!QDir().mkpath(out_root)) {
        prompter_.critical(window(), QStringLiteral("Demucs Error"),
            QStringLiteral("Cannot create the output folder %1.").arg(out_root));
        return;
    }

    session_.clear_stems();
    Q_EMIT separation_started();

    DemucsConfig cfg;
    cfg.input_path = source;
    cfg.model = model;
    cfg.out_dir = out_root;
    cfg.source_nonce = session_.source_nonce();
    // The stems' folder is named after the song, not after the working copy.
    if (!session_.source_name().isEmpty())
        cfg.track_name = subfolder_name_from(session_.source_name());

    ui_.sep_prog->setValue(1);
    ui_.sep_prog->setFormat(QStringLiteral("Extracting to ~/recordings/%1\u2026").arg(subfolder));
    cancelled_ = false;
    dm_stop_ = jobs_.start(this, dm_thread_, dm_worker_, std::move(cfg), &StemJobsPanel::on_dm_progress,
        &StemJobsPanel::on_dm_finished, &StemJobsPanel::on_dm_error);
    update_controls();
}

void StemJobsPanel::on_dm_progress(int pct, const QString& text)
{
    ui_.sep_prog->setValue(pct);
    ui_.sep_prog->setFormat(clean_progress_text(text).left(BAR_TEXT_MAX_CHARS));
}

void StemJobsPanel::on_dm_finished(const StemMap& stems, int source_nonce)
{
    // The worker's thread field clears when the thread has finished, a little
    // later: until then the job still counts as running.
    dm_thread_.clear();
    if (ended_cancelled())
        return;
    if (!session_.accept_separation(stems, source_nonce)) {
        update_controls();
        return; // separated from an earlier source
    }
    const QString dir = session_.stems_dir();
    ui_.sep_prog->setValue(100);
    ui_.sep_prog->setFormat(
        QStringLiteral("Extraction complete \u2192 %1").arg(dir.isEmpty() ? session_.recordings_dir() : dir));
    Q_EMIT separated(stems);
    update_controls();
}

void StemJobsPanel::on_dm_error(const QString& message, int source_nonce)
{
    dm_thread_.clear();
    if (ended_cancelled())
        return;
    if (source_nonce != session_.source_nonce()) {
        update_controls();
        return;
    }
    ui_.sep_prog->setFormat(QStringLiteral("Failed"));
    prompter_.critical(window(), QStringLiteral("Demucs Error"), message);
    update_controls();
}

bool StemJobsPanel::ended_cancelled()
{
    if (!cancelled_)
        return false;
    ui_.sep_prog->setFormat(QStringLiteral("Cancelled"));
    update_controls();
    return true;
}

void StemJobsPanel::start_ducking_fix()
{
    if (session_.stems().isEmpty() || session_.stems_dir().isEmpty()) {
        prompter_.warn(window(), QStringLiteral("No Stems"), QStringLiteral("Extract first."));
        return;
    }
    ui_.sep_prog->setFormat(QStringLiteral("Starting ducking repair\u2026"));

    DuckingFixConfig cfg;
    // The originals, not the repaired files the map now shows: repairing
    // again gives the same files instead of boosting them twice.
    cfg.stem_paths = session_.repair_inputs();
    cfg.out_dir = session_.stems_dir();
    cfg.sr = 48000;
    cancelled_ = false;
    repair_notices_.clear();
    duck_stop_ = jobs_.start(this, duck_thread_, duck_worker_, std::move(cfg), &StemJobsPanel::on_ducking_fix_progress,
        &StemJobsPanel::on_ducking_fix_finished, &StemJobsPanel::on_ducking_fix_error,
        std::function<void(DuckingFixWorker*)>([this](DuckingFixWorker* worker) {
            connect(worker, &DuckingFixWorker::notice, this,
                [this](const QString& text) { repair_notices_.append(text); });
        }));
    update_controls();
}

void StemJobsPanel::on_ducking_fix_progress(int pct, const QString& text)
{
    ui_.sep_prog->setValue(pct);
    ui_.sep_prog->setFormat(text);
}

void StemJobsPanel::on_ducking_fix_finished(const StemMap& repaired_paths)
{
    duck_thread_.clear();
    // One that ended before it heard the stop counts as cancelled too: the
    // user asked for no result.
    if (ended_cancelled())
        return;
    ui_.sep_prog->setValue(100);
    ui_.sep_prog->setFormat(QStringLiteral("Repair complete. Preview list updated."));
    session_.merge_repair_result(repaired_paths);
    Q_EMIT repaired();
    update_controls();
    // Samples the repair could not use (NaN, infinity) were made silent:
    // the stems are written, but the user should know their source was odd.
    if (!repair_notices_.isEmpty())
        prompter_.warn(window(), QStringLiteral("Ducking Fix"), repair_notices_.join(QLatin1Char('\n')));
}

void StemJobsPanel::on_ducking_fix_error(const QString& message)
{
    duck_thread_.clear();
    if (ended_cancelled())
        return;
    ui_.sep_prog->setFormat(QStringLiteral("Repair Failed"));
    prompter_.critical(window(), QStringLiteral("Ducking Fix Error"), message);
    update_controls();
}

}  // namespace stemdesk
