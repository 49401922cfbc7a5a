#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <vector>

namespace stemdesk::test {

// Why this machine cannot play audio for the tests (no output device at
// all), or an empty text when it can. CTest gives the playing tests a
// private PulseAudio null sink (tests/pulse_fixture.sh); run by hand, they
// play wherever Qt's default audio output goes.
QString missing_audio_output_reason();

// What the sound server's default sink plays, recorded from its monitor by
// parec as 48 kHz stereo float (the mixer's own format, so that a frame of
// the recording is a frame of output). The recording runs from start() on,
// without gaps while parec keeps up; it ends when the sink goes away.
class SinkRecorder {
public:
    SinkRecorder() = default;
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Starts parec (again, after a stop or the sink's going) with an empty
    // recording, and waits until it records. False, with error(), when it
    // cannot.
    bool start();
    void stop();
    QString error() const { return error_; }

    // Takes what parec has written so far: the frames recorded since
    // start(), and their samples (frames × 2, left and right).
    std::int64_t frames();
    const std::vector<float>& samples() const { return samples_; }

    // Waits (processing events) until the recording from frame `from` on
    // holds a sound: a window of SOUND_WINDOW_FRAMES whose RMS reaches
    // `db` dBFS. Answers the first frame of that window, or -1 when the
    // deadline passes first or parec ends.
    std::int64_t wait_for_sound(std::int64_t from, int timeout_ms, double db);
    // The same for a quiet window (RMS below `db`) of SILENCE_WINDOW_FRAMES;
    // answers the frame after it.
    std::int64_t wait_for_silence(std::int64_t from, int timeout_ms, double db);

    // The main frequency of the left channel over the given frames (taken
    // already), from its upward zero crossings.
    double tone_hz(std::int64_t first, std::int64_t frames) const;

    static constexpr std::int64_t SOUND_WINDOW_FRAMES = 240;     // 5 ms
    static constexpr std::int64_t SILENCE_WINDOW_FRAMES = 4800;  // 100 ms

private:
    std::int64_t wait_for_level(std::int64_t from, int timeout_ms, double db, bool loud);
    double rms(std::int64_t first, std::int64_t frames) const;

    QProcess parec_;
    QByteArray pending_;  // bytes short of a whole frame
    std::vector<float> samples_;
    QString error_;
};

// Takes the fixture's null sink away (pactl unload-module) or brings it
// back (load-module), as a USB card that is pulled and plugged in again;
// true once Qt's default audio output follows (none, then one again), or
// false at the deadline.
bool remove_null_sink(int timeout_ms);
bool restore_null_sink(int timeout_ms);

}  // namespace stemdesk::test
