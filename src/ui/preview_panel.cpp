/*
 * Builds the panel for auditioning stems and keeps it in step with the StemSession it is given. A
 * button that changes the list calls the session, whose stems_changed signal leads back to
 * show_list; that one method refills the list and then brings the buttons, the preview window and
 * the mixer into line. Sound started from the panel goes through one PreviewPlayer, whose signals
 * drive the playing marks and times. List rows stand only for items whose files exist, so a row
 * number must be translated before it reaches the session. The preview window and the mixer are
 * made on first use and belong to the top-level window, not to the panel.
 */
#include "ui/preview_panel.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMediaPlayer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/file_copy.h"
#include "core/file_names.h"
#include "jobs/song_jobs.h"
#include "mixer/mixer_tracks.h"
#include "mixer/song_remainder.h"
#include "practice/mixer_session.h"
#include "session/stem_rules.h"
#include "session/stem_session.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/mixer/mixer_window.h"
#include "ui/preview_player.h"
#include "ui/preview_popup.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

// What plays is marked whatever the theme: its pad framed, its time shown.
const QString PLAYING_SHEET = QStringLiteral(
    "QFrame#stemPad[playing=\"true\"] { border: 2px solid #2ecc71; }"
    "QLabel#playingTime { color: #2ecc71; font-weight: bold; }");

// Makes the label for a running time, used by the pads and by the segment row. Its object name is
// what PLAYING_SHEET selects on, so renaming it here alone would lose the green bold text.
QLabel* make_time_label()
{
    // The width is measured from 35999000 ms, which is 35999 s or 9 h 59 min 59 s, plus 8 pixels
    // to spare. The label stays empty until something plays, so without a minimum size the row
    // would shift at each start and stop.
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("playingTime"));
    label->setAlignment(Qt::AlignCenter);
    // As wide and as high as the longest time, so that nothing moves when
    // it appears.
    label->setMinimumSize(label->fontMetrics().horizontalAdvance(PreviewPanel::playing_time_text(35999000)) + 8,
                          label->fontMetrics().height());
    return label;
}

}  // namespace

