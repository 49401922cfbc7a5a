/*
 * Shows the song queue as a list and turns the user's actions into calls on it. Songs come in as
 * files, pasted links or a ready request; the first two get their settings from the session and
 * the panel's check boxes, are checked, and are then added. The queue's signals lead back: a
 * change rebuilds the list, while progress rewrites one song's text. Rows carry song ids, through
 * which selection, buttons and reordering find their songs. When another window runs the queue,
 * adding is refused and the controls that change it are disabled.
 */
#include "ui/queue_panel.h"


#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/time_text.h"
#include "jobs/song_plan.h"
#include "jobs/song_queue.h"
#include "session/separation_options.h"
#include "session/song_rules.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

// The item data role that holds a song's id. Row numbers shift with every reorder or rebuild and
// texts change with progress, so the id is what ties a row to its song.
constexpr int ID_ROLE = Qt::UserRole;
// Refused lines named in a message, at most.
constexpr qsizetype NAMED_LINES = 5;

}  // namespace

QueuePanel::QueuePanel(SongQueue& queue, StemSession& session, Prompter& prompter, QWidget* parent)
    : QWidget(parent), queue_(queue), session_(session), prompter_(prompter)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Queue"));
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);

    auto* options_row = new QHBoxLayout;
    range_chk_ = new QCheckBox(QStringLiteral("Only the range above"));
    range_chk_->setToolTip(QStringLiteral("Songs queued now keep only the range set above (when it is in use)"));
    repair_chk_ = new QCheckBox(QStringLiteral("Fix kick ducking"));
    repair_chk_->setToolTip(QStringLiteral("Songs queued now are repaired after their separation"));
    details_chk_ = new QCheckBox(QStringLiteral("Drum details"));
    details_chk_->setToolTip(QStringLiteral("Songs queued now get their kick, snare, hi-hat and percussion details"));
    for (QCheckBox* box : {range_chk_, repair_chk_, details_chk_})
        options_row->addWidget(box);
    options_row->addStretch();
    layout->addLayout(options_row);

    queue_list_ = new QListWidget;
    queue_list_->setAccessibleName(QStringLiteral("Queue list"));
    queue_list_->setToolTip(QStringLiteral(
        "Songs separated one after another beside the current song; drag to reorder, double-click a done one to "
        "open it"));
    queue_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    queue_list_->setDragDropMode(QAbstractItemView::InternalMove);
    queue_list_->setDefaultDropAction(Qt::MoveAction);
    queue_list_->setMinimumHeight(90);
    layout->addWidget(queue_list_, 1);

    auto* buttons = new QHBoxLayout;
    add_btn_ = make_button(QStringLiteral("Queue Files\u2026"), 120, true,
                           QStringLiteral("Choose audio or video files to separate one after another"));
    paste_btn_ = make_button(QStringLiteral("Paste Links"), 110, true,
                             QStringLiteral("Queue the links on the clipboard, one a line"));
    cancel_btn_ = make_button(QStringLiteral("Cancel Song"), 110, false,
                              QStringLiteral("Stop the chosen songs; the others go on"));
    remove_btn_ = make_button(QStringLiteral("Remove"), 90, false,
                              QStringLiteral("Take the chosen songs off the queue (a running one is cancelled first)"));
    retry_btn_ = make_button(QStringLiteral("Retry"), 80, false,
                             QStringLiteral("Run the chosen failed or cancelled songs again"));
    open_btn_ = make_button(QStringLiteral("Open"), 80, false,
                            QStringLiteral("Make the chosen finished song the current one"));
    for (QPushButton* b : {add_btn_, paste_btn_, cancel_btn_, remove_btn_, retry_btn_, open_btn_})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    // changed() costs a full rebuild; song_progress() has its own slot so that frequent reports
    // leave the rows and the selection in place.
    connect(&queue_, &SongQueue::changed, this, &QueuePanel::show_queue);
    connect(&queue_, &SongQueue::song_progress, this, &QueuePanel::show_progress);
    connect(queue_list_, &QListWidget::itemSelectionChanged, this, &QueuePanel::update_buttons);
    // Activating a row, by double-click or by key, runs the same slot as the Open button but does
    // not depend on that button being enabled, so open_chosen() checks the song itself.
    connect(queue_list_, &QListWidget::itemActivated, this, &QueuePanel::open_chosen);
    // The drop has moved the row when this comes; the queue follows after it.
    connect(queue_list_->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, &QueuePanel::on_rows_moved); });
    connect(add_btn_, &QPushButton::clicked, this, &QueuePanel::choose_files);
    connect(paste_btn_, &QPushButton::clicked, this, &QueuePanel::paste_links);
    connect(cancel_btn_, &QPushButton::clicked, this, &QueuePanel::cancel_chosen);
    connect(remove_btn_, &QPushButton::clicked, this, &QueuePanel::remove_chosen);
    connect(retry_btn_, &QPushButton::clicked, this, &QueuePanel::retry_chosen);
    connect(open_btn_, &QPushButton::clicked, this, &QueuePanel::open_chosen);
    // The signals report later changes only; this fills the list with what the queue already holds
    // and sets the buttons for the first time.
    show_queue();
}

