#include "ui/url_demucs_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "core/outside_text.h"
#include "core/places.h"
#include "jobs/song_jobs.h"
#include "jobs/song_queue.h"
#include "separator/separator.h"
#include "session/stem_session.h"
#include "ui/field_shortcuts.h"
#include "ui/preview_panel.h"
#include "ui/queue_panel.h"
#include "ui/songs_panel.h"
#include "ui/source_panel.h"
#include "ui/stem_jobs_panel.h"
#include "ui/themes.h"
#include "ui/window_settings.h"

namespace stemdesk {

namespace {

// Integer division rounding toward minus infinity.
int floor_div(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Room left around the first size for the window's frame and title bar,
// which are not known before the window is shown.
constexpr int FRAME_ALLOWANCE_W = 16;
constexpr int FRAME_ALLOWANCE_H = 48;

// Scrolls up and down only: it is as wide as its content needs at least,
// and as low as a few rows of it.
class PanelScrollArea final : public QScrollArea {
public:
    PanelScrollArea()
    {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    QSize minimumSizeHint() const override
    {
        QSize size = QScrollArea::minimumSizeHint();
        if (widget()) {
            size.setWidth(widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width()
                          + 2 * frameWidth());
        }
        return size;
    }

    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        return widget()->sizeHint() + QSize(verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 2 * frameWidth());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The content's own minimum changes with its style and texts.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

}  // namespace

URLDemucsDialog::URLDemucsDialog(QWidget* parent, const QString& default_model) : QDialog(parent)
{
    setObjectName(QStringLiteral("DemucsDialog"));
    setWindowTitle(QStringLiteral("URL / Local \u2192 Demucs Stems"));
    setAcceptDrops(true);
    resize(920, 900);
    center_on_screen();

    session_ = new StemSession(get_recordings_dir(), this);
    session_->set_model(separator().offers(default_model) ? default_model : separator().default_model());
    jobs_ = new SongJobs(*session_, this);
    auto* root = new QVBoxLayout(this);

    auto* title_row = new QHBoxLayout;
    title_row->addWidget(new QLabel(QStringLiteral("URL / Local \u2192 Demucs Stems")), 1);
    auto* theme_lbl = new QLabel(QStringLiteral("Theme"));
    title_row->addWidget(theme_lbl);
    theme_cb_ = new QComboBox;
    theme_lbl->setBuddy(theme_cb_);
    for (const Theme& t : THEMES)
        theme_cb_->addItem(t.name);
    theme_cb_->setMinimumWidth(180);
    connect(theme_cb_, &QComboBox::currentTextChanged, this, &URLDemucsDialog::apply_theme);
    title_row->addWidget(theme_cb_);
    root->addLayout(title_row);

    theme_cb_->setToolTip(QStringLiteral("The colours of the window"));

    auto* panels = new QWidget;
    auto* panels_layout = new QVBoxLayout(panels);
    panels_layout->setContentsMargins(0, 0, 0, 0);
    source_ = new SourcePanel(*session_, *jobs_, prompter_, panels);
    panels_layout->addWidget(source_);
    stem_jobs_ = new StemJobsPanel(*session_, *jobs_, prompter_, panels);
    panels_layout->addWidget(stem_jobs_);
    preview_ = new PreviewPanel(*session_, *jobs_, prompter_, panels);
    panels_layout->addWidget(preview_, 1);
    queue_ = new SongQueue(this);
    queue_panel_ = new QueuePanel(*queue_, *session_, prompter_, panels);
    panels_layout->addWidget(queue_panel_);
    songs_ = new SongsPanel(*session_, *preview_, prompter_, panels);
    panels_layout->addWidget(songs_);
    // A queued song that is done is a new song in the library.
    connect(queue_, &SongQueue::song_done, songs_, &SongsPanel::rescan);
    connect(songs_, &SongsPanel::separate_again_requested, queue_panel_,
            [this](const SeparateRequest& request) { queue_panel_->queue_request(request); });
    scroll_ = new PanelScrollArea;
    scroll_->setWidget(panels);
    root->addWidget(scroll_, 1);

    info_lbl_ = new QLabel(QStringLiteral("Ready. Extracted stems go into ~/recordings/<YourSubfolder>."));
    info_lbl_->setWordWrap(true);
    info_lbl_->setAccessibleName(QStringLiteral("Status"));
    // Inside a host, one more control ends the dialog accepted, so that the
    // chosen stem is handed to the host.
    if (parentWidget()) {
        auto* host_row = new QHBoxLayout;
        host_row->addWidget(info_lbl_, 1);
        host_accept_btn_ = new QPushButton(QStringLiteral("Send Stem to Host"));
        host_accept_btn_->setMinimumWidth(180);
        host_accept_btn_->setEnabled(false);
        host_accept_btn_->setAutoDefault(false);
        host_accept_btn_->setToolTip(
            QStringLiteral("Close this window and load the selected stem (or else the first of vocals, "
                           "drums, bass and melody) into the host application."));
        connect(host_accept_btn_, &QPushButton::clicked, this, &QDialog::accept);
        host_row->addWidget(host_accept_btn_);
        root->addLayout(host_row);
    } else {
        root->addWidget(info_lbl_);
    }

    // What the jobs say: boxes for their messages, the status line for
    // what happened last.
    connect(jobs_, &SongJobs::notice, this, [this](const JobNotice& notice) { prompter_.show(this, notice); });
    connect(jobs_, &SongJobs::happened, info_lbl_, &QLabel::setText);
    connect(preview_, &PreviewPanel::happened, info_lbl_, &QLabel::setText);
    // From the Songs library or the queue's "Open".
    connect(session_, &StemSession::song_opened, info_lbl_, [this] {
        info_lbl_->setText(QStringLiteral("Opened %1: %2 files in %3")
                               .arg(printable_text(session_->source().shown_name))
                               .arg(session_->items().size())
                               .arg(QDir::toNativeSeparators(session_->stems_dir())));
    });
    connect(preview_, &PreviewPanel::selection_changed, this, &URLDemucsDialog::update_host_accept);
    connect(session_, &StemSession::stems_changed, this, &URLDemucsDialog::update_host_accept);

    // Ctrl+E and Ctrl+O from the field one has just typed in, too.
    new FieldShortcuts(this);

    if (qApp) {
        const QString theme = default_theme_name();
        theme_cb_->setCurrentText(theme);
        qApp->setStyleSheet(theme_sheet(theme));
    }
    fit_to_screen();
}

URLDemucsDialog::~URLDemucsDialog()
{
    save_settings();
    // A QThread destroyed while it runs aborts the program, and a job's
    // signals must not outlive the panels: end the running jobs (their child
    // processes included) and wait for their threads.
    jobs_->stop_all();
    // A queued song that runs stops; it stays in the queue's file, waiting.
    queue_->stop_and_wait();
    // The panels refer to the jobs and the prompts seam, which go with this
    // object before QWidget would delete its children.
    delete songs_;
    delete queue_panel_;
    delete preview_;
    delete stem_jobs_;
    delete source_;
    delete jobs_;
}

bool URLDemucsDialog::may_close()
{
    QString running = jobs_->running_text();
    // A queued song's work would be lost too (a kept queue starts it again
    // from the beginning), and a hidden window must not go on separating.
    if (running.isEmpty() && queue_->at_work())
        running = QStringLiteral("A queued song is being separated.");
    if (running.isEmpty())
        return true;
    const int answer = prompter_.prompts().ask(this, QStringLiteral("Stop and Close?"),
                                               running + QStringLiteral(" Stop it and close?"),
                                               {QStringLiteral("Stop and Close"), QStringLiteral("Keep Working")});
    if (answer != 0)
        return false;
    jobs_->stop_all();
    queue_->stop_and_wait();
    return true;
}

void URLDemucsDialog::reject()
{
    if (may_close())
        QDialog::reject();
}

void URLDemucsDialog::closeEvent(QCloseEvent* event)
{
    if (may_close())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

QString URLDemucsDialog::theme() const
{
    return theme_cb_->currentText();
}

void URLDemucsDialog::set_theme(const QString& name)
{
    if (const int index = theme_cb_->findText(name); index >= 0)
        theme_cb_->setCurrentIndex(index);
}

QString URLDemucsDialog::get_selected_stem_path() const
{
    if (const auto current = preview_->selected_path())
        return *current;
    return session_->first_existing_stem().value_or(QString());
}

void URLDemucsDialog::update_host_accept()
{
    if (host_accept_btn_)
        host_accept_btn_->setEnabled(!get_selected_stem_path().isEmpty());
}

void URLDemucsDialog::apply_theme(const QString& name)
{
    if (qApp)
        qApp->setStyleSheet(theme_sheet(name));
}

QRect URLDemucsDialog::screen_area() const
{
    QScreen* screen = nullptr;
    if (QWidget* p = parentWidget())
        screen = p->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

void URLDemucsDialog::center_on_screen()
{
    const QRect area = screen_area();
    move(area.x() + floor_div(area.width() - width(), 2), area.y() + floor_div(area.height() - height(), 2));
}

void URLDemucsDialog::fit_to_screen()
{
    // The panels scroll: a lower window loses no control.
    const QRect area = screen_area();
    resize(std::min(width(), area.width() - FRAME_ALLOWANCE_W), std::min(height(), area.height() - FRAME_ALLOWANCE_H));
    // Placed again with that size: a window manager may take the first
    // place as asked, and one above the screen's top would hide the title bar.
    center_on_screen();
}

void URLDemucsDialog::keep_settings_in(std::unique_ptr<QSettings> settings)
{
    settings_ = std::move(settings);
    if (!settings_)
        return;
    keep_restored_position_ = restore_window_settings(*settings_, *this);
}

void URLDemucsDialog::save_settings() const
{
    if (settings_)
        save_window_settings(*settings_, *this);
}

void URLDemucsDialog::showEvent(QShowEvent* event)
{
    // Before it is drawn, with its final size, every time it is shown; a
    // place remembered from the last run is kept the first time.
    if (keep_restored_position_)
        keep_restored_position_ = false;
    else
        center_on_screen();
    QDialog::showEvent(event);
}

void URLDemucsDialog::hideEvent(QHideEvent* event)
{
    save_settings();
    // Minimised, the window stays open; closed, it takes its satellites along.
    if (!event->spontaneous())
        preview_->close_windows();
    QDialog::hideEvent(event);
}

QString URLDemucsDialog::keep_queue_in(const QString& path)
{
    return queue_->keep_in(path);
}

void URLDemucsDialog::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (SourcePanel::accepts_drag(mime) || (mime && mime->hasText()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void URLDemucsDialog::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime)
        return;
    // Several songs, a folder of songs or links join the queue; one file
    // becomes the current song (or a stem to audition).
    QStringList paths;
    QStringList links;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else
            links.append(url.toString());
    }
    if (mime->urls().isEmpty() && mime->hasText()) {
        if (queue_panel_->queue_text(mime->text()) > 0)
            event->acceptProposedAction();
        return;
    }
    const bool one_file = paths.size() == 1 && links.isEmpty() && !QFileInfo(paths.first()).isDir();
    if (one_file) {
        if (source_->take_drop(mime))
            event->acceptProposedAction();
        return;
    }
    qsizetype queued = paths.isEmpty() ? 0 : queue_panel_->queue_paths(paths);
    if (!links.isEmpty())
        queued += queue_panel_->queue_text(links.join(QLatin1Char('\n')));
    if (queued > 0)
        event->acceptProposedAction();
}

}  // namespace stemdesk
