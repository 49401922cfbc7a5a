#pragma once

// The mixer's sound: a QAudioSink written with the engine's mix, as much
// as it has room for, every few milliseconds. The mix only holds what the
// engine's worker has decoded already, so it never waits for the disk.
//
// One sink plays for as long as this object lives, written with silence
// while paused. Qt 6.4's PulseAudio sink, once any sink has been stopped,
// gives the streams opened after it a buffer that is never asked to be
// refilled: they play what they were first given (a fraction of a second)
// and fall silent, Play showing "Pause". Nor is it corked while paused: a
// stream uncorked empty underruns at once, and the server then skips the
// first sound written to it (a count-in's first click). What the sink
// holds at a pause plays out and is followed by silence, so a seek
// meanwhile never plays a moment of where it was. A sink that stops taking sound all
// the same (a device that went away, a server that failed it) is noticed
// within about a second and replaced by a fresh one at the frame being
// heard, with a larger buffer; with no device left, playing stops and
// failed() says why.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

class QAudioSink;
class QMediaDevices;
class QTimer;

namespace stemdesk {

class MixEngine;

// The engine's mix, clipped to full scale, in the sink's sample format
// (32-bit float or 16-bit integer, stereo at MIX_RATE). Read-only and
// endless: past the end of the timeline it gives silence. Unbuffered, so
// that every frame the engine gives has gone to the sink.
class MixPullDevice : public QIODevice {
    Q_OBJECT
public:
    MixPullDevice(MixEngine& engine, const QAudioFormat& format, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Frames the sink has read so far (any thread).
    std::int64_t frames_pulled() const { return pulled_.load(std::memory_order_relaxed); }

protected:
    qint64 readData(char* data, qint64 max_bytes) override;
    qint64 writeData(const char* data, qint64 bytes) override;

private:
    MixEngine& engine_;
    QAudioFormat format_;
    std::vector<float> mix_;
    std::atomic<std::int64_t> pulled_ = 0;
};

// Thread contract: the window's thread only (the sink pulls on it too).
class MixerAudioOutput : public QObject {
    Q_OBJECT
public:
    // `engine` must outlive this object.
    explicit MixerAudioOutput(MixEngine& engine, QObject* parent = nullptr);
    ~MixerAudioOutput() override;

    // Why nothing can be played here (no audio output device, or none that
    // takes the mixer's format); empty when playing is possible.
    static QString unavailable_reason();

    // Plays from the engine's position on the default output. False, with
    // failed(), when there is no audio output or it does not start.
    bool play();
    // Stops the sound and moves the engine back to the frame that was
    // being heard, so that play() goes on from there.
    void pause();
    bool is_playing() const { return playing_; }

    // The song frame being heard now: the one the engine gave before the
    // output the sink holds but has not played yet.
    std::int64_t heard_position() const;
    // Seconds of output the sinks have taken since play() (a count-in and
    // tempo changes included): the output's own time, not the song's.
    double output_seconds() const;
    // How often a sink had to be replaced while playing since this object
    // was made (one that stopped taking sound, failed or lost its device).
    int replaced_sinks() const { return replaced_sinks_; }

Q_SIGNALS:
    void playing_changed(bool playing);
    void failed(const QString& reason);

private:
    bool open_sink();
    void close_sink();
    void watch();
    void feed();
    void replace_sink(const QString& why, bool grow);
    void stop_playing(const QString& reason);
    std::int64_t queued_frames() const;

    MixEngine& engine_;
    QMediaDevices* devices_ = nullptr;
    QTimer* watch_timer_ = nullptr;
    QTimer* feed_timer_ = nullptr;  // writes what the sink has room for
    QIODevice* sink_io_ = nullptr;  // the sink's; written, not pulled
    std::vector<char> feed_;
    QAudioDevice device_info_;  // the device the sink plays on
    QAudioFormat format_;
    QAudioSink* sink_ = nullptr;  // opened before the first play(), fed silence while paused
    bool playing_ = false;
    double play_usecs_ = 0.0;       // the sink's processed time at play()
    MixPullDevice* device_ = nullptr;
    double buffer_seconds_;        // asked of the next sink; grows after a sink that stalled
    double earlier_seconds_ = 0.0;  // output_seconds() of the sinks replaced since play()
    std::int64_t watched_pulled_ = 0;
    int idle_watches_ = 0;      // watches in a row that saw the sink read nothing
    int failed_in_a_row_ = 0;   // sinks replaced before any of them played
    int replaced_sinks_ = 0;
    std::uint64_t sink_serial_ = 0;  // tells a late signal of a replaced sink from the current one's
};

}  // namespace stemdesk