// Collects the settings in force at this moment, so later changes in the window do not reach a
// request already built. The sources are not filled in: callers hand them to the queue beside the
// request. When something is wrong the user has been told before nothing is returned, so callers
// just give up quietly.
std::optional<SeparateRequest> QueuePanel::request_to_queue()
{
    SeparateRequest request;
    request.model = session_.model();
    request.options = session_.separation_options();
    request.out_dir = session_.recordings_dir();
    request.repair = repair_chk_->isChecked();
    request.drum_details = details_chk_->isChecked();
    PlanProblem problem;
    // The range counts only when its box is ticked. A problem with it skips the general check
    // below, so the user sees one message, about the first problem found.
    if (range_chk_->isChecked())
        problem = take_range(session_.range(), request);
    if (problem.none())
        problem = request_problem(request, WINDOW_WORDS);
    if (problem.none())
        return request;
    prompter_.warn(window(), QStringLiteral("Cannot Queue"), problem.text);
    return std::nullopt;
}

// Comes first in every way of adding songs, before any other message can appear. Disabled buttons
// are not enough, because queue_paths(), queue_text() and queue_request() can be called without
// them.
bool QueuePanel::queue_here()
{
    if (!queue_.runs_elsewhere())
        return true;
    prompter_.inform(window(), QStringLiteral("Queue in Another Window"),
                     QStringLiteral("Another stemdesk window runs the queue; queue the songs there, or close it first."));
    return false;
}

// Returns how many songs the queue reports as added, and 0 when nothing was queued for any reason.
// The paths are sorted out before the settings are checked, so a choice without media is reported
// as such and not as a settings problem. All sources of one call share one request.
qsizetype QueuePanel::queue_paths(const QStringList& paths)
{
    if (!queue_here())
        return 0;
    const QStringList sources = queue_sources_from_paths(paths);
    if (sources.isEmpty()) {
        prompter_.inform(window(), QStringLiteral("Nothing to Queue"),
                         QStringLiteral("No audio or video files were found there."));
        return 0;
    }
    const std::optional<SeparateRequest> request = request_to_queue();
    if (!request)
        return 0;
    return queue_.add(sources, *request).size();
}

