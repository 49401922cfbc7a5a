/*
 * Lists the songs that a background scan finds and acts on the chosen one. rescan() starts a scan
 * under a new ticket; on_scanned() takes only the newest scan's result, keeps it in songs_, renews
 * the folder watches and has show_songs() rebuild the rows. Changes in the watched folders and the
 * session's stems_dir_changed lead back to rescan() through a short timer. A row carries its
 * song's folder as a key, and chosen() and listed() look that key up in songs_, so the actions
 * work on the latest scan's data.
 */
#include "ui/songs_panel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/outside_text.h"
#include "core/time_text.h"
#include "jobs/library_scan.h"
#include "jobs/song_plan.h"
#include "mixer/song_remainder.h"
#include "session/song_record.h"
#include "session/stem_session.h"
#include "ui/preview_panel.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

// How long the folders must stay still before they are scanned again.
constexpr int RESCAN_DELAY_MS = 500;

// The header labels in the constructor have to follow this order. COLUMNS comes last and so is the
// number of columns.
enum Column { NAME, FOLDER, MODEL, DATE, LENGTH, REPAIRED, DETAILS, REMAINDER, COLUMNS };

// Sorts the date and length columns by their values, not their texts.
class SongItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The tree calls this for pairs of rows while it sorts.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // An item that is in no tree has no sort column, so the first one is used.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // Compares the numbers that show_songs() put under Qt::UserRole, since as texts 10 would
        // come before 9. A song of unknown length holds -1 and sorts below the known lengths.
        if (column == DATE || column == LENGTH)
            return data(column, Qt::UserRole).toDouble() < other.data(column, Qt::UserRole).toDouble();
        // The other columns, the remainder among them, sort by the text shown, in the order of the
        // user's language.
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

}  // namespace

SongsPanel::SongsPanel(StemSession& session, PreviewPanel& preview, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session), preview_(preview), prompter_(prompter), watcher_(new QFileSystemWatcher(this)),
      rescan_timer_(new QTimer(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Songs"));
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);

    auto* filter_row = new QHBoxLayout;
    auto* filter_lbl = new QLabel(QStringLiteral("Filter"));
    filter_row->addWidget(filter_lbl);
    filter_edit_ = new QLineEdit;
    filter_edit_->setPlaceholderText(QStringLiteral("Part of a song's, folder's or model's name"));
    filter_edit_->setToolTip(QStringLiteral("Show only the songs whose name, folder or model holds this text"));
    filter_edit_->setClearButtonEnabled(true);
    filter_lbl->setBuddy(filter_edit_);
    filter_row->addWidget(filter_edit_, 1);
    layout->addLayout(filter_row);

    songs_list_ = new QTreeWidget;
    songs_list_->setAccessibleName(QStringLiteral("Songs list"));
    songs_list_->setToolTip(QStringLiteral(
        "Every song already separated in ~/recordings; double-click one to make it the current song"));
    songs_list_->setColumnCount(COLUMNS);
    songs_list_->setHeaderLabels({QStringLiteral("Song"), QStringLiteral("Folder"), QStringLiteral("Model"),
                                  QStringLiteral("Date"), QStringLiteral("Length"), QStringLiteral("Repaired"),
                                  QStringLiteral("Drum details"), QStringLiteral("Remainder")});
    songs_list_->setRootIsDecorated(false);
    songs_list_->setUniformRowHeights(true);
    songs_list_->setSortingEnabled(true);
    // Newest songs first until the user clicks another header.
    songs_list_->sortByColumn(DATE, Qt::DescendingOrder);
    songs_list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    songs_list_->setMinimumHeight(120);
    layout->addWidget(songs_list_, 1);
    unlisted_lbl_ = new QLabel;
    unlisted_lbl_->setAccessibleName(QStringLiteral("Folders not listed"));
    unlisted_lbl_->setWordWrap(true);
    // By default a label guesses whether its text is rich text, and a folder's name with tags in
    // it would be rendered instead of shown as it is.
    unlisted_lbl_->setTextFormat(Qt::PlainText);
    unlisted_lbl_->hide();
    layout->addWidget(unlisted_lbl_);

    record_lbl_ = new QLabel;
    record_lbl_->setAccessibleName(QStringLiteral("How it was made"));
    record_lbl_->setWordWrap(true);
    record_lbl_->setTextFormat(Qt::PlainText);
    record_lbl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    record_lbl_->hide();
    layout->addWidget(record_lbl_);

    auto* buttons = new QHBoxLayout;
    open_btn_ = make_button(QStringLiteral("Open Song"), 130, false,
                            QStringLiteral("Make the chosen song the current one: its stems in the list, the pads and "
                                           "the Mixer (double-click does the same)"));
    mixer_btn_ = make_button(QStringLiteral("Open in Mixer"), 140, false,
                             QStringLiteral("Make the chosen song the current one and open its stems in the Mixer"));
    folder_btn_ = make_button(QStringLiteral("Show in Folder"), 140, false,
                              QStringLiteral("Show the chosen song's stems folder in your file manager"));
    trash_btn_ = make_button(QStringLiteral("Move to Trash\u2026"), 150, false,
                             QStringLiteral("Move the chosen song's folder to the system's trash, after a question"));
    again_btn_ = make_button(QStringLiteral("Separate Again with These Settings"), 250, false,
                             QStringLiteral("Queue the chosen song to be separated again from its source, with the part, "
                                            "model and options it was made with"));
    for (QPushButton* b : {open_btn_, mixer_btn_, folder_btn_, trash_btn_, again_btn_})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Starting a running timer sets it back to the full delay. Changes at 0, 300 and 600 ms
    // therefore give one scan, at 1100 ms.
    rescan_timer_->setSingleShot(true);
    rescan_timer_->setInterval(RESCAN_DELAY_MS);
    connect(rescan_timer_, &QTimer::timeout, this, &SongsPanel::rescan);
    // qOverload<> picks the start() without arguments, which uses the interval set above. The
    // changed folder's path is dropped, since a scan covers the whole recordings folder.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, rescan_timer_, qOverload<>(&QTimer::start));
    connect(filter_edit_, &QLineEdit::textChanged, this, &SongsPanel::show_songs);
    connect(songs_list_, &QTreeWidget::itemSelectionChanged, this, &SongsPanel::update_buttons);
    // Comes on a double-click, and on Return where the platform activates rows that way.
    // open_chosen() takes neither item nor column and works on the current row.
    connect(songs_list_, &QTreeWidget::itemActivated, this, &SongsPanel::open_chosen);
    connect(open_btn_, &QPushButton::clicked, this, &SongsPanel::open_chosen);
    connect(mixer_btn_, &QPushButton::clicked, this, &SongsPanel::open_chosen_in_mixer);
    connect(folder_btn_, &QPushButton::clicked, this, &SongsPanel::show_chosen_in_folder);
    connect(trash_btn_, &QPushButton::clicked, this, &SongsPanel::trash_chosen);
    connect(again_btn_, &QPushButton::clicked, this, &SongsPanel::separate_chosen_again);
    // A separation that ends makes a new song.
    connect(&session_, &StemSession::stems_dir_changed, rescan_timer_, qOverload<>(&QTimer::start));
    // The first scan starts at once, without the timer's delay.
    rescan();
}

