/*
 * Plays the mixing engine's output on the system's default audio device. The sink asks the pull
 * device for bytes, and the pull device takes float frames from the engine, clips them and hands
 * them on in the format chosen when playback started. Because the sink holds sound that has not
 * been played yet, the engine's own position runs ahead of the ear, so the queue's length is used
 * to correct it for display and when pausing. The engine is only referenced and must stay alive
 * while anything here can pull.
 */
#include "ui/mixer/mixer_audio_output.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <climits>
#include <cmath>

#include "mixer/mix_buffers.h"
#include "mixer/mix_engine.h"
#include "audio/mix_format.h"

namespace stemdesk {

namespace {

// What the sink holds: long enough to ride out a busy window thread (the
// sink pulls on it), short enough that a control is heard at once.
constexpr double SINK_BUFFER_SECONDS = 0.08;

QAudioFormat mix_format(QAudioFormat::SampleFormat sample_format)
{
    QAudioFormat format;
    format.setSampleRate(MIX_RATE);
    format.setChannelCount(MIX_CHANNELS);
    format.setSampleFormat(sample_format);
    return format;
}

// The mixer's format in float, else in 16-bit; invalid when the default
// output takes neither (or there is none).
QAudioFormat supported_format(const QAudioDevice& device)
{
    if (device.isNull())
        return {};
    for (const auto sample_format : {QAudioFormat::Float, QAudioFormat::Int16}) {
        const QAudioFormat format = mix_format(sample_format);
        if (device.isFormatSupported(format))
            return format;
    }
    return {};
}

}  // namespace

MixPullDevice::MixPullDevice(MixEngine& engine, const QAudioFormat& format, QObject* parent)
    : QIODevice(parent), engine_(engine), format_(format)
{
}

qint64 MixPullDevice::bytesAvailable() const
{
    // A large constant on top of what QIODevice has buffered, so the endless stream does not look
    // empty to a caller that asks before it reads.
    return (INT_MAX / 2) + QIODevice::bytesAvailable();
}

qint64 MixPullDevice::readData(char* data, qint64 max_bytes)
{
    const int frame_bytes = format_.bytesPerFrame();
    // Only whole frames are given: for 1003 bytes of 8-byte float stereo frames this is 125
    // frames, and the return value is 1000.
    const auto frames = static_cast<std::size_t>(max_bytes / frame_bytes);
    if (frames == 0)
        return 0;
    mix_.resize(frames * MIX_CHANNELS);
    engine_.pull(mix_.data(), frames);
    // Clipping comes before the 16-bit scaling: a sample of 1.5 would become about 49150, which
    // does not fit a qint16.
    clip_to_unit(mix_.data(), mix_.size());
    if (format_.sampleFormat() == QAudioFormat::Float) {
        std::copy(mix_.begin(), mix_.end(), reinterpret_cast<float*>(data));
    } else {
        auto* out = reinterpret_cast<qint16*>(data);
        for (std::size_t i = 0; i < mix_.size(); ++i)
            out[i] = static_cast<qint16>(std::lrint(mix_[i] * 32767.0f));
    }
    return static_cast<qint64>(frames) * frame_bytes;
}

qint64 MixPullDevice::writeData(const char*, qint64)
{
    return -1;
}

MixerAudioOutput::MixerAudioOutput(MixEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

MixerAudioOutput::~MixerAudioOutput()
{
    // Stopped first, so that the sink no longer pulls while QObject deletes it and device_ as
    // children.
    if (sink_)
        sink_->stop();
}

QString MixerAudioOutput::unavailable_reason()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return QStringLiteral("No audio output device: nothing can be played.");
    if (!supported_format(device).isValid())
        return QStringLiteral("The audio output \"%1\" takes neither 32-bit float nor 16-bit stereo at %2 Hz.")
            .arg(device.description())
            .arg(MIX_RATE);
    return QString();
}

bool MixerAudioOutput::play()
{
    if (playing_)
        return true;
    const QString reason = unavailable_reason();
    if (!reason.isEmpty()) {
        Q_EMIT failed(reason);
        return false;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const QAudioFormat format = supported_format(device);
    if (!sink_ || format != format_) {
        delete sink_;
        delete device_;
        format_ = format;
        sink_ = new QAudioSink(device, format_, this);
        // The size is in bytes but worked out in whole frames: at 48000 Hz, for example, 0.08 s is
        // 3840 frames, or 30720 bytes in float stereo.
        sink_->setBufferSize(static_cast<qsizetype>(SINK_BUFFER_SECONDS * MIX_RATE) * format_.bytesPerFrame());
        device_ = new MixPullDevice(engine_, format_, this);
        device_->open(QIODevice::ReadOnly);
        connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            // playing_ is still false while play() starts the sink, so a failed start is reported
            // by play() itself, and this handles errors that stop the sound later.
            if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError && playing_) {
                playing_ = false;
                Q_EMIT playing_changed(false);
                Q_EMIT failed(QStringLiteral("The audio output stopped with an error."));
            }
        });
    }
    sink_->start(device_);
    if (sink_->error() != QAudio::NoError) {
        sink_->stop();
        Q_EMIT failed(QStringLiteral("The audio output could not be started."));
        return false;
    }
    playing_ = true;
    Q_EMIT playing_changed(true);
    return true;
}

std::int64_t MixerAudioOutput::queued_frames() const
{
    if (!sink_ || !playing_)
        return 0;
    const qsizetype held = sink_->bufferSize() - sink_->bytesFree();
    return std::max<qsizetype>(held, 0) / format_.bytesPerFrame();
}

std::int64_t MixerAudioOutput::heard_position() const
{
    return engine_.position_before(queued_frames());
}

double MixerAudioOutput::output_seconds() const
{
    return sink_ && playing_ ? static_cast<double>(sink_->processedUSecs()) / 1e6 : 0.0;
}

void MixerAudioOutput::pause()
{
    if (!playing_)
        return;
    // Read before stop(), because the count of queued frames needs the filled sink and playing_.
    // With 3000 frames queued, the engine goes back to what it gave before those 3000.
    const std::int64_t heard = heard_position();
    sink_->stop();
    playing_ = false;
    engine_.seek(heard);
    Q_EMIT playing_changed(false);
}

}  // namespace stemdesk