// One quick-play pad: its title above a Play and a Stop button and the
// time of its stem while it plays, in a frame that themes style as
// "stemPad".
QFrame* PreviewPanel::make_pad(const QString& title, Pad& pad)
{
    // The frame has no parent yet; it gets one when build_pads adds it to the row's layout. The
    // pad's other widgets are reached through the pointers stored in `pad`, which this method
    // fills.
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("stemPad"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setMinimumHeight(90);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // PLAYING_SHEET draws the green border only where this property is true. Setting it here gives
    // the style a defined value before anything has played.
    frame->setProperty("playing", false);
    auto* layout = new QVBoxLayout(frame);
    layout->setSpacing(2);
    pad.title_lbl = new QLabel;
    pad.title_lbl->setAlignment(Qt::AlignHCenter);
    pad.title_lbl->setWordWrap(true);
    layout->addWidget(pad.title_lbl);
    auto* row = new QHBoxLayout;
    pad.play_btn = make_button(QStringLiteral("Play"), 110, false);
    pad.stop_btn = make_button(QStringLiteral("Stop"), 110, false);
    // This has to follow the making of the title label and both buttons, because naming a pad
    // writes to all three of them.
    name_pad(pad, title);
    row->addStretch();
    row->addWidget(pad.play_btn);
    row->addWidget(pad.stop_btn);
    row->addStretch();
    layout->addLayout(row);
    pad.time_lbl = make_time_label();
    layout->addWidget(pad.time_lbl);
    pad.frame = frame;
    return frame;
}

// Order matters here: the widgets are made first, then the signals are connected, and the list is
// filled last. The session, the jobs and the prompter are kept as references, so they must outlive
// the panel.
PreviewPanel::PreviewPanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session), jobs_(jobs), prompter_(prompter), player_(new PreviewPlayer(this))
{
    // Set on the panel itself, the sheet reaches the pads and time labels below it, including
    // those added later.
    setStyleSheet(PLAYING_SHEET);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* prev = new QGroupBox(QStringLiteral("Preview (Drag files from list to your DAW)"));
    outer->addWidget(prev);
    auto* layout = new QVBoxLayout(prev);

    build_pads(layout);

    auto* drum_group = new QGroupBox(QStringLiteral("Extract Drum Details"));
    auto* drum_row = new QHBoxLayout(drum_group);
    // One row of the table for the drum detail buttons. `field` is the address of a pointer inside
    // ui_, so the loop below can store each new button in its own member; `role` goes to the
    // extraction and `what` only into the tooltip.
    struct DetailSpec {
        QPushButton** field;
        QString text;
        QString role;
        QString what;
    };
    const DetailSpec drum_buttons[] = {
        {&ui_.kick_extract_btn, QStringLiteral("Extract Kick"), QStringLiteral("kick"), QStringLiteral("kick drum")},
        {&ui_.snare_extract_btn, QStringLiteral("Extract Snare"), QStringLiteral("snare"), QStringLiteral("snare")},
        {&ui_.hh_extract_btn, QStringLiteral("Extract Hi-Hats"), QStringLiteral("hihat"), QStringLiteral("hi-hats")},
        {&ui_.perc_extract_btn, QStringLiteral("Extract Percussion"), QStringLiteral("percussion"),
         QStringLiteral("percussion")}};
    for (const DetailSpec& spec : drum_buttons) {
        *spec.field = make_button(spec.text, 150, false,
            QStringLiteral("Filter the %1 out of the drums stem into a stem of its own, added to the list").arg(spec.what));
        // The role is copied because the table lives only as long as this constructor, while the
        // click handler runs much later. The lambda then holds its own copy.
        const QString role = spec.role;
        connect(*spec.field, &QPushButton::clicked, this, [this, role] { extract_drum_detail(role); });
        drum_row->addWidget(*spec.field);
    }
    // The button starts hidden, and a click on it only asks the jobs to cancel. It is shown or
    // hidden solely by the running_changed handler below, so it stays visible until the jobs
    // report that the extraction has ended.
    ui_.details_cancel_btn = make_button(QStringLiteral("Cancel"), 100, true, QStringLiteral("Stop extracting the drum details."));
    ui_.details_cancel_btn->setAccessibleName(QStringLiteral("Cancel drum details"));
    ui_.details_cancel_btn->hide();
    connect(ui_.details_cancel_btn, &QPushButton::clicked, &jobs_, &SongJobs::cancel_details);
    drum_row->addWidget(ui_.details_cancel_btn);
    drum_row->addStretch();
    layout->addWidget(drum_group);

    auto* list_mgmt_row = new QHBoxLayout;
    ui_.add_wav_btn = make_button(QStringLiteral("Add WAV Files\u2026"), 180, true,
                                  QStringLiteral("Add WAV, FLAC or MP3 files to the list"));
    list_mgmt_row->addWidget(ui_.add_wav_btn);
    ui_.load_stems_folder_btn = make_button(QStringLiteral("Add Folder of Stems\u2026"), 180, true,
        QStringLiteral("Add the stems of a folder to the list, sorted out by their names"));
    list_mgmt_row->addWidget(ui_.load_stems_folder_btn);
    ui_.refresh_stems_btn = make_button(QStringLiteral("Refresh Stems Folder"), 200, false,
        QStringLiteral("Re-scan the most recent stems folder and reload the Preview list."));
    list_mgmt_row->addWidget(ui_.refresh_stems_btn);
    ui_.remove_sel_btn = make_button(QStringLiteral("Remove Selected"), 150, false,
                                     QStringLiteral("Take the selected items off the list (their files stay)"));
    list_mgmt_row->addWidget(ui_.remove_sel_btn);
    ui_.clear_list_btn = make_button(QStringLiteral("Clear List"), 130, false,
                                     QStringLiteral("Empty the list (the files stay)"));
    list_mgmt_row->addWidget(ui_.clear_list_btn);
    ui_.open_preview_btn = make_button(QStringLiteral("Open Preview Window"), 180, true,
        QStringLiteral("Open the Preview Player: the list's files in a window of their own, with a seek bar"));
    list_mgmt_row->addWidget(ui_.open_preview_btn);
    list_mgmt_row->addStretch();
    layout->addLayout(list_mgmt_row);

    ui_.preview_list = new DraggableStemListWidget(this);
    ui_.preview_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui_.preview_list->setMinimumHeight(110);
    ui_.preview_list->setToolTip(QStringLiteral(
        "The stems to audition: Space plays or stops the selected one; drag files into your DAW"));
    ui_.preview_list->setAccessibleName(QStringLiteral("Preview list"));
    // The list's events pass through the panel's eventFilter before the list handles them, which
    // lets the panel act on a key such as Space first.
    ui_.preview_list->installEventFilter(this);
    layout->addWidget(ui_.preview_list, 1);
    // Hidden until show_list has a remainder level to show.
    ui_.remainder_lbl = new QLabel(this);
    ui_.remainder_lbl->setAccessibleName(QStringLiteral("Remainder"));
    ui_.remainder_lbl->setToolTip(QStringLiteral(
        "What the separation left out of the stems (the song less their sum), against the song: the Mixer's "
        "Remainder row plays it"));
    ui_.remainder_lbl->hide();
    layout->addWidget(ui_.remainder_lbl);

    auto* segment_row = new QHBoxLayout;
    auto* start_lbl = new QLabel(QStringLiteral("Start"));
    segment_row->addWidget(start_lbl);
    ui_.start_edit = new QLineEdit;
    ui_.start_edit->setAccessibleName(QStringLiteral("Segment start"));
    start_lbl->setBuddy(ui_.start_edit);
    ui_.start_edit->setPlaceholderText(QStringLiteral("mm:ss or seconds"));
    ui_.start_edit->setFixedWidth(110);
    ui_.start_edit->setToolTip(QStringLiteral("Where the segment of the selected item starts (1:05 or 65)"));
    keep_placeholder_whole(ui_.start_edit);
    segment_row->addWidget(ui_.start_edit);
    auto* end_lbl = new QLabel(QStringLiteral("End"));
    segment_row->addWidget(end_lbl);
    ui_.end_edit = new QLineEdit;
    ui_.end_edit->setAccessibleName(QStringLiteral("Segment end"));
    end_lbl->setBuddy(ui_.end_edit);
    ui_.end_edit->setPlaceholderText(QStringLiteral("mm:ss or seconds"));
    ui_.end_edit->setFixedWidth(110);
    ui_.end_edit->setToolTip(QStringLiteral("Where the segment of the selected item ends (1:30 or 90)"));
    keep_placeholder_whole(ui_.end_edit);
    segment_row->addWidget(ui_.end_edit);
    ui_.play_btn = make_button(QStringLiteral("Play Segment"), 150, false,
                               QStringLiteral("Play the selected item from Start to End"));
    segment_row->addWidget(ui_.play_btn);
    ui_.stop_btn = make_button(QStringLiteral("Stop"), 120, false,
                               QStringLiteral("Stop what plays in this window (usable while something plays)"));
    segment_row->addWidget(ui_.stop_btn);
    ui_.segment_time_lbl = make_time_label();
    segment_row->addWidget(ui_.segment_time_lbl);
    ui_.save_preview_btn = make_button(QStringLiteral("Save Preview as WAV\u2026"), 200, false,
                                       QStringLiteral("Save a copy of the selected item's file"));
    segment_row->addWidget(ui_.save_preview_btn);
    segment_row->addStretch();
    ui_.open_mixer_btn = make_button(QStringLiteral("Open Mixer"), 150, false,
        QStringLiteral("Open the Mixer: every stem in sync, with mute, solo, level, and A/B between original "
                       "and repaired stems"));
    segment_row->addWidget(ui_.open_mixer_btn);
    layout->addLayout(segment_row);

    connect(ui_.add_wav_btn, &QPushButton::clicked, this, &PreviewPanel::choose_wav_files);
    connect(ui_.load_stems_folder_btn, &QPushButton::clicked, this, &PreviewPanel::choose_stems_folder);
    connect(ui_.refresh_stems_btn, &QPushButton::clicked, this, &PreviewPanel::refresh_from_stems_folder);
    connect(ui_.remove_sel_btn, &QPushButton::clicked, this, &PreviewPanel::remove_selected);
    connect(ui_.clear_list_btn, &QPushButton::clicked, this, &PreviewPanel::clear_list);
    connect(ui_.open_preview_btn, &QPushButton::clicked, this, &PreviewPanel::open_preview_popup);
    connect(ui_.open_mixer_btn, &QPushButton::clicked, this, &PreviewPanel::open_mixer);
    connect(ui_.preview_list, &QListWidget::itemSelectionChanged, this, &PreviewPanel::on_selection_changed);
    connect(ui_.play_btn, &QPushButton::clicked, this, &PreviewPanel::play_segment);
    connect(ui_.stop_btn, &QPushButton::clicked, this, &PreviewPanel::stop_playback);
    connect(ui_.save_preview_btn, &QPushButton::clicked, this, &PreviewPanel::save_preview_wav);
    // Playing marks follow the player's signals rather than the clicks, so they also change when a
    // file runs out or a segment reaches its end.
    connect(player_, &PreviewPlayer::playing_changed, this, &PreviewPanel::show_playing);
    connect(player_, &PreviewPlayer::position_changed, this, &PreviewPanel::show_position);
    connect(&session_, &StemSession::source_changed, this, &PreviewPanel::on_source_changed);
    connect(&session_, &StemSession::stems_changed, this, &PreviewPanel::show_list);
    // The handler asks the session for the folder at the time of the signal: an empty path means
    // there is nothing to scan again, so the button goes off.
    connect(&session_, &StemSession::stems_dir_changed, this,
        [this] { ui_.refresh_stems_btn->setEnabled(!session_.stems_dir().isEmpty()); });
    // running_changed can also tell of other jobs, so the handler asks whether drum details are
    // what is being extracted before it shows the Cancel button.
    connect(&jobs_, &SongJobs::running_changed, this,
            [this] { ui_.details_cancel_btn->setVisible(jobs_.extracting_details()); });
    // The signals report only later changes, so what the session already holds has to be shown
    // once by hand. It must come last, since show_list uses the widgets made above.
    show_list();
}

