// Quick-play pads and segment playback on the dialog's own player. Pads
// and segments share that player, so starting one stops the other; the
// segment's end is watched through the player's position reports.

#include <QLineEdit>
#include <QListWidgetItem>
#include <QMediaPlayer>
#include <QPushButton>

#include <iterator>
#include <utility>

#include "core/helpers.h"
#include "ui/playback.h"
#include "session/pad_rules.h"
#include "session/stem_rules.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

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

// Seeks `player` to `ms` now and, where the back end is still loading the
// source (some load it in the background and drop earlier seeks), once more
// when it has loaded. A newer source cancels the pending seek.
void seek_when_loaded(QMediaPlayer* player, qint64 ms)
{
    player->setPosition(ms);
    if (player->mediaStatus() != QMediaPlayer::LoadingMedia)
        return;
    auto* pending = new QObject(player);
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, pending,
                     [player, ms, pending](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::LoadingMedia)
                             return;
                         if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                             status == QMediaPlayer::BufferedMedia)
                             player->setPosition(ms);
                         delete pending;
                     });
    QObject::connect(player, &QMediaPlayer::sourceChanged, pending, [pending] { delete pending; });
}

}  // namespace

void URLDemucsDialog::_update_quick_pads_enabled()
{
    const std::pair<QPushButton*, QPushButton*> pads[] = {
        {drum_play_btn, drum_stop_btn}, {bass_play_btn, bass_stop_btn}, {voc_play_btn, voc_stop_btn},
        {melody_play_btn, melody_stop_btn}, {kick_play_btn, kick_stop_btn}, {snare_play_btn, snare_stop_btn},
        {hh_play_btn, hh_stop_btn}, {perc_play_btn, perc_stop_btn}};
    // In the order of QUICK_PAD_KEYS.
    Q_ASSERT(QUICK_PAD_KEYS.size() == static_cast<qsizetype>(std::size(pads)));

    QStringList texts;
    for (const ListedItem& item : listed_items(preview_list))
        texts.append(item.text);
    for (std::size_t i = 0; i < std::size(pads); ++i) {
        const bool usable = pad_enabled(QUICK_PAD_KEYS.at(static_cast<qsizetype>(i)), _stems, texts);
        pads[i].first->setEnabled(usable);
        pads[i].second->setEnabled(usable);
    }
}

void URLDemucsDialog::_play_quick_stem(const QString& key)
{
    const auto file = pad_stem_file(key, _stems, listed_items(preview_list));
    if (!file) {
        _inform(QStringLiteral("Missing"), QStringLiteral("No '%1' audio.").arg(capitalized(key)));
        return;
    }
    // The segment state stays: a pad pressed during a segment is cut at
    // the segment's end like the segment itself.
    _player->stop();
    set_local_source(_player, *file);
    play_if_audible(_player);
}

void URLDemucsDialog::_play_segment()
{
    const auto path = _selected_preview_path();
    if (!path) {
        _inform(QStringLiteral("No File"), QStringLiteral("Select item."));
        return;
    }
    const auto start_ms = parse_time_to_ms(start_edit->text());
    const auto end_ms = parse_time_to_ms(end_edit->text());
    if (!start_ms || !end_ms || *end_ms <= *start_ms) {
        _warn(QStringLiteral("Invalid Range"), QStringLiteral("Enter valid times."));
        return;
    }
    _player->stop();
    set_local_source(_player, *path);
    _seg_end_ms = *end_ms;
    _seg_active = true;
    seek_when_loaded(_player, *start_ms);
    play_if_audible(_player);
}

void URLDemucsDialog::_stop_segment()
{
    _player->stop();
    _seg_active = false;
    _seg_end_ms.reset();
}

void URLDemucsDialog::_on_position_changed(qint64 position_ms)
{
    if (!_seg_active || !_seg_end_ms || position_ms < *_seg_end_ms)
        return;
    // Inactive first: stopping reports position 0 back into this watch.
    _seg_active = false;
    _player->stop();
}

}  // namespace stemdesk