SongsPanel::~SongsPanel()
{
    // The destructor's body runs before the members and child widgets go, so the scan's thread is
    // dealt with while they all still exist.
    jobs_.stop_all_and_wait(JobTracker::TEARDOWN_LIMIT);
}

void SongsPanel::rescan()
{
    LibraryScanConfig cfg;
    cfg.recordings_dir = session_.recordings_dir();
    // Raising the number makes any earlier scan stale: its results carry the old number, and
    // on_scanned() and on_unlisted() drop them.
    cfg.ticket = ++scan_ticket_;
    // The two functions that do nothing take reports this panel does not show. The last one
    // receives the worker, to connect the one signal of it that start() is not given here.
    jobs_.start(this, scan_thread_, scan_worker_, std::move(cfg), [](int, const QString&) {},
                &SongsPanel::on_scanned, [](const QString&) {},
                std::function<void(LibraryScanWorker*)>([this](LibraryScanWorker* worker) {
                    connect(worker, &LibraryScanWorker::unlisted, this, &SongsPanel::on_unlisted);
                }));
}

void SongsPanel::on_unlisted(const QStringList& folders, int ticket)
{
    // The same test as in on_scanned(), so that a late report of an older scan cannot replace the
    // newest one's.
    if (ticket != scan_ticket_)
        return;
    // A few are named; a disk full of them does not fill the window.
    constexpr qsizetype NAMED = 3;
    // With five folders this becomes three names and "and 2 more"; with three or fewer, only the
    // names.
    QStringList names;
    for (const QString& folder : folders.mid(0, NAMED))
        names.append(one_line_text(QDir::toNativeSeparators(folder)));
    if (folders.size() > NAMED)
        names.append(QStringLiteral("and %1 more").arg(folders.size() - NAMED));
    // names.first() is reached only when there is exactly one folder, so it never meets an empty
    // list. In the other text the names are filled in last: a "%2" inside a folder's name would
    // otherwise be taken for a place to fill.
    unlisted_lbl_->setText(
        folders.size() == 1
            ? QStringLiteral("Not listed, since its name is not UTF-8 text: %1. Rename it to see its songs.").arg(names.first())
            : QStringLiteral("%1 folders are not listed, since their names are not UTF-8 text: %2. Rename them to see "
                             "their songs.")
                  .arg(folders.size())
                  .arg(names.join(QStringLiteral("; "))));
    // An empty list hides what an earlier scan had left on the label; the text made for it above
    // is never seen.
    unlisted_lbl_->setVisible(!folders.isEmpty());
}