// The mixer's parent is the top-level window, so it would not go with the panel as a child does.
// mixer_ is a QPointer: if the window has destroyed the mixer already it is null, and deleting
// null does nothing.
PreviewPanel::~PreviewPanel()
{
    delete mixer_;
}

// Lays out the eight pads in two group boxes of four: the main stems above, the drum details
// below. Each table row ties a title and a key to the Pad in ui_ that make_pad fills.
void PreviewPanel::build_pads(QVBoxLayout* layout)
{
    struct PadSpec {
        QString title;
        QString key;
        Pad* pad;
    };
    const PadSpec rows[2][4] = {{{QStringLiteral("Drums"), QStringLiteral("drums"), &ui_.drum},
                                    {QStringLiteral("Bass"), QStringLiteral("bass"), &ui_.bass},
                                    {QStringLiteral("Vocals"), QStringLiteral("vocals"), &ui_.voc},
                                    {QStringLiteral("Melody"), QStringLiteral("melody"), &ui_.melody}},
        {{QStringLiteral("Kick"), QStringLiteral("kick"), &ui_.kick},
            {QStringLiteral("Snare"), QStringLiteral("snare"), &ui_.snare},
            {QStringLiteral("Hi-Hats"), QStringLiteral("hihat"), &ui_.hh},
            {QStringLiteral("Percussion"), QStringLiteral("perc"), &ui_.perc}}};
    // The empty second title leaves the lower box without a heading, so both rows read as one set
    // under "Quick-Play Stems".
    const QString group_titles[2] = {QStringLiteral("Quick-Play Stems"), QString()};
    for (int g = 0; g < 2; ++g) {
        auto* group = new QGroupBox(group_titles[g]);
        auto* row = new QHBoxLayout(group);
        for (const PadSpec& spec : rows[g]) {
            row->addWidget(make_pad(spec.title, *spec.pad), 1);
            // The key is copied for the click handler because the table is gone once this method
            // returns. Note that this pad's key is "perc", while the extract button for the same
            // part passes the role "percussion".
            const QString key = spec.key;
            connect(spec.pad->play_btn, &QPushButton::clicked, this, [this, key] { play_quick_stem(key); });
            // Stop needs no key: there is a single player, so the pads share the slot that the
            // segment row's Stop uses.
            connect(spec.pad->stop_btn, &QPushButton::clicked, this, &PreviewPanel::stop_playback);
        }
        layout->addWidget(group);
    }
}

