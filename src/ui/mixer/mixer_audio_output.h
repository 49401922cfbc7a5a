#pragma once

// The mixer's sound: a QAudioSink pulling the engine's mix through a
// QIODevice. The pull only mixes what the engine's worker has decoded
// already, so it never waits for the disk.

#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QAudioSink;

namespace stemdesk {

class MixEngine;

// The engine's mix, clipped to full scale, in the sink's sample format
// (32-bit float or 16-bit integer, stereo at MIX_RATE). Read-only and
// endless: past the end of the timeline it gives silence.
class MixPullDevice : public QIODevice {
    Q_OBJECT
public:
    MixPullDevice(MixEngine& engine, const QAudioFormat& format, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 max_bytes) override;
    qint64 writeData(const char* data, qint64 bytes) override;

private:
    MixEngine& engine_;
    QAudioFormat format_;
    std::vector<float> mix_;
};

class MixerAudioOutput : public QObject {
    Q_OBJECT
public:
    // `engine` must outlive this object.
    explicit MixerAudioOutput(MixEngine& engine, QObject* parent = nullptr);
    ~MixerAudioOutput() override;

    // Why nothing can be played here (no audio output device, or none that
    // takes the mixer's format); empty when playing is possible.
    static QString unavailable_reason();

    // Starts pulling from the engine's position. False, with failed(),
    // when there is no audio output.
    bool play();
    // Stops the sound and moves the engine back to the frame that was
    // being heard, so that play() goes on from there.
    void pause();
    bool is_playing() const { return playing_; }

    // The song frame being heard now: the one the engine gave before the
    // output the sink holds but has not played yet.
    std::int64_t heard_position() const;
    // Seconds of output the sink has taken since play() (a count-in and
    // tempo changes included): the output's own time, not the song's.
    double output_seconds() const;

Q_SIGNALS:
    void playing_changed(bool playing);
    void failed(const QString& reason);

private:
    std::int64_t queued_frames() const;

    MixEngine& engine_;
    QAudioFormat format_;
    QAudioSink* sink_ = nullptr;
    MixPullDevice* device_ = nullptr;
    bool playing_ = false;
};

}  // namespace stemdesk