void SongsPanel::on_scanned(const QList<LibrarySong>& songs, int ticket)
{
    if (ticket != scan_ticket_)
        return;  // a newer scan is on its way
    // Cleared by hand, so that scanning() turns false now and not only when the thread object is
    // deleted. A stale result returns before this and leaves the newer scan's thread in place.
    scan_thread_.clear();
    // Pointers that chosen() gave out before this line are no longer valid after it.
    songs_ = songs;
    watch(songs_);
    show_songs();
}

void SongsPanel::watch(const QList<LibrarySong>& songs)
{
    // The recordings folder and every folder between it and the songs'
    // model folders: a new song, a removed one, a new model or subfolder.
    QSet<QString> folders{session_.recordings_dir()};
    for (const LibrarySong& song : songs) {
        QDir dir(song.folder);
        // cdUp() runs first, so a song's own folder is not added, only those above it. With R as
        // the recordings folder, a song in R/a/m/s adds R/a/m and R/a and stops at R, which is in
        // the set already. The added slash keeps a neighbour such as R2 from counting as inside R.
        // cdUp() also fails, and ends the climb, where the folder above does not exist.
        while (dir.cdUp() && dir.absolutePath().startsWith(session_.recordings_dir() + QLatin1Char('/')))
            folders.insert(dir.absolutePath());
    }
    const QStringList watched = watcher_->directories();
    // Qt prints a warning when it is asked to remove an empty list.
    if (!watched.isEmpty())
        watcher_->removePaths(watched);
    // The watches are replaced as a whole, so folders that no longer hold songs drop out. The set
    // has already merged the folders that several songs share.
    watcher_->addPaths(QStringList(folders.cbegin(), folders.cend()));
}

void SongsPanel::show_songs()
{
    // Copied before clear() deletes the row that chosen() starts from. The choice is found again
    // by folder, so it survives a new scan as well as a new filter.
    const QString current = chosen() ? chosen()->folder : QString();
    // With sorting on, rows would be moved while their columns are still being filled.
    songs_list_->setSortingEnabled(false);
    songs_list_->clear();
    const QString filter = filter_edit_->text();
    for (const LibrarySong& song : filter_library(songs_, filter)) {
        auto* item = new SongItem(songs_list_);
        item->setText(NAME, song.complete ? song.name : song.name + QStringLiteral(" (incomplete)"));
        item->setText(FOLDER, song.subfolder);
        item->setText(MODEL, song.model);
        item->setText(DATE, QLocale().toString(song.date, QLocale::ShortFormat));
        // Milliseconds as a double, the type in which SongItem compares them.
        item->setData(DATE, Qt::UserRole, static_cast<double>(song.date.toMSecsSinceEpoch()));
        item->setText(LENGTH, song.length_s ? fmt_hms_from_seconds(*song.length_s) : QStringLiteral("?"));
        item->setData(LENGTH, Qt::UserRole, song.length_s.value_or(-1.0));
        item->setText(REPAIRED, song.repaired ? QStringLiteral("yes") : QString());
        item->setText(DETAILS, song.details ? QStringLiteral("yes") : QString());
        // What the separation left out of the stems, against the song.
        item->setText(REMAINDER, remainder_text(song.remainder_db));
        // The key by which chosen() and listed() find the song again; the name would not do, since
        // two folders can hold songs of the same name.
        item->setData(NAME, Qt::UserRole, song.folder);
        item->setToolTip(NAME, QDir::toNativeSeparators(song.folder));
        // A chosen song that is gone or filtered out matches no row, and then nothing is chosen.
        if (song.folder == current)
            songs_list_->setCurrentItem(item);
    }
    // Turning sorting on again also sorts the new rows, by the column and direction chosen before.
    songs_list_->setSortingEnabled(true);
    // Called directly, since the choice may have gone with the old rows, or its record may have
    // changed while the choice stayed the same.
    update_buttons();
}

QList<LibrarySong> SongsPanel::listed() const
{
    QList<LibrarySong> out;
    // Goes by the rows rather than by songs_, since only the rows have the filter and the sort
    // order applied.
    for (int row = 0; row < songs_list_->topLevelItemCount(); ++row) {
        const QString folder = songs_list_->topLevelItem(row)->data(NAME, Qt::UserRole).toString();
        for (const LibrarySong& song : songs_) {
            if (song.folder == folder)
                out.append(song);
        }
    }
    return out;
}