// Null until open_preview_popup has made the window, and null again once Qt has destroyed it,
// because popup_ is a QPointer. Callers must check it each time.
PreviewPopup* PreviewPanel::popup() const
{
    return popup_;
}

// Null before the first open_mixer, and again after show_list has deleted the mixer for want of
// tracks.
MixerWindow* PreviewPanel::mixer() const
{
    return mixer_;
}

// Works from the current item, not from the set of selected ones that remove_selected uses. The
// file is checked at the time of the call, so an item whose file has vanished since the list was
// filled gives the same empty result as no item at all.
std::optional<QString> PreviewPanel::selected_path() const
{
    const QListWidgetItem* item = ui_.preview_list->currentItem();
    if (!item)
        return std::nullopt;
    return existing_file_path(item->data(Qt::UserRole));
}

// Each path is checked again at the time of the call. Files that have vanished since the list was
// filled are left out, and the rest keep the order of the rows.
QStringList PreviewPanel::item_paths() const
{
    QStringList paths;
    for (int row = 0; row < ui_.preview_list->count(); ++row) {
        if (const auto path = existing_file_path(ui_.preview_list->item(row)->data(Qt::UserRole)))
            paths.append(*path);
    }
    return paths;
}

void PreviewPanel::refill_popup()
{
    if (popup_)
        popup_->load_items(item_paths());
}

