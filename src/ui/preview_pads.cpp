// The preview panel's playing and deriving: the eight quick-play pads,
// segment playback and the list's Space key on the panel's player, the
// marks of what plays, and the drum details (the song's jobs derive them).

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMediaPlayer>
#include <QStyle>
#include <QProgressBar>
#include <QPushButton>

#include <iterator>

#include "core/file_names.h"
#include "core/time_text.h"
#include "core/tools.h"
#include "mixer/mixer_tracks.h"
#include "session/pad_rules.h"
#include "session/stem_rules.h"
#include "session/stem_session.h"
#include "ui/draggable_stem_list_widget.h"
#include "jobs/song_jobs.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"
#include "ui/prompts.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

// Copies the rows, in list order, into plain text and data pairs, so that the pad rules can work
// on them without the widget.
QList<ListedItem> listed_items(const QListWidget* list)
{
    QList<ListedItem> items;
    items.reserve(list->count());
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        items.append({item->text(), item->data(Qt::UserRole)});
    }
    return items;
}

}  // namespace

// The integer division drops the part of a second, so the text shows full seconds played: 61999 ms
// counts as 61 s, not 62.
QString PreviewPanel::playing_time_text(qint64 position_ms)
{
    return QStringLiteral("\u25B6 ") + fmt_hms_from_seconds(static_cast<double>(position_ms / 1000));
}

// The pads in the order of QUICK_PAD_KEYS.
std::array<PreviewPanel::Pad, 8> PreviewPanel::pads() const
{
    // The pads are returned by value, but their widgets are pointers, so changes made through the
    // array reach the real pads. An index into QUICK_PAD_KEYS is used directly as an index here,
    // so both have to change together.
    return {ui_.drum, ui_.bass, ui_.voc, ui_.melody, ui_.kick, ui_.snare, ui_.hh, ui_.perc};
}

void PreviewPanel::name_pad(const Pad& pad, const QString& title)
{
    // update_controls() calls this for each stem pad every time, mostly with the same title.
    // Returning here also leaves the tooltip alone, so a tooltip changed elsewhere has to be set
    // back there.
    if (pad.title_lbl->text() == title)
        return;
    pad.title_lbl->setText(title);
    pad.play_btn->setToolTip(QStringLiteral("Play the %1 stem from its start").arg(title.toLower()));
    pad.stop_btn->setToolTip(QStringLiteral("Stop the %1 stem (usable while it plays)").arg(title.toLower()));
    pad.play_btn->setAccessibleName(QStringLiteral("Play ") + title);
    pad.stop_btn->setAccessibleName(QStringLiteral("Stop ") + title);
}

// A stem pad's role can differ from its key, since it depends on the stems and the listed names.
// The pads after the first STEM_PAD_COUNT, and keys that are not in the list, stand for
// themselves.
QString PreviewPanel::pad_role(const QString& key) const
{
    const qsizetype i = QUICK_PAD_KEYS.indexOf(key);
    if (i < 0 || i >= STEM_PAD_COUNT)
        return key;
    QStringList texts;
    for (const ListedItem& item : listed_items(ui_.preview_list))
        texts.append(item.text);
    return stem_pad_roles(session_.stems(), texts).at(i);
}

// Brings pads and buttons in line with the session and the list. It reads both afresh and keeps
// nothing between calls, so it has to run after either has changed. It ends with show_playing(),
// which sets the Stop buttons and the marks.
void PreviewPanel::update_controls()
{
    const auto all = pads();
    // The loops here and in show_playing() take keys and pads by the same index, which would run
    // past the end of the shorter one.
    Q_ASSERT(QUICK_PAD_KEYS.size() == static_cast<qsizetype>(all.size()));
    QStringList texts;
    for (const ListedItem& item : listed_items(ui_.preview_list))
        texts.append(item.text);
    const StemMap stems = session_.stems();
    // The stem pads follow the stems: the rest of a song separated into
    // two stems takes a pad that has no stem of its own.
    const QStringList roles = stem_pad_roles(stems, texts);
    for (qsizetype i = 0; i < STEM_PAD_COUNT; ++i)
        name_pad(all[static_cast<std::size_t>(i)], role_label(roles.at(i)));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto at = static_cast<qsizetype>(i);
        const QString role = at < STEM_PAD_COUNT ? roles.at(at) : QUICK_PAD_KEYS.at(at);
        // A silent stem gets no pad: the list still plays it, if asked.
        const bool silent = session_.silent_roles().contains(role);
        all[i].play_btn->setEnabled(!silent && pad_enabled(role, stems, texts));
        // A stem pad's tooltip is written on every pass in both cases. name_pad() skips a pad
        // whose title is unchanged, so the text about silence would otherwise stay after the stem
        // is no longer silent.
        if (silent)
            all[i].play_btn->setToolTip(QStringLiteral("The %1 stem is silent: the song has no such part "
                                                       "(play it from the list to hear what it holds)")
                                            .arg(role_label(role).toLower()));
        else if (at < STEM_PAD_COUNT)
            all[i].play_btn->setToolTip(QStringLiteral("Play the %1 stem from its start").arg(role_label(role).toLower()));
    }
    const bool has_drums = names_existing_file(session_.stems().value(QStringLiteral("drums")));
    // Two stems without the drums: say why there is nothing to derive from.
    const QString no_drums = no_drums_stem_text(session_.stems());
    for (QPushButton* b : {ui_.kick_extract_btn, ui_.snare_extract_btn, ui_.hh_extract_btn, ui_.perc_extract_btn}) {
        b->setEnabled(has_drums);
        set_tip_reason(b, no_drums);
    }
    ui_.open_mixer_btn->setEnabled(!mixer_tracks_of(session_.items()).isEmpty());
    show_playing();
}