// Points into songs_, so the answer holds only until the next scan's result replaces that list.
// Code that opens a dialog and needs the song afterwards has to copy what it needs first. Null
// when no row is current or its folder is not in songs_.
const LibrarySong* SongsPanel::chosen() const
{
    const QTreeWidgetItem* item = songs_list_->currentItem();
    if (!item)
        return nullptr;
    const QString folder = item->data(NAME, Qt::UserRole).toString();
    for (const LibrarySong& song : songs_) {
        if (song.folder == folder)
            return &song;
    }
    return nullptr;
}

void SongsPanel::update_buttons()
{
    const bool any = chosen() != nullptr;
    // again_btn_ is left out on purpose: it needs a readable record as well as a choice, and
    // show_record() sets it.
    for (QPushButton* b : {open_btn_, mixer_btn_, folder_btn_, trash_btn_})
        b->setEnabled(any);
    show_record();
}

void SongsPanel::show_record()
{
    const LibrarySong* song = chosen();
    // Read from disk at every change of choice, since the scan's result is not used for it.
    const std::optional<SongRecord> record = song ? read_song_record(song->folder) : std::nullopt;
    // Text from a file of the song's folder: made printable, and kept short.
    record_lbl_->setText(record ? printable_text(song_record_text(*record)).left(600) : QString());
    record_lbl_->setVisible(record.has_value());
    again_btn_->setEnabled(record.has_value());
    again_btn_->setToolTip(record ? QStringLiteral("Queue the chosen song to be separated again from its source, with "
                                                   "the part, model and options it was made with")
                                  : QStringLiteral("Only a song separated here keeps how it was made"));
}

void SongsPanel::separate_chosen_again()
{
    const LibrarySong* song = chosen();
    // Read again at the click, so the request follows what the folder holds now and not what the
    // label showed.
    const std::optional<SongRecord> record = song ? read_song_record(song->folder) : std::nullopt;
    if (!record)
        return;
    const AgainOrProblem again = request_again(*record, session_.recordings_dir());
    // Without a request, the answer's problem holds the title and text to show.
    if (!again.request) {
        prompter_.warn(window(), again.problem.title, again.problem.text);
        return;
    }
    Q_EMIT separate_again_requested(*again.request);
}

void SongsPanel::open_chosen()
{
    const LibrarySong* song = chosen();
    if (!song)
        return;
    // The list can be older than the disk: the folder may have been removed since the last scan.
    // The new scan below then takes the row away.
    if (!QFileInfo(song->folder).isDir()) {
        prompter_.warn(window(), QStringLiteral("Song Gone"),
                       QStringLiteral("%1 is no longer there.").arg(QDir::toNativeSeparators(song->folder)));
        rescan();
        return;
    }
    session_.open_song(song->folder, song->name);
}

void SongsPanel::open_chosen_in_mixer()
{
    open_chosen();
    // open_chosen() answers nothing, so the session is asked whether its stems folder is now the
    // chosen song's. chosen() is called afresh, since the list may have changed while a message
    // was open.
    if (chosen() && session_.stems_dir() == chosen()->folder)
        preview_.open_mixer();
}

void SongsPanel::show_chosen_in_folder()
{
    const LibrarySong* song = chosen();
    if (song && !prompter_.prompts().show_folder(song->folder))
        prompter_.warn(window(), QStringLiteral("Cannot Open Folder"),
                       QStringLiteral("The file manager could not be started for %1.")
                           .arg(QDir::toNativeSeparators(song->folder)));
}

void SongsPanel::trash_chosen()
{
    const LibrarySong* song = chosen();
    if (!song)
        return;
    // Copied because the question below can stay open while a scan replaces songs_, after which
    // the song pointer must not be used.
    const QString folder = song->folder;
    const int answer = prompter_.prompts().ask(
        window(), QStringLiteral("Move to Trash?"),
        QStringLiteral("Move \"%1\" (%2), its stems, repairs and drum details, to the trash?")
            .arg(song->name, QDir::toNativeSeparators(folder)),
        {QStringLiteral("Move to Trash"), QStringLiteral("Keep It")});
    // The answer is the place of the button in the list: 0 is "Move to Trash", and anything else
    // leaves the folder alone.
    if (answer != 0)
        return;
    // Through the system's trash only: a song is never deleted outright.
    if (!QFile::moveToTrash(folder)) {
        prompter_.warn(window(), QStringLiteral("Cannot Move to Trash"),
                       QStringLiteral("%1 could not be moved to the trash; it is where it was.")
                           .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (session_.stems_dir() == folder)
        session_.refresh_folder();  // its stems are gone from the list too
    // Scans at once instead of waiting for the watcher and its delay, so the row goes soon after
    // the folder.
    rescan();
}

}  // namespace stemdesk