// Refused lines do not stop the good ones: they are named in a warning, and the links are queued
// after it is closed.
qsizetype QueuePanel::queue_text(const QString& text)
{
    if (!queue_here())
        return 0;
    const PastedLinks pasted = links_from_text(text);
    if (!pasted.refused.isEmpty()) {
        // At most five lines of 200 characters each go into the message, so that a long text
        // pasted by mistake cannot fill the screen. With seven refused lines, five are shown and
        // an ellipsis stands for the other two.
        QStringList named = pasted.refused.mid(0, NAMED_LINES);
        for (QString& line : named)
            line = line.left(200);
        if (pasted.refused.size() > NAMED_LINES)
            named.append(QStringLiteral("\u2026"));
        prompter_.warn(window(), QStringLiteral("Not Links"),
                       QStringLiteral("Only http and https links can be queued; these lines were left out:\n%1")
                           .arg(named.join(QLatin1Char('\n'))));
    }
    // With refused lines alone the warning has said enough, so no settings are checked and no
    // second message appears.
    if (pasted.links.isEmpty())
        return 0;
    const std::optional<SeparateRequest> request = request_to_queue();
    if (!request)
        return 0;
    return queue_.add(pasted.links, *request).size();
}

// The request is queued as it stands, with its own sources: the panel's check boxes and the
// session's settings are not applied, so the caller must have set them.
qsizetype QueuePanel::queue_request(const SeparateRequest& request)
{
    if (!queue_here())
        return 0;
    return queue_.add(request.sources, request).size();
}

// The recordings folder is just the fallback; the prompter prefers the folder last used for local
// media. Since the filter also offers all files, queue_paths() still has to pick out what can be
// queued.
void QueuePanel::choose_files()
{
    const QStringList files = prompter_.open_files(window(), FileDialogKind::local_media,
        QStringLiteral("Queue Audio/Video Files"), session_.recordings_dir(),
            QStringLiteral("Media Files (*.wav *.flac *.mp3 *.m4a *.ogg *.opus *.webm *.mp4 *.mov *.mkv *.avi *.wma "
                           "*.aif *.aiff);;All Files (*)"));
    // A cancelled dialog gives an empty list, for which queue_paths() would show its message about
    // finding nothing.
    if (!files.isEmpty())
        queue_paths(files);
}

void QueuePanel::paste_links()
{
    const QString text = QApplication::clipboard()->text();
    // Covers a clipboard that holds no text as well as one with blanks alone, so that the button
    // does not seem dead.
    if (text.trimmed().isEmpty()) {
        prompter_.inform(window(), QStringLiteral("Nothing to Paste"),
                         QStringLiteral("Copy one link a line first, then press Paste Links."));
        return;
    }
    queue_text(text);
}

// The ids are gathered once, before the first call, so a rebuild of the list during the loop
// cannot disturb it. One unfinished song is enough to enable the button, so finished ones in a
// mixed selection are passed on too.
void QueuePanel::cancel_chosen()
{
    for (const quint64 id : chosen_ids())
        queue_.cancel(id);
}

void QueuePanel::remove_chosen()
{
    queue_.remove(chosen_ids());
}

void QueuePanel::retry_chosen()
{
    for (const quint64 id : chosen_ids())
        queue_.retry(id);
}

// Reached from the button and from activating a row, so every condition is tested again here:
// exactly one song chosen, still in the queue, done, and with a stems folder. Otherwise nothing
// happens.
void QueuePanel::open_chosen()
{
    const QList<quint64> ids = chosen_ids();
    if (ids.size() != 1)
        return;
    const std::optional<QueuedSong> song = queue_.song(ids.first());
    if (!song || song->state != QueuedState::Done || song->stems_dir.isEmpty())
        return;
    session_.open_song(song->stems_dir, song->name);
}

void QueuePanel::show_queue()
{
    // While this is set, on_rows_moved() leaves the queue alone: the rows are being rebuilt from
    // the queue and are no order of the user's.
    showing_ = true;
    // Must be read before clear(), which drops the selection with the rows. The selection is
    // restored by id, so it follows a song to its new row, and a song that has left the queue
    // simply finds no row.
    const QList<quint64> chosen = chosen_ids();
    queue_list_->clear();
    for (const QueuedSong& song : queue_.songs()) {
        auto* item = new QListWidgetItem(queued_song_text(song), queue_list_);
        item->setData(ID_ROLE, song.id);
        if (song.state == QueuedState::Failed)
            item->setToolTip(song.error.left(2000));
        // Works because the constructor above has already put the item into the list; an item
        // outside a list has no selection to set.
        item->setSelected(chosen.contains(song.id));
    }
    showing_ = false;
    // Needed even when the selection is the same as before, because the state of a chosen song may
    // have changed.
    update_buttons();
}

