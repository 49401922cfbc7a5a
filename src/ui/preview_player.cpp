#include "ui/preview_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include "session/pad_rules.h"
#include "ui/playback.h"

namespace stemdesk {

namespace {

// Seeks `player` to `ms` now and, where the back end is still loading the
// source (some load it in the background and drop earlier seeks), once more
// when it has loaded. A newer source cancels the pending seek.
void seek_when_loaded(QMediaPlayer* player, qint64 ms)
{
    player->setPosition(ms);
    if (player->mediaStatus() != QMediaPlayer::LoadingMedia)
        return;
    auto* pending = new QObject(player);
    QObject::connect(
        player, &QMediaPlayer::mediaStatusChanged, pending, [player, ms, pending](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadingMedia)
                return;
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
                || status == QMediaPlayer::BufferedMedia)
                player->setPosition(ms);
            delete pending;
        });
    QObject::connect(player, &QMediaPlayer::sourceChanged, pending, [pending] { delete pending; });
}

}  // namespace

PreviewPlayer::PreviewPlayer(QObject* parent) : QObject(parent)
{
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
    connect(player_, &QMediaPlayer::positionChanged, this, &PreviewPlayer::on_position_changed);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, &PreviewPlayer::playing_changed);
}

QString PreviewPlayer::playing_owner() const
{
    return player_->playbackState() == QMediaPlayer::PlayingState ? owner_ : QString();
}

QString PreviewPlayer::playing_path() const
{
    return player_->playbackState() == QMediaPlayer::PlayingState ? path_ : QString();
}

// Stopping first: the stop's report belongs to the old owner.
void PreviewPlayer::start(const QString& path, const QString& owner)
{
    player_->stop();
    owner_ = owner;
    path_ = path;
    set_local_source(player_, path);
}

void PreviewPlayer::play_file(const QString& path, const QString& owner)
{
    start(path, owner);
    play_if_audible(player_);
    Q_EMIT playing_changed();
}

void PreviewPlayer::play_segment(const QString& path, qint64 start_ms, qint64 end_ms)
{
    start(path, SEGMENT);
    seg_end_ms_ = end_ms;
    seg_active_ = true;
    seek_when_loaded(player_, start_ms);
    play_if_audible(player_);
    Q_EMIT playing_changed();
}

void PreviewPlayer::stop()
{
    seg_active_ = false;
    seg_end_ms_.reset();
    player_->stop();
    Q_EMIT playing_changed();
}

void PreviewPlayer::end_segment_watch()
{
    seg_active_ = false;
    seg_end_ms_.reset();
    Q_EMIT playing_changed();
}

void PreviewPlayer::on_position_changed(qint64 position_ms)
{
    if (!segment_reached_end(seg_active_, seg_end_ms_, position_ms)) {
        if (player_->playbackState() == QMediaPlayer::PlayingState)
            Q_EMIT position_changed(position_ms);
        return;
    }
    // Inactive first: stopping reports position 0 back into this watch.
    seg_active_ = false;
    player_->stop();
    Q_EMIT playing_changed();
}

}  // namespace stemdesk
