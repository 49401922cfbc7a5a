/*
 * Takes in the song to work on, from a link, a file dialog or a drop, and shows how the intake is
 * going. Requests go to SongJobs together with the options on the controls, and a dropped stem
 * goes straight to the session. Results come back as signals of the jobs and the session, which
 * lead to update_controls() and show_bar(). Both work out what to show from the present state, so
 * the order in which the signals arrive matters little; only the last progress report and the last
 * end text are remembered in between.
 */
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
#include <QUrl>
#include <QVBoxLayout>

#include "core/file_copy.h"
#include "core/file_names.h"
#include "jobs/song_jobs.h"
#include "session/song_rules.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/time_range_box.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

SourcePanel::SourcePanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session), jobs_(jobs), prompter_(prompter)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* url_row = new QHBoxLayout;
    auto* url_lbl = new QLabel(QStringLiteral("URL"));
    url_row->addWidget(url_lbl);
    url_edit_ = new QLineEdit;
    url_edit_->setPlaceholderText(
        QStringLiteral("Paste a YouTube / etc. URL\u2026  (or drag a local file onto this window)"));
    url_edit_->setMinimumWidth(360);
    url_edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    url_edit_->setToolTip(
        QStringLiteral("The link of a page with the song (YouTube and the other sites yt-dlp knows); Return fetches it"));
    url_lbl->setBuddy(url_edit_);
    url_row->addWidget(url_edit_, 1);
    paste_btn_ = make_button(QStringLiteral("Paste"), 120, true, QStringLiteral("Put the clipboard's text into the URL field"));
    url_row->addWidget(paste_btn_);
    layout->addLayout(url_row);

    auto* opt_row = new QHBoxLayout;
    auto* fmt_lbl = new QLabel(QStringLiteral("Format if converting"));
    opt_row->addWidget(fmt_lbl);
    fmt_cb_ = new QComboBox;
    // These texts are values too: options() passes the current one to the jobs and set_options()
    // looks it up, so rewording an entry changes what the jobs receive.
    fmt_cb_->addItems({QStringLiteral("wav"), QStringLiteral("mp3")});
    fmt_cb_->setMinimumWidth(110);
    fmt_cb_->setToolTip(QStringLiteral("The format of a downloaded or converted song: WAV (lossless) or MP3"));
    fmt_lbl->setBuddy(fmt_cb_);
    opt_row->addWidget(fmt_cb_);
    best_chk_ = new QCheckBox(QStringLiteral("Prefer best audio (for URL)"));
    best_chk_->setChecked(true);
    best_chk_->setToolTip(QStringLiteral("Download the page's best audio stream rather than the first one offered"));
    opt_row->addWidget(best_chk_);
    force_local_convert_chk_ = new QCheckBox(QStringLiteral("Force convert local to chosen format"));
    force_local_convert_chk_->setToolTip(
        QStringLiteral("Convert a local file to the chosen format even when its audio could be used as it is"));
    opt_row->addWidget(force_local_convert_chk_);
    auto_load_stems_chk_ = new QCheckBox(QStringLiteral("Auto-load Extracted Stems"));
    auto_load_stems_chk_->setToolTip(
        QStringLiteral("After extraction, list every stem in the stems folder (on), or only the files the separation "
                       "wrote (off)."));
    // Set before the signal is connected below, so showing the session's value does not write it
    // back.
    auto_load_stems_chk_->setChecked(session_.auto_load());
    opt_row->addWidget(auto_load_stems_chk_);
    opt_row->addStretch();
    layout->addLayout(opt_row);

    range_ = new TimeRangeBox(session_);
    layout->addWidget(range_);

    dl_prog_ = make_progress_bar(QStringLiteral("Idle"), QStringLiteral("What the download or the loading of a file is doing"),
                                 QStringLiteral("Intake progress"));
    layout->addWidget(dl_prog_);

    auto* dl_row = new QHBoxLayout;
    fetch_btn_ = make_button(QStringLiteral("Fetch from URL"), 160, true,
        QStringLiteral("Download the audio of the page in the URL field (Return in the field)"));
    dl_row->addWidget(fetch_btn_);
    load_local_btn_ = make_button(QStringLiteral("Load Local Audio/Video\u2026"), 200, true,
        QStringLiteral("Choose an audio or video file on this computer to work on (Ctrl+O)"));
    load_local_btn_->setShortcut(QKeySequence::Open);
    dl_row->addWidget(load_local_btn_);
    dl_row->addStretch();
    cancel_btn_ = make_button(QStringLiteral("Cancel"), 100, true, QStringLiteral("Stop the download or the loading of the file."));
    cancel_btn_->setAccessibleName(QStringLiteral("Cancel intake"));
    // Shown by update_controls() while a fetch or a load runs.
    cancel_btn_->hide();
    dl_row->addWidget(cancel_btn_);
    save_copy_btn_ = make_button(QStringLiteral("Save Chosen Audio As\u2026"), 200, false,
        QStringLiteral("Save a copy of the current song's audio file"));
    dl_row->addWidget(save_copy_btn_);
    layout->addLayout(dl_row);

    connect(paste_btn_, &QPushButton::clicked, this, &SourcePanel::paste_clipboard);
    connect(url_edit_, &QLineEdit::returnPressed, this, &SourcePanel::start_fetch);
    connect(fetch_btn_, &QPushButton::clicked, this, &SourcePanel::start_fetch);
    connect(load_local_btn_, &QPushButton::clicked, this, &SourcePanel::choose_local_audio);
    connect(save_copy_btn_, &QPushButton::clicked, this, &SourcePanel::save_download_copy);
    connect(cancel_btn_, &QPushButton::clicked, this, &SourcePanel::cancel);
    connect(auto_load_stems_chk_, &QCheckBox::toggled, &session_, &StemSession::set_auto_load);
    connect(&session_, &StemSession::options_changed, this, [this] {
        // Does not go round in a circle with the connection above: a check box sends toggled only
        // when its state really changes.
        auto_load_stems_chk_->setChecked(session_.auto_load());
        show_bar();  // what is kept of the song
    });
    connect(&session_, &StemSession::source_changed, this, [this] {
        // The end of an earlier intake no longer matters once the source changes. Left in place,
        // it would appear on the bar again when there is no song to show.
        intake_end_.clear();
        update_controls();
        show_bar();
    });
    // The bar's text is made from the session, so it is made anew when the stems folder or the
    // stems change.
    connect(&session_, &StemSession::stems_dir_changed, this, &SourcePanel::show_bar);
    connect(&session_, &StemSession::stems_changed, this, &SourcePanel::show_bar);
    connect(&jobs_, &SongJobs::running_changed, this, [this] {
        update_controls();
        show_bar();
    });
    connect(&jobs_, &SongJobs::intake_progress, this, &SourcePanel::on_intake_progress);
}

