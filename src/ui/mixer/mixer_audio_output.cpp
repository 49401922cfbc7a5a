#include "ui/mixer/mixer_audio_output.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "mixer/mix_buffers.h"
#include "mixer/mix_engine.h"
#include "audio/mix_format.h"

namespace stemdesk {

namespace {

// What the sink holds: long enough to ride out a busy window thread (the
// sink pulls on it), short enough that a control is heard at once. A
// device on which a sink of this size stalls gets twice as much, up to
// MAX_BUFFER_SECONDS.
constexpr double SINK_BUFFER_SECONDS = 0.08;
constexpr double MAX_BUFFER_SECONDS = 0.64;
// How often the sink is written: well within its buffer.
constexpr int FEED_MS = 5;
// A sink that reads nothing in STALL_WATCHES watches in a row has stopped.
// The watch runs on the window's thread, as the sink's own pulls do, so a
// thread kept busy holds back both alike and never looks like a stall.
constexpr int WATCH_MS = 250;
constexpr int STALL_WATCHES = 4;
// Fresh sinks that stall one after another before any of them plays: the
// device then takes no sound at all.
constexpr int MAX_FAILED_SINKS = 3;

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
    const auto frames = static_cast<std::size_t>(max_bytes / frame_bytes);
    if (frames == 0)
        return 0;
    pulled_.fetch_add(static_cast<std::int64_t>(frames), std::memory_order_relaxed);
    mix_.resize(frames * MIX_CHANNELS);
    engine_.pull(mix_.data(), frames);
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

MixerAudioOutput::MixerAudioOutput(MixEngine& engine, QObject* parent)
    : QObject(parent),
      engine_(engine),
      devices_(new QMediaDevices(this)),
      watch_timer_(new QTimer(this)),
      feed_timer_(new QTimer(this)),
      buffer_seconds_(SINK_BUFFER_SECONDS)
{
    feed_timer_->setInterval(FEED_MS);
    feed_timer_->setTimerType(Qt::PreciseTimer);
    connect(feed_timer_, &QTimer::timeout, this, &MixerAudioOutput::feed);
    watch_timer_->setInterval(WATCH_MS);
    connect(watch_timer_, &QTimer::timeout, this, &MixerAudioOutput::watch);
    // The sink is opened, streaming silence, before the first Play: a
    // PulseAudio sink left idle works in long blocks (a null sink in blocks
    // of two seconds) and takes up to one of them to hear a new stream; a
    // stream already running holds it to its own latency.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!sink_ && !playing_ && unavailable_reason().isEmpty() && open_sink())
                feed_timer_->start();
        },
        Qt::QueuedConnection);
    connect(devices_, &QMediaDevices::audioOutputsChanged, this, [this] {
        if (!sink_ || QMediaDevices::audioOutputs().contains(device_info_))
            return;
        if (playing_)
            replace_sink(QStringLiteral("The audio output \"%1\" went away.").arg(device_info_.description()), false);
        else
            close_sink();  // the next Play opens one on the device there is then
    });
}

MixerAudioOutput::~MixerAudioOutput()
{
    close_sink();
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
    earlier_seconds_ = 0.0;
    failed_in_a_row_ = 0;
    if (const QString reason = unavailable_reason(); !reason.isEmpty()) {
        close_sink();
        Q_EMIT failed(reason);
        return false;
    }
    // Another device is the default now: a sink on it.
    if (sink_ && QMediaDevices::defaultAudioOutput() != device_info_)
        close_sink();
    if (!sink_ && !open_sink())
        return false;
    playing_ = true;
    play_usecs_ = static_cast<double>(sink_->processedUSecs());
    watched_pulled_ = device_->frames_pulled();
    idle_watches_ = 0;
    watch_timer_->start();
    feed_timer_->start();
    feed();
    Q_EMIT playing_changed(true);
    return true;
}

// A new sink on the default output, pulling from the engine's position.
// False, with failed(), when it cannot start.
bool MixerAudioOutput::open_sink()
{
    const QString reason = unavailable_reason();
    if (!reason.isEmpty()) {
        Q_EMIT failed(reason);
        return false;
    }
    device_info_ = QMediaDevices::defaultAudioOutput();
    format_ = supported_format(device_info_);
    sink_ = new QAudioSink(device_info_, format_, this);
    sink_->setBufferSize(static_cast<qsizetype>(buffer_seconds_ * MIX_RATE) * format_.bytesPerFrame());
    device_ = new MixPullDevice(engine_, format_, this);
    device_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const std::uint64_t serial = ++sink_serial_;
    connect(sink_, &QAudioSink::stateChanged, this, [this, serial](QAudio::State state) {
        if (serial != sink_serial_ || state != QAudio::StoppedState || sink_->error() == QAudio::NoError)
            return;
        // Not inside the sink's own signal: replacing the sink deletes it.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial == sink_serial_)
                    replace_sink(QStringLiteral("The audio output \"%1\" stopped with an error.")
                                     .arg(device_info_.description()),
                                 false);
            },
            Qt::QueuedConnection);
    });
    // Written as much as it has room for, not pulled: pulled, Qt's
    // PulseAudio sink reads 20 ms at a time and only while 20 ms fit, and a
    // stream granted a buffer of less than its pre-buffer and one such piece
    // never started.
    sink_io_ = sink_->start();
    if (!sink_io_ || sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        close_sink();
        Q_EMIT failed(QStringLiteral("The audio output \"%1\" could not be started.").arg(device_info_.description()));
        return false;
    }
    watched_pulled_ = 0;
    idle_watches_ = 0;
    return true;
}