// Rebuilds everything that depends on the session's list, in a fixed order: remainder, rows,
// buttons, preview window, pads, mixer, and last the signal to the outside. It runs at the end of
// the constructor and on every stems_changed, so it must cope with an empty list and with windows
// that were never opened.
void PreviewPanel::show_list()
{
    // Without a stems folder there is nowhere to read a level from, so the value stays empty and
    // the label is hidden below.
    const std::optional<double> remainder =
        session_.stems_dir().isEmpty() ? std::nullopt : read_remainder_level(session_.stems_dir());
    ui_.remainder_lbl->setText(QStringLiteral("Remainder (what the stems leave out of the song): %1")
                                   .arg(remainder_text(remainder)));
    ui_.remainder_lbl->setVisible(remainder.has_value());
    // The current item stays current where its file is still listed.
    const std::optional<QString> current = selected_path();
    // The current path had to be read before this point, since clearing the list destroys the
    // items that hold it.
    QListWidget* list = ui_.preview_list;
    list->clear();
    int current_row = -1;
    for (const StemItem& stem : session_.items()) {
        // Items whose files are missing get no row, though they stay in the session. selected_rows
        // repeats this same test to get back from rows to items, so the two must be changed
        // together.
        if (!names_existing_file(stem.path))
            continue;
        const bool silent = session_.silent_roles().contains(stem.role);
        auto* item = new QListWidgetItem(stem_item_text(stem) + (silent ? QStringLiteral(" (silent)") : QString()));
        // The path is stored apart from the visible text, which may carry " (silent)" and cannot
        // serve to find the file. selected_path and item_paths read it from this role.
        item->setData(Qt::UserRole, stem.path);
        item->setToolTip(QDir::toNativeSeparators(stem.path));
        list->addItem(item);
        // If the same path is listed twice, the later row wins, since each match overwrites the
        // one before.
        if (current && *current == stem.path)
            current_row = list->count() - 1;
    }
    // With no match the list is left without a current item, for instance when the item was
    // removed or its file has gone.
    if (current_row >= 0)
        list->setCurrentRow(current_row);
    ui_.clear_list_btn->setEnabled(list->count() > 0);
    // Refilling drops the current item without a selection signal: the
    // buttons that need one follow here too.
    const bool has_current = list->currentItem() != nullptr;
    ui_.remove_sel_btn->setEnabled(has_current);
    ui_.save_preview_btn->setEnabled(has_current);
    ui_.play_btn->setEnabled(has_current);
    refill_popup();
    update_controls();
    // The mixer shows exactly the list's files: the same song's other rows
    // (a repair's, a drum detail) keep its transport; without any it goes.
    const MixerSong song = mixer_song_of(session_.items(), session_.stems_dir());
    // Songs are compared so that an unchanged one leaves the mixer alone. When no tracks are left,
    // deleting the window also clears the QPointer, and the next open_mixer makes a new one.
    if (mixer_ && mixer_->session().song() != song) {
        if (song.tracks.isEmpty())
            delete mixer_;
        else
            mixer_->set_song(song, session_.stems_dir(), session_.stems_song_start_s());
    }
    // Sent on every refill, even where the same item stays current, because its row and text may
    // be new.
    Q_EMIT selection_changed();
}

