#include "ui/source_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/file_copy.h"
#include "core/file_names.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "jobs/download_worker.h"
#include "jobs/job_tracker.h"
#include "audio/waveform_overview.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"
#include "ui/time_range_box.h"

namespace stemdesk {

namespace {

const QString NO_SOURCE_WAVE_TEXT = QStringLiteral("The song's waveform appears here once one is loaded");

}  // namespace

SourcePanel::SourcePanel(StemSession& session, JobTracker& jobs, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session), jobs_(jobs), prompter_(prompter), overviews_(new OverviewLoader(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* url_row = new QHBoxLayout;
    url_row->addWidget(new QLabel(QStringLiteral("URL")));
    ui_.url_edit = new QLineEdit;
    ui_.url_edit->setPlaceholderText(
        QStringLiteral("Paste a YouTube / etc. URL\u2026  (or drag a local file onto this window)"));
    ui_.url_edit->setMinimumWidth(360);
    ui_.url_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui_.url_edit->setToolTip(
        QStringLiteral("The link of a page with the song (YouTube and the other sites yt-dlp knows); Return fetches it"));
    url_row->addWidget(ui_.url_edit, 1);
    ui_.paste_btn = make_button(QStringLiteral("Paste"), 120, true, QStringLiteral("Put the clipboard's text into the URL field"));
    url_row->addWidget(ui_.paste_btn);
    layout->addLayout(url_row);

    auto* opt_row = new QHBoxLayout;
    opt_row->addWidget(new QLabel(QStringLiteral("Format if converting")));
    ui_.fmt_cb = new QComboBox;
    ui_.fmt_cb->addItems({QStringLiteral("wav"), QStringLiteral("mp3")});
    ui_.fmt_cb->setMinimumWidth(110);
    ui_.fmt_cb->setToolTip(QStringLiteral("The format of a downloaded or converted song: WAV (lossless) or MP3"));
    opt_row->addWidget(ui_.fmt_cb);
    ui_.best_chk = new QCheckBox(QStringLiteral("Prefer best audio (for URL)"));
    ui_.best_chk->setChecked(true);
    ui_.best_chk->setToolTip(QStringLiteral("Download the page's best audio stream rather than the first one offered"));
    opt_row->addWidget(ui_.best_chk);
    ui_.force_local_convert_chk = new QCheckBox(QStringLiteral("Force convert local to chosen format"));
    ui_.force_local_convert_chk->setToolTip(
        QStringLiteral("Convert a local file to the chosen format even when its audio could be used as it is"));
    opt_row->addWidget(ui_.force_local_convert_chk);
    ui_.auto_load_stems_chk = new QCheckBox(QStringLiteral("Auto-load Extracted Stems"));
    ui_.auto_load_stems_chk->setToolTip(
        QStringLiteral("After extraction, automatically add the stems to the Preview list."));
    ui_.auto_load_stems_chk->setChecked(true);
    opt_row->addWidget(ui_.auto_load_stems_chk);
    opt_row->addStretch();
    layout->addLayout(opt_row);

    ui_.range = new TimeRangeBox;
    layout->addWidget(ui_.range);

    ui_.dl_prog = new QProgressBar;
    ui_.dl_prog->setRange(0, 100);
    ui_.dl_prog->setFormat(QStringLiteral("Idle"));
    ui_.dl_prog->setMinimumHeight(26);
    ui_.dl_prog->setToolTip(QStringLiteral("What the download or the loading of a file is doing"));
    layout->addWidget(ui_.dl_prog);

    auto* dl_row = new QHBoxLayout;
    ui_.fetch_btn = make_button(QStringLiteral("Fetch from URL"), 160, true,
        QStringLiteral("Download the audio of the page in the URL field (Return in the field)"));
    dl_row->addWidget(ui_.fetch_btn);
    ui_.load_local_btn = make_button(QStringLiteral("Load Local Audio/Video\u2026"), 200, true,
        QStringLiteral("Choose an audio or video file on this computer to work on (Ctrl+O)"));
    ui_.load_local_btn->setShortcut(QKeySequence::Open);
    dl_row->addWidget(ui_.load_local_btn);
    dl_row->addStretch();
    ui_.cancel_btn = make_button(QStringLiteral("Cancel"), 100, true, QStringLiteral("Stop the download or the loading of the file."));
    ui_.cancel_btn->hide();
    dl_row->addWidget(ui_.cancel_btn);
    ui_.save_copy_btn = make_button(QStringLiteral("Save Chosen Audio As\u2026"), 200, false,
        QStringLiteral("Save a copy of the current song's audio file"));
    dl_row->addWidget(ui_.save_copy_btn);
    layout->addLayout(dl_row);

    connect(ui_.paste_btn, &QPushButton::clicked, this, &SourcePanel::paste_clipboard);
    connect(ui_.url_edit, &QLineEdit::returnPressed, this, &SourcePanel::start_fetch);
    connect(ui_.fetch_btn, &QPushButton::clicked, this, &SourcePanel::start_fetch);
    connect(ui_.load_local_btn, &QPushButton::clicked, this, &SourcePanel::choose_local_audio);
    connect(ui_.save_copy_btn, &QPushButton::clicked, this, &SourcePanel::save_download_copy);
    connect(ui_.cancel_btn, &QPushButton::clicked, this, &SourcePanel::cancel);
    connect(&session_, &StemSession::source_changed, this, &SourcePanel::update_controls);
    connect(&session_, &StemSession::source_changed, this, &SourcePanel::read_waveform);
    connect(&session_, &StemSession::stems_changed, this, &SourcePanel::update_controls);
    connect(overviews_, &OverviewLoader::ready, this,
        [this](int ticket, std::shared_ptr<const WaveformOverview> overview) {
            if (ticket == overview_ticket_)
                ui_.range->show_waveform(std::move(overview));
        });
    connect(overviews_, &OverviewLoader::failed, this, [this](int ticket) {
        if (ticket == overview_ticket_)
            ui_.range->show_waveform(nullptr, QStringLiteral("No waveform for this kind of file"));
    });
}

void SourcePanel::read_waveform()
{
    const int ticket = ++overview_ticket_;
    if (!session_.has_source()) {
        ui_.range->show_waveform(nullptr, NO_SOURCE_WAVE_TEXT);
        return;
    }
    ui_.range->show_waveform(nullptr, QStringLiteral("Reading the waveform\u2026"));
    overviews_->load(ticket, session_.source_path());
}

bool SourcePanel::auto_load_stems() const
{
    return ui_.auto_load_stems_chk->isChecked();
}

void SourcePanel::update_controls()
{
    ui_.save_copy_btn->setEnabled(session_.has_source());
    ui_.fetch_btn->setEnabled(!fetching());
    ui_.cancel_btn->setVisible(fetching() || loading());
}

void SourcePanel::cancel()
{
    if (fetching()) {
        fetch_cancelled_ = true;
        dl_stop_.request_stop();
    }
    if (loading()) {
        intake_cancelled_ = true;
        intake_stop_.request_stop();
    }
}

void SourcePanel::show_cancelled()
{
    // A newer fetch or load that is running has the bar.
    if (!fetching() && !loading())
        ui_.dl_prog->setFormat(QStringLiteral("Cancelled"));
}

void SourcePanel::load_local_file(const QString& path)
{
    // The newest request wins: a fetch or load still running gives way.
    cancel();
    LocalIntakeConfig cfg;
    cfg.path = path;
    if (ui_.range->use_range()) {
        cfg.start_ms = parse_time_to_ms(ui_.range->start_text());
        cfg.end_ms = parse_time_to_ms(ui_.range->end_text());
    }
    cfg.force_convert = ui_.force_local_convert_chk->isChecked();
    cfg.fmt = ui_.fmt_cb->currentText().toLower();
    cfg.ticket = ++intake_ticket_;
    intake_cancelled_ = false;
    intake_stop_ = jobs_.start(this, intake_thread_, intake_worker_, std::move(cfg), &SourcePanel::on_progress,
                               &SourcePanel::on_intake_finished, &SourcePanel::on_intake_error);
    update_controls();
}

void SourcePanel::on_intake_finished(const LocalIntakeResult& result)
{
    if (result.ticket != intake_ticket_)
        return;  // superseded by a newer load, which has the bar now
    intake_thread_.clear();
    // The load's messages, in the order they arose.
    for (const JobNotice& notice : result.notices)
        prompter_.show(window(), notice);
    if (result.stopped || intake_cancelled_) {
        show_cancelled();
    } else if (!result.path.isEmpty()) {
        ui_.dl_prog->setValue(100);
        ui_.dl_prog->setFormat(QStringLiteral("Local ready: %1").arg(last_path_component(result.path)));
        // Refitted to the new source only now that the load has read the range.
        if (result.duration_s)
            ui_.range->fit_to_duration(result.duration_s);
        session_.set_source(result.path, result.song_name);
    }
    update_controls();
}

void SourcePanel::on_intake_error(const QString& message)
{
    // Not a failure of the file or of ffmpeg (those are notices): something
    // unforeseen, shown as it is.
    ui_.dl_prog->setFormat(QStringLiteral("Idle"));
    prompter_.critical(window(), QStringLiteral("Load Error"), message);
    update_controls();
}

bool SourcePanel::accepts_drag(const QMimeData* mime)
{
    return mime && mime->hasUrls();
}

bool SourcePanel::take_drop(const QMimeData* mime)
{
    const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return false;
    const QString path = urls.first().toLocalFile(); // the others are ignored
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        return false;
    if (!info.isFile()) {
        prompter_.warn(window(), QStringLiteral("Not a File"), QStringLiteral("%1 is not a regular file.").arg(path));
        return true;
    }
    if (STEM_FILE_EXTS.contains(ext_lower(path))) {
        // A stem to audition, not a new source.
        Q_EMIT stem_file_dropped(path);
        return true;
    }
    load_local_file(path);
    return true;
}

void SourcePanel::choose_local_audio()
{
    const QString path = prompter_.open_file(window(), FileDialogKind::local_media,
        QStringLiteral("Choose Audio/Video File"), session_.recordings_dir(),
            QStringLiteral("Media Files (*.wav *.flac *.mp3 *.m4a *.ogg *.opus *.webm *.mp4 *.mov *.mkv *.avi *.wma "
                           "*.aif *.aiff);;All Files (*)"));
    if (!path.isEmpty())
        load_local_file(path);
}

void SourcePanel::save_download_copy()
{
    const QString source = session_.source_path();
    if (!names_existing_file(source)) {
        prompter_.inform(window(), QStringLiteral("Nothing to Save"), QStringLiteral("Fetch or load audio first."));
        return;
    }
    const QString target = prompter_.save_file(window(), FileDialogKind::saved_audio,
        QStringLiteral("Save Chosen Audio"), last_path_component(source),
            QStringLiteral("Audio Files (*.wav *.mp3 *.m4a *.webm *.opus *.flac);;All Files (*)"));
    if (target.isEmpty())
        return;
    const QString failure = copy_file_preserving(source, target);
    if (failure.isEmpty())
        prompter_.inform(window(), QStringLiteral("Saved"), QStringLiteral("Copied to:\n%1").arg(target));
    else
        prompter_.critical(window(), QStringLiteral("Save Error"), failure);
}

void SourcePanel::paste_clipboard()
{
    if (QClipboard* clipboard = QApplication::clipboard())
        ui_.url_edit->setText(clipboard->text());
}

void SourcePanel::start_fetch()
{
    if (fetching())
        return;  // one download at a time
    if (!HAS_DOWNLOADER) {
        prompter_.critical(window(), QStringLiteral("Missing"),
            QStringLiteral("The downloader yt-dlp is missing. Install yt-dlp to fetch audio from web pages."));
        return;
    }
    const QString url = ui_.url_edit->text().trimmed();
    if (url.isEmpty()) {
        prompter_.warn(window(), QStringLiteral("URL Required"), QStringLiteral("Paste URL"));
        return;
    }
    if ((url.contains(QLatin1String("youtube")) || url.contains(QLatin1String("youtu.be"))) && !looks_like_youtube(url))
        prompter_.warn(window(), QStringLiteral("URL Looks Wrong"), QStringLiteral("Invalid YouTube link?"));

    DownloadConfig cfg;
    cfg.url = url;
    cfg.fmt = ui_.fmt_cb->currentText().toLower();
    cfg.prefer_bestaudio = ui_.best_chk->isChecked();
    if (ui_.range->use_range()) {
        cfg.start_ms = parse_time_to_ms(ui_.range->start_text());
        cfg.end_ms = parse_time_to_ms(ui_.range->end_text());
        // Checked before anything is cleared: a typing slip must not cost the
        // current source and its stems.
        if (!cfg.start_ms || !cfg.end_ms) {
            prompter_.warn(
                window(), QStringLiteral("Invalid Range"), QStringLiteral("Need Start/End times or uncheck range."));
            return;
        }
        if (*cfg.end_ms <= *cfg.start_ms) {
            prompter_.warn(window(), QStringLiteral("Invalid Range"), QStringLiteral("End must be > Start."));
            return;
        }
    }

    // A local load still running gives way to the fetch.
    cancel();
    session_.begin_fetch();
    Q_EMIT fetch_started();

    ui_.dl_prog->setValue(1);
    ui_.dl_prog->setFormat(QStringLiteral("Starting\u2026"));
    fetch_cancelled_ = false;
    dl_stop_ = jobs_.start(this, dl_thread_, dl_worker_, std::move(cfg), &SourcePanel::on_progress,
                           &SourcePanel::on_dl_finished, &SourcePanel::on_dl_error);
    update_controls();
}

void SourcePanel::on_progress(int pct, const QString& text)
{
    ui_.dl_prog->setValue(pct);
    ui_.dl_prog->setFormat(text);
}

void SourcePanel::on_dl_finished(const DownloadResult& result)
{
    dl_thread_.clear();
    if (fetch_cancelled_) {
        // It ended before it heard the stop; still the user asked for none.
        show_cancelled();
        update_controls();
        return;
    }
    ui_.dl_prog->setValue(100);
    ui_.dl_prog->setFormat(last_path_component(result.path));
    if (result.duration_s)
        ui_.range->fit_to_duration(result.duration_s);
    session_.set_source(result.path, result.title.isEmpty() ? base_name_without_ext(result.path) : result.title);
    update_controls();
}

void SourcePanel::on_dl_error(const QString& message)
{
    dl_thread_.clear();
    if (fetch_cancelled_) {
        show_cancelled();
    } else {
        ui_.dl_prog->setFormat(QStringLiteral("Idle"));
        prompter_.critical(window(), QStringLiteral("Download Error"), message);
    }
    update_controls();
}

}  // namespace stemdesk
