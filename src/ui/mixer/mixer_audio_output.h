#pragma once

// The mixer's sound: a QAudioSink pulling the engine's mix through a
// QIODevice. The pull only mixes what the engine's worker has decoded
// already, so it never waits for the disk.
//
// Every play() opens a sink of its own. Qt 6.4's PulseAudio sink keeps,
// across stop() and start(), the buffer PulseAudio granted instead of the
// one asked for; with PA_STREAM_ADJUST_LATENCY that is a quarter smaller
// each time, until the buffer holds less than its pre-buffer plus the
// 20 ms the sink writes at once, and the stream never starts: silence
// after a few Play/Pause presses. A sink that stops taking sound all the
// same (a device that went away, a server that failed it, a device whose
// buffer is too small) is noticed within about a second and replaced by a
// fresh one at the frame being heard, with a larger buffer; with no
// device left, playing stops and failed() says why.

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

    // Starts pulling from the engine's position on the default output.
    // False, with failed(), when there is no audio output or it does not
    // start.
    bool play();
    // Stops the sound and moves the engine back to the frame that was
    // being heard, so that play() goes on from there.
    void pause();
    bool is_playing() const { return sink_ != nullptr; }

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
    void replace_sink(const QString& why, bool grow);
    void stop_playing(const QString& reason);
    std::int64_t queued_frames() const;

    MixEngine& engine_;
    QMediaDevices* devices_ = nullptr;
    QTimer* watch_timer_ = nullptr;
    QAudioDevice device_info_;  // the device the sink plays on
    QAudioFormat format_;
    QAudioSink* sink_ = nullptr;  // null while not playing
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