// Turns the selected list rows into indexes of the session's items. With items A, B and C where
// B's file is missing, the list shows A and C and item_of_row is [0, 2], so selecting row 1 gives
// index 2. Passing the row itself would hit B instead.
QList<int> PreviewPanel::selected_rows() const
{
    // List rows stand for the session's items whose files exist, in order.
    QList<int> item_of_row;
    const StemItems& items = session_.items();
    for (int i = 0; i < items.size(); ++i) {
        if (names_existing_file(items[i].path))
            item_of_row.append(i);
    }
    QList<int> rows;
    for (const QListWidgetItem* item : ui_.preview_list->selectedItems()) {
        const int row = ui_.preview_list->row(item);
        // The bound matters because files are checked afresh here: if one has gone since the list
        // was filled, there are fewer entries than rows.
        if (row >= 0 && row < item_of_row.size())
            rows.append(item_of_row[row]);
    }
    return rows;
}

void PreviewPanel::remove_selected()
{
    const QList<int> rows = selected_rows();
    if (!rows.isEmpty())
        session_.remove_items(rows);
}

// The widget is not touched here. It empties when the session reports the change and show_list
// runs.
void PreviewPanel::clear_list()
{
    session_.clear_items();
}

// A segment from 1:05 to 1:30 that is playing now runs on past 1:30, because the player no longer
// has an end to compare its position with.
void PreviewPanel::on_source_changed()
{
    // A new song: the player goes on; only the watch for a segment's end stops.
    player_->end_segment_watch();
}

// Play, save and remove all hang on there being a current item. An open preview window is moved to
// the same row, or to -1 when nothing is current.
void PreviewPanel::on_selection_changed()
{
    const bool has_current = ui_.preview_list->currentItem() != nullptr;
    ui_.play_btn->setEnabled(has_current);
    ui_.save_preview_btn->setEnabled(has_current);
    ui_.remove_sel_btn->setEnabled(has_current);
    if (popup_)
        popup_->set_current_row(ui_.preview_list->currentRow());
    Q_EMIT selection_changed();
}

void PreviewPanel::choose_wav_files()
{
    // The dialog opens in the stems folder if there is one, otherwise where the recordings are
    // kept.
    const QString dir = session_.stems_dir().isEmpty() ? session_.recordings_dir() : session_.stems_dir();
    const QStringList paths = prompter_.open_files(window(), FileDialogKind::stem_files, QStringLiteral("Add WAV/FLAC"), dir, QStringLiteral("Audio Files (*.wav *.flac *.mp3);;All Files (*)"));
    QStringList refused;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Only something that exists without being a regular file, such as a folder, is named in
        // the warning. The names are gathered first so that one message covers them all.
        if (info.exists() && !info.isFile())
            refused.append(QStringLiteral("%1 is not a regular file.").arg(path));
    }
    if (!refused.isEmpty())
        prompter_.warn(window(), QStringLiteral("Not a File"), refused.join(QLatin1Char('\n')));
    if (!paths.isEmpty())
        session_.add_files(paths);
}