// Marks what plays where it was started, and enables the Stop buttons that
// would stop something: the playing pad's, and the segment row's while
// anything plays or a segment's end is watched.
void PreviewPanel::show_playing()
{
    const QString owner = player_->playing_owner();
    const auto all = pads();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool playing = owner == QUICK_PAD_KEYS.at(static_cast<qsizetype>(i));
        all[i].stop_btn->setEnabled(playing);
        if (!playing)
            all[i].time_lbl->clear();
        // A style sheet rule that depends on a property is applied again only when the widget is
        // repolished. Doing so just on a change spares the other pads. A frame that has never
        // played has no such property, which reads as false.
        if (all[i].frame->property("playing").toBool() != playing) {
            all[i].frame->setProperty("playing", playing);
            all[i].frame->style()->unpolish(all[i].frame);
            all[i].frame->style()->polish(all[i].frame);
        }
    }
    ui_.stop_btn->setEnabled(!owner.isEmpty() || player_->segment_active());
    // The segment row shows the time for segments and for files played from the list, so it is
    // cleared when a pad plays or nothing does.
    if (owner != PreviewPlayer::SEGMENT && owner != PreviewPlayer::LIST)
        ui_.segment_time_lbl->clear();

    const QString listed = owner == PreviewPlayer::LIST ? player_->playing_path() : QString();
    const QIcon playing_icon = style()->standardIcon(QStyle::SP_MediaPlay);
    for (int row = 0; row < ui_.preview_list->count(); ++row) {
        QListWidgetItem* item = ui_.preview_list->item(row);
        // The test for an empty path keeps rows without a path from matching when the list is not
        // what plays. Rows are compared by path, so two rows of the same file are both marked.
        const bool playing = !listed.isEmpty() && item->data(Qt::UserRole).toString() == listed;
        item->setIcon(playing ? playing_icon : QIcon());
    }
    // Fills in the time at once instead of waiting for the player's next change of position.
    if (!owner.isEmpty())
        show_position(player_->media_player()->position());
}

// Picks the label by what started the playback. With nothing playing, or an owner that is not a
// pad key, no label is found and nothing is written.
void PreviewPanel::show_position(qint64 position_ms)
{
    const QString owner = player_->playing_owner();
    QLabel* label = nullptr;
    if (owner == PreviewPlayer::SEGMENT || owner == PreviewPlayer::LIST) {
        label = ui_.segment_time_lbl;  // the list's own transport row
    } else {
        const auto all = pads();
        const qsizetype i = QUICK_PAD_KEYS.indexOf(owner);
        if (i >= 0)
            label = all[static_cast<std::size_t>(i)].time_lbl;
    }
    if (label)
        label->setText(playing_time_text(position_ms));
}

void PreviewPanel::play_quick_stem(const QString& key)
{
    const QString role = pad_role(key);
    const auto file = pad_stem_file(role, session_.stems(), listed_items(ui_.preview_list));
    if (!file) {
        prompter_.inform(window(), QStringLiteral("Missing"), QStringLiteral("No '%1' audio.").arg(role == key ? capitalized(key) : role_label(role)));
        return;
    }
    // The file comes from the role, but the owner passed on is the key. show_playing() and
    // show_position() look the owner up in QUICK_PAD_KEYS, so a role that is not a key would leave
    // the pad unmarked.
    player_->play_file(*file, key);
}

void PreviewPanel::toggle_current_item()
{
    const auto path = selected_path();
    if (!path)
        return;
    // Stops only what was started from the list. If the same file is playing from a pad or as a
    // segment, this starts it as a list item instead.
    if (player_->playing_owner() == PreviewPlayer::LIST && player_->playing_path() == *path)
        player_->stop();
    else
        player_->play_file(*path, PreviewPlayer::LIST);
}

// Sees the list's keys only if the panel is installed as its event filter. Returning true keeps a
// plain Space from the list, which would otherwise use it for its selection. Space with a modifier
// passes through.
bool PreviewPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_.preview_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            toggle_current_item();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewPanel::play_segment()
{
    const auto path = selected_path();
    if (!path) {
        prompter_.inform(window(), QStringLiteral("No File"), QStringLiteral("Select item."));
        return;
    }
    const auto start_ms = parse_time_to_ms(ui_.start_edit->text());
    const auto end_ms = parse_time_to_ms(ui_.end_edit->text());
    // A time that cannot be parsed is caught before the values are compared. An end equal to the
    // start is refused too, as it would leave nothing to play.
    if (!start_ms || !end_ms || *end_ms <= *start_ms) {
        prompter_.warn(window(), QStringLiteral("Invalid Range"), QStringLiteral("Enter valid times."));
        return;
    }
    player_->play_segment(*path, *start_ms, *end_ms);
}

void PreviewPanel::stop_playback()
{
    player_->stop();
}

// The outcome of the call is not looked at here and the pads are not refreshed; showing a new
// detail takes a later update_controls().
void PreviewPanel::extract_drum_detail(const QString& role)
{
    jobs_.extract_drum_details({role});
}

}  // namespace stemdesk