SourcePanel::Options SourcePanel::options() const
{
    // The values are matched by position, so their order has to be that of the fields in Options.
    return {fmt_cb_->currentText(), best_chk_->isChecked(), force_local_convert_chk_->isChecked()};
}

void SourcePanel::set_options(const Options& options)
{
    // findText() answers -1 for a format the list lacks, such as "flac", and the box then keeps
    // its present choice.
    if (const int index = fmt_cb_->findText(options.format); index >= 0)
        fmt_cb_->setCurrentIndex(index);
    best_chk_->setChecked(options.prefer_best_audio);
    force_local_convert_chk_->setChecked(options.force_local_convert);
}

void SourcePanel::update_controls()
{
    save_copy_btn_->setEnabled(session_.has_source());
    // Only a running fetch turns the button off; a file being loaded does not. Cancel, below, is
    // there for both.
    fetch_btn_->setEnabled(!jobs_.fetching());
    cancel_btn_->setVisible(jobs_.fetching() || jobs_.loading());
}

void SourcePanel::on_intake_progress(int percent, const QString& text)
{
    // A negative number brings only a text. After 40 and then -1, the bar stays at 40 under the
    // new text.
    if (percent >= 0)
        intake_percent_ = percent;
    intake_text_ = text;
    // Reported once the job has ended: a new song says itself through the
    // session; an end without one is said only while there is no song.
    if (percent < 0 && !jobs_.fetching() && !jobs_.loading())
        intake_end_ = text;
    // Comes last, since show_bar() reads the three members set above.
    show_bar();
}