void PreviewPanel::choose_stems_folder()
{
    const QString dir = session_.stems_dir().isEmpty() ? session_.recordings_dir() : session_.stems_dir();
    const QString folder =
        prompter_.existing_dir(window(), FileDialogKind::stems_folder, QStringLiteral("Choose Folder of Stems"), dir);
    if (folder.isEmpty())
        return;
    // A folder chosen by mistake costs nothing: the stems listed stay.
    const qsizetype found = stem_items_of_folder(folder).size();
    if (found == 0) {
        prompter_.inform(window(), QStringLiteral("No Stems Found"),
            QStringLiteral("%1 holds no stems: no .wav, .flac or .mp3 files named after their part (vocals, drums, bass, "
                           "other, ...).").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    session_.load_folder(folder);
    // Both values go into one arg call, which fills %1 and %2 in a single pass. A folder whose
    // name contains "%1" is therefore shown as it is.
    Q_EMIT happened(QStringLiteral("Stems loaded: %1 in %2")
                        .arg(found == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(found),
                             QDir::toNativeSeparators(folder)));
}

// The folder may have been removed or renamed since it was loaded. In that case, or when there is
// no folder, nothing happens and the list stays as it is.
void PreviewPanel::refresh_from_stems_folder()
{
    if (QFileInfo(session_.stems_dir()).isDir())
        session_.refresh_folder();
}

// The same message answers both a list without a current item and a current item whose file has
// gone, since selected_path returns nothing for either. Cancelling the file dialog ends quietly.
void PreviewPanel::save_preview_wav()
{
    const auto source = selected_path();
    if (!source) {
        prompter_.inform(
            window(), QStringLiteral("No Selection"), QStringLiteral("Select a WAV/FLAC item in the list."));
        return;
    }
    const QString suggested = base_name_without_ext(*source) + QStringLiteral("_copy.wav");
    const QString target = prompter_.save_file(window(), FileDialogKind::saved_audio, QStringLiteral("Save Preview as WAV\u2026"), suggested, QStringLiteral("WAV (*.wav)"));
    if (target.isEmpty())
        return;
    // An empty string means the copy succeeded; otherwise it is the message to show.
    const QString error = copy_file_preserving(*source, target);
    if (error.isEmpty())
        prompter_.inform(window(), QStringLiteral("Saved"), QStringLiteral("Copied to:\n") + target);
    else
        prompter_.critical(window(), QStringLiteral("Save Error"), error);
}

// The window is made once and reused, but its items are loaded at each opening. They go in before
// the row is set, because the row counts within the newly loaded list.
void PreviewPanel::open_preview_popup()
{
    if (!popup_)
        popup_ = new PreviewPopup(window());
    popup_->load_items(item_paths());
    popup_->set_current_row(ui_.preview_list->currentRow());
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
}

// The preview window has a media player of its own, which the panel's Stop buttons do not reach,
// so it is stopped here before its window closes. Either window may never have been opened.
void PreviewPanel::close_windows()
{
    if (popup_) {
        popup_->media_player()->stop();
        popup_->close();
    }
    if (mixer_)
        mixer_->close();
}

// Does nothing when the session's items give no tracks. An open mixer is given a new song only if
// the song differs, so asking for the mixer again just brings it to the front with its state kept.
void PreviewPanel::open_mixer()
{
    const MixerSong song = mixer_song_of(session_.items(), session_.stems_dir());
    if (song.tracks.isEmpty())
        return;
    if (mixer_ && mixer_->session().song() != song)
        mixer_->set_song(song, session_.stems_dir(), session_.stems_song_start_s());
    if (!mixer_) {
        mixer_ = new MixerWindow(song, session_.stems_dir(), session_.stems_song_start_s(), window());
        // Needed only for a new window, and done before it is shown, so that the mixer has its
        // prompter by the time the user can act in it.
        mixer_->set_prompter(prompter_);
    }
    mixer_->show();
    mixer_->raise();
    mixer_->activateWindow();
}

}  // namespace stemdesk