// Rewrites the text in place and leaves the buttons as they are. A report for a song no longer in
// the queue is dropped.
void QueuePanel::show_progress(quint64 id)
{
    const std::optional<QueuedSong> song = queue_.song(id);
    if (!song)
        return;
    for (int row = 0; row < queue_list_->count(); ++row) {
        QListWidgetItem* item = queue_list_->item(row);
        if (item->data(ID_ROLE).toULongLong() == id)
            item->setText(queued_song_text(*song));
    }
}

// The ids come in the order of the rows, from top to bottom, whatever order they were clicked in.
QList<quint64> QueuePanel::chosen_ids() const
{
    QList<quint64> ids;
    for (int row = 0; row < queue_list_->count(); ++row)
        if (queue_list_->item(row)->isSelected())
            ids.append(queue_list_->item(row)->data(ID_ROLE).toULongLong());
    return ids;
}

// A button is enabled when at least one chosen song suits it, not when all do: with a running and
// a failed song chosen, Cancel, Remove and Retry are enabled and Open is not. Chosen ids the queue
// no longer knows are skipped.
void QueuePanel::update_buttons()
{
    bool any_unfinished = false;
    bool any_removable = false;
    bool any_retry = false;
    bool one_done = false;
    const QList<quint64> ids = chosen_ids();
    for (const quint64 id : ids) {
        const std::optional<QueuedSong> song = queue_.song(id);
        if (!song)
            continue;
        any_unfinished = any_unfinished || !song->finished();
        any_removable = true;
        any_retry = any_retry || song->state == QueuedState::Failed || song->state == QueuedState::Cancelled;
        // A plain assignment is enough here: it can be true only with a single id, and then the
        // loop runs once.
        one_done = ids.size() == 1 && song->state == QueuedState::Done;
    }
    // Another window runs the queue: this one shows it, and changes nothing.
    const bool here = !queue_.runs_elsewhere();
    cancel_btn_->setEnabled(here && any_unfinished);
    remove_btn_->setEnabled(here && any_removable);
    retry_btn_->setEnabled(here && any_retry);
    // Does not ask who runs the queue: opening a finished song changes this window's session, not
    // the queue.
    open_btn_->setEnabled(one_done);
    add_btn_->setEnabled(here);
    paste_btn_->setEnabled(here);
    // Without this a row could still be dragged into an order that the queue does not have.
    queue_list_->setDragDropMode(here ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    const QString elsewhere = QStringLiteral("Another stemdesk window runs this queue: it is shown here as that one "
                                             "keeps it, and songs are queued there.");
    queue_list_->setToolTip(here ? QStringLiteral("Songs separated one after another beside the current song; drag to "
                                                  "reorder, double-click a done one to open it")
                                 : elsewhere);
}

// Runs from the event loop after the drop, so changes to the queue, and a rebuild of the list that
// follows from them, do not happen inside the model's own move.
void QueuePanel::on_rows_moved()
{
    if (showing_)
        return;
    // Each song is put where the list now shows it.
    for (int row = 0; row < queue_list_->count(); ++row) {
        // The queue's songs are read anew for each row, since a move shifts those after it. With
        // A, B, C queued and C dragged to the top, row 0 shows C where the queue has A, so C moves
        // to 0; rows 1 and 2 then agree and cause no call. Rows beyond the queue's end are
        // skipped.
        const quint64 id = queue_list_->item(row)->data(ID_ROLE).toULongLong();
        if (row < queue_.songs().size() && queue_.songs()[row].id != id)
            queue_.move(id, row);
    }
}

}  // namespace stemdesk
