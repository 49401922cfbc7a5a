#pragma once

// The window's own player, shared by the quick-play pads and segment
// playback: starting one stops the other. A segment's end is watched through
// the player's position reports.

#include <QObject>
#include <QString>

#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace stemdesk {

class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    explicit PreviewPlayer(QObject* parent = nullptr);

    // Plays `path` from its beginning. A segment being watched stays
    // watched: a pad pressed during a segment is cut at the segment's end.
    void play_file(const QString& path);
    // Plays `path` from `start_ms` and stops at the first position report
    // at or after `end_ms`.
    void play_segment(const QString& path, qint64 start_ms, qint64 end_ms);
    // Stops the player and the segment watch.
    void stop();
    // Ends the segment watch and lets the player go on.
    void end_segment_watch();

    bool segment_active() const { return seg_active_; }
    std::optional<qint64> segment_end_ms() const { return seg_end_ms_; }
    QMediaPlayer* media_player() const { return player_; }

private:
    void on_position_changed(qint64 position_ms);

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    bool seg_active_ = false;
    std::optional<qint64> seg_end_ms_;
};

}  // namespace stemdesk
