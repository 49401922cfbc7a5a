#pragma once

// The window's own player, shared by the quick-play pads, segment playback
// and the preview list: starting one stops the other, so one stem plays at
// a time. Each playing is started for someone (a pad's key, the segment
// row, the list), so that the window can mark what plays and where. A
// segment's end is watched through the player's position reports.

#include <QObject>
#include <QString>

#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace stemdesk {

class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    // Who a playing was started for, besides the pads' keys.
    static inline const QString SEGMENT = QStringLiteral("segment");
    static inline const QString LIST = QStringLiteral("list");

    explicit PreviewPlayer(QObject* parent = nullptr);

    // Plays `path` from its beginning for `owner`. A segment being watched
    // stays watched: a pad pressed during a segment is cut at the
    // segment's end.
    void play_file(const QString& path, const QString& owner = QString());
    // Plays `path` from `start_ms` and stops at the first position report
    // at or after `end_ms`; its owner is SEGMENT.
    void play_segment(const QString& path, qint64 start_ms, qint64 end_ms);
    // Stops the player and the segment watch.
    void stop();
    // Ends the segment watch and lets the player go on.
    void end_segment_watch();

    bool segment_active() const { return seg_active_; }
    std::optional<qint64> segment_end_ms() const { return seg_end_ms_; }
    QMediaPlayer* media_player() const { return player_; }

    // Whom the playing is for while the player plays; empty otherwise.
    QString playing_owner() const;
    // The file that plays; empty when nothing plays.
    QString playing_path() const;

Q_SIGNALS:
    // What plays, or whether anything plays, may have changed.
    void playing_changed();
    // The position of what plays, in milliseconds from the file's start.
    void position_changed(qint64 position_ms);

private:
    void on_position_changed(qint64 position_ms);
    void start(const QString& path, const QString& owner);

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    bool seg_active_ = false;
    std::optional<qint64> seg_end_ms_;
    QString owner_;
    QString path_;
};

}  // namespace stemdesk
