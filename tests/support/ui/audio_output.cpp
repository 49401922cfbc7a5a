/*
 * Records what the default sink plays by running parec on its monitor, and finds sounds, silences
 * and tone frequencies in the recording. Output flows from the process through pending_ into
 * samples_ when frames() is called, so rms() and tone_hz() see just what an earlier frames() has
 * taken. The waiting methods poll frames() themselves while events are processed. The pactl
 * helpers unload and load the null sink, then wait until Qt's default output has followed.
 */
#include "support/ui/audio_output.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

#include <cmath>
#include <cstring>

namespace stemdesk::test {

namespace {

constexpr int FRAME_BYTES = 2 * static_cast<int>(sizeof(float));

bool run_pactl(const QStringList& args)
{
    QProcess pactl;
    pactl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pactl.start(QStringLiteral("pactl"), args);
    // This is also false when pactl could not be started, so a missing program ends as a plain
    // false.
    if (!pactl.waitForFinished(30000)) {
        pactl.kill();
        pactl.waitForFinished();
        return false;
    }
    pactl.readAllStandardOutput();
    return pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

}  // namespace

QString missing_audio_output_reason()
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        return QString();
    return QStringLiteral(
        "no audio output device: run the tests through ctest, which starts a PulseAudio null sink "
        "(needs the pulseaudio package), or point PULSE_SERVER at a running sound server");
}

SinkRecorder::~SinkRecorder()
{
    stop();
}

bool SinkRecorder::start()
{
    // A QProcess cannot be started again while it runs, and bytes left in pending_ from the last
    // recording would shift the new one's frames.
    stop();
    pending_.clear();
    samples_.clear();
    error_.clear();
    parec_.setProcessChannelMode(QProcess::SeparateChannels);
    parec_.start(QStringLiteral("parec"),
                 {QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--format=float32le"),
                  QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10"),
                  QStringLiteral("--raw")});
    if (!parec_.waitForStarted(30000)) {
        error_ = QStringLiteral("parec did not start: ") + parec_.errorString();
        return false;
    }
    // A monitor gives frames at the sink's pace, silence included: the
    // first of them say that the recording runs.
    if (!QTest::qWaitFor([this] { return frames() > 0 || parec_.state() != QProcess::Running; }, 30000)
        || parec_.state() != QProcess::Running) {
        error_ = QStringLiteral("parec recorded nothing: ") + QString::fromLocal8Bit(parec_.readAllStandardError());
        stop();
        return false;
    }
    return true;
}

void SinkRecorder::stop()
{
    // The samples taken so far stay readable after a stop; start() is what clears them.
    if (parec_.state() == QProcess::NotRunning)
        return;
    parec_.kill();
    parec_.waitForFinished(30000);
}

std::int64_t SinkRecorder::frames()
{
    pending_.append(parec_.readAllStandardOutput());
    // Rounds down to whole frames of 8 bytes: of 20 pending bytes, 16 become 4 floats (2 frames)
    // and 4 wait for the next call, so left and right never swap places.
    const qsizetype whole = pending_.size() / FRAME_BYTES * FRAME_BYTES;
    if (whole > 0) {
        const std::size_t at = samples_.size();
        samples_.resize(at + static_cast<std::size_t>(whole) / sizeof(float));
        std::memcpy(samples_.data() + at, pending_.constData(), static_cast<std::size_t>(whole));
        pending_.remove(0, whole);
    }
    return static_cast<std::int64_t>(samples_.size() / 2);
}

// Takes both channels together, hence the divisor of two samples per frame. The range must lie
// within samples_ and `frames` must be above 0; nothing here checks it.
double SinkRecorder::rms(std::int64_t first, std::int64_t frames) const
{
    double sum = 0.0;
    for (std::int64_t i = first * 2; i < (first + frames) * 2; ++i) {
        const double v = samples_[static_cast<std::size_t>(i)];
        sum += v * v;
    }
    return std::sqrt(sum / (2.0 * static_cast<double>(frames)));
}

// Counts the steps from below zero to zero or above, one per period of a plain tone: 44 of them in
// 4800 frames give 44 * 48000 / 4800 = 440 Hz. One crossing more or less shifts that result by 10
// Hz, so longer ranges are more exact.
double SinkRecorder::tone_hz(std::int64_t first, std::int64_t frames) const
{
    int crossings = 0;
    for (std::int64_t i = first + 1; i < first + frames; ++i) {
        const float before = samples_[static_cast<std::size_t>(2 * (i - 1))];
        const float now = samples_[static_cast<std::size_t>(2 * i)];
        crossings += before < 0.0f && now >= 0.0f ? 1 : 0;
    }
    return crossings * 48000.0 / static_cast<double>(frames);
}

std::int64_t SinkRecorder::wait_for_level(std::int64_t from, int timeout_ms, double db, bool loud)
{
    // Turns dBFS into a linear RMS: -40 dB gives 0.01.
    const double threshold = std::pow(10.0, db / 20.0);
    const std::int64_t length = loud ? SOUND_WINDOW_FRAMES : SILENCE_WINDOW_FRAMES;
    std::int64_t window = std::max<std::int64_t>(from, 0);
    std::int64_t found = -1;
    // The deadline's answer is `found` staying -1.
    (void)QTest::qWaitFor(
        [&] {
            const std::int64_t have = frames();
            // `window` lives outside the lambda, so each poll goes on where the last one ran out
            // of frames. Windows start 120 frames apart and so overlap, and the loop's condition
            // keeps rms() within the recorded samples.
            for (; window + length <= have; window += SOUND_WINDOW_FRAMES / 2) {
                // One comparison serves both searches: a loud one stops at a window that reaches
                // the threshold, a quiet one at a window that does not.
                if ((rms(window, length) >= threshold) == loud) {
                    found = loud ? window : window + length;
                    return true;
                }
            }
            // True merely ends the wait early once parec is gone; `found` is still -1 then.
            return parec_.state() != QProcess::Running;
        },
        timeout_ms);
    return found;
}

std::int64_t SinkRecorder::wait_for_sound(std::int64_t from, int timeout_ms, double db)
{
    return wait_for_level(from, timeout_ms, db, true);
}

std::int64_t SinkRecorder::wait_for_silence(std::int64_t from, int timeout_ms, double db)
{
    return wait_for_level(from, timeout_ms, db, false);
}

bool remove_null_sink(int timeout_ms)
{
    // The wait starts only if pactl succeeded; it processes events, through which Qt can learn of
    // the changed devices.
    return run_pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")})
        && QTest::qWaitFor([] { return QMediaDevices::defaultAudioOutput().isNull(); }, timeout_ms);
}

bool restore_null_sink(int timeout_ms)
{
    return run_pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink")})
        && QTest::qWaitFor([] { return !QMediaDevices::defaultAudioOutput().isNull(); }, timeout_ms);
}

}  // namespace stemdesk::test