void MixerAudioOutput::feed()
{
    if (!sink_ || !sink_io_)
        return;
    const int frame_bytes = format_.bytesPerFrame();
    const qsizetype room = sink_->bytesFree() / frame_bytes * frame_bytes;
    if (room <= 0)
        return;
    feed_.resize(static_cast<std::size_t>(room));
    // Paused: silence, after what the sink held has played out.
    const qint64 made = playing_ ? device_->read(feed_.data(), room) : room;
    if (!playing_)
        std::fill(feed_.begin(), feed_.end(), '\0');
    // The sink takes what it said it had room for; the rest would be lost
    // sound, so it is offered again at once.
    for (qint64 written = 0; written < made;) {
        const qint64 n = sink_io_->write(feed_.data() + written, made - written);
        if (n <= 0)
            break;
        written += n;
    }
}

void MixerAudioOutput::close_sink()
{
    feed_timer_->stop();
    sink_io_ = nullptr;
    watch_timer_->stop();
    ++sink_serial_;
    if (sink_) {
        sink_->stop();
        delete sink_;
        sink_ = nullptr;
    }
    delete device_;
    device_ = nullptr;
}

void MixerAudioOutput::watch()
{
    if (!playing_)
        return;
    const std::int64_t pulled = device_->frames_pulled();
    if (pulled != watched_pulled_) {
        watched_pulled_ = pulled;
        idle_watches_ = 0;
        // More than its buffer holds: the sink plays, it does not just fill.
        if (pulled > sink_->bufferSize() / format_.bytesPerFrame())
            failed_in_a_row_ = 0;
        return;
    }
    if (++idle_watches_ >= STALL_WATCHES)
        replace_sink(QStringLiteral("The audio output \"%1\" stopped taking sound.").arg(device_info_.description()),
                     true);
}

// Goes on from the frame being heard with a fresh sink (one with a larger
// buffer when `grow`), or stops playing when there is no output left or
// fresh sinks keep stalling.
void MixerAudioOutput::replace_sink(const QString& why, bool grow)
{
    const std::int64_t heard = heard_position();
    earlier_seconds_ = output_seconds();
    close_sink();
    ++replaced_sinks_;
    engine_.seek(heard);
    const QString reason = unavailable_reason();
    if (!reason.isEmpty()) {
        stop_playing(why + QStringLiteral(" ") + reason);
        return;
    }
    if (++failed_in_a_row_ > MAX_FAILED_SINKS) {
        stop_playing(why);
        return;
    }
    if (grow)
        buffer_seconds_ = std::min(2.0 * buffer_seconds_, MAX_BUFFER_SECONDS);
    if (!open_sink()) {
        playing_ = false;
        Q_EMIT playing_changed(false);
        return;
    }
    play_usecs_ = 0.0;  // the fresh sink's own time starts here
    watch_timer_->start();
    feed_timer_->start();
}

void MixerAudioOutput::stop_playing(const QString& reason)
{
    playing_ = false;
    Q_EMIT playing_changed(false);
    Q_EMIT failed(reason);
}

std::int64_t MixerAudioOutput::queued_frames() const
{
    if (!sink_)
        return 0;
    // A sink whose stream failed answers nonsense for its free space.
    const qsizetype size = sink_->bufferSize();
    const qsizetype held = std::clamp<qsizetype>(size - sink_->bytesFree(), 0, size);
    return held / format_.bytesPerFrame();
}

std::int64_t MixerAudioOutput::heard_position() const
{
    return playing_ ? engine_.position_before(queued_frames()) : engine_.position();
}

double MixerAudioOutput::output_seconds() const
{
    return sink_ && playing_ ? earlier_seconds_ + (static_cast<double>(sink_->processedUSecs()) - play_usecs_) / 1e6 : 0.0;
}

void MixerAudioOutput::pause()
{
    if (!playing_)
        return;
    const std::int64_t heard = heard_position();
    playing_ = false;
    watch_timer_->stop();
    engine_.seek(heard);
    // The feed goes on with silence: the sink keeps running.
    Q_EMIT playing_changed(false);
}

}  // namespace stemdesk