void SourcePanel::show_bar()
{
    // A running job goes before the song, so a new intake shows its progress even while the
    // earlier song is still the current one.
    if (jobs_.fetching() || jobs_.loading()) {
        dl_prog_->setValue(intake_percent_);
        dl_prog_->setFormat(intake_text_);
        return;
    }
    // A failed or cancelled fetch changed nothing: the song stays on the
    // bar, and the failure is on the status line and in its box.
    const QString song = song_on_screen_text(session_);
    // A full bar stands for a song that is there, an empty one for none.
    dl_prog_->setValue(song.isEmpty() ? 0 : 100);
    // The song's text comes first, then how the last intake ended, and "Idle" only when there is
    // neither.
    dl_prog_->setFormat(!song.isEmpty()         ? song
                        : !intake_end_.isEmpty() ? intake_end_
                                                 : QStringLiteral("Idle"));
}

void SourcePanel::cancel()
{
    jobs_.cancel_intake();
}

void SourcePanel::load_local_file(const QString& path)
{
    // Read at the moment of loading, so a later change on the controls does not touch a load
    // already asked for.
    const Options chosen = options();
    jobs_.load({path, chosen.force_local_convert, chosen.format});
}

bool SourcePanel::accepts_drag(const QMimeData* mime)
{
    // A quick test while the drag is still moving. A web link passes it too, and take_drop() then
    // refuses it, since it has no local path.
    return mime && mime->hasUrls();
}

// True means the drop has been dealt with, even if only by a warning; false leaves it to the
// caller. Files, stems and odd paths are told apart in that order of tests, from what does not
// exist to what can be loaded.
bool SourcePanel::take_drop(const QMimeData* mime)
{
    // Missing drop data counts as an empty list and is refused below.
    const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return false;
    const QString path = urls.first().toLocalFile(); // the others are ignored
    const QFileInfo info(path);
    // toLocalFile() gives an empty path for a link that is not a file. Folders are refused here
    // without a message, so the caller can still do something with them.
    if (path.isEmpty() || !info.exists() || info.isDir())
        return false;
    // Reached by what exists but is neither a folder nor a regular file, such as a named pipe or a
    // device.
    if (!info.isFile()) {
        prompter_.warn(window(), QStringLiteral("Not a File"), QStringLiteral("%1 is not a regular file.").arg(path));
        return true;
    }
    // Tested before the load, since loading would treat the file as a new song. ext_lower() is
    // used so that the case of the extension does not decide.
    if (DROPPED_STEM_EXTS.contains(ext_lower(path))) {
        // A stem to audition, not a new song.
        session_.add_files({path});
        // The output subfolder is proposed from the stem's file name, as no song was loaded to
        // give one.
        session_.propose_output_subfolder(song_name_from_file(path));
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
    // An empty path means that the dialog was cancelled.
    if (!path.isEmpty())
        load_local_file(path);
}

void SourcePanel::save_download_copy()
{
    const QString source = session_.source_path();
    // The button is on whenever the session has a source, but the file itself can have been
    // removed since then, so it is looked for again.
    if (!names_existing_file(source)) {
        prompter_.inform(window(), QStringLiteral("Nothing to Save"), QStringLiteral("Fetch or load audio first."));
        return;
    }
    // A working copy is offered under the song's name, not its own.
    const QString suggested = session_.source().work ? subfolder_name_from(session_.source_name()) + ext_lower(source)
                                                     : last_path_component(source);
    const QString target = prompter_.save_file(window(), FileDialogKind::saved_audio,
        QStringLiteral("Save Chosen Audio"), suggested,
            QStringLiteral("Audio Files (*.wav *.mp3 *.m4a *.webm *.opus *.flac);;All Files (*)"));
    // Cancelled: nothing is copied and nothing is said.
    if (target.isEmpty())
        return;
    // The answer is empty when the copy succeeded, and otherwise the text to show as the error.
    const QString failure = copy_file_preserving(source, target);
    if (failure.isEmpty())
        prompter_.inform(window(), QStringLiteral("Saved"), QStringLiteral("Copied to:\n%1").arg(target));
    else
        prompter_.critical(window(), QStringLiteral("Save Error"), failure);
}

void SourcePanel::paste_clipboard()
{
    // Replaces the whole field and does not start the fetch; that waits for Return or the button.
    if (QClipboard* clipboard = QApplication::clipboard())
        url_edit_->setText(clipboard->text());
}

// Serves both the button and Return in the field. It only hands over the request; progress and the
// end come back through the jobs' signals, and a new song through the session's.
void SourcePanel::start_fetch()
{
    const Options chosen = options();
    jobs_.fetch({url_edit_->text(), chosen.format, chosen.prefer_best_audio});
}

}  // namespace stemdesk
