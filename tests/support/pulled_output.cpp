/*
 * Stands in for an audio device by pulling frames from a MixEngine whenever the test asks, and
 * keeps them for inspection. PulledOutputs hands out a factory for such outputs and, through a
 * state shared with it, reaches the newest one and sets whether play() fails. A test has to call
 * play() before pull(), which otherwise does nothing.
 */
#include "support/pulled_output.h"

#include <QTest>

#include <algorithm>
#include <cmath>

#include "audio/mix_format.h"
#include "mixer/mix_engine.h"

namespace stemdesk::test {

namespace {

// A decode that has not come in this long will not come.
constexpr int DECODE_WAIT_MS = 30000;

}  // namespace

PulledOutput::PulledOutput(MixEngine& engine, QString play_failure)
    : engine_(engine), play_failure_(std::move(play_failure))
{
}

bool PulledOutput::play()
{
    if (playing_)
        return true;
    if (!play_failure_.isEmpty()) {
        Q_EMIT failed(play_failure_);
        return false;
    }
    // Set before the signal, so that a slot asking is_playing() gets the new answer; pause() keeps
    // the same order.
    playing_ = true;
    Q_EMIT playing_changed(true);
    return true;
}

void PulledOutput::pause()
{
    if (!playing_)
        return;
    const std::int64_t heard = heard_position();
    playing_ = false;
    engine_.seek(heard);
    Q_EMIT playing_changed(false);
}

std::int64_t PulledOutput::heard_position() const
{
    return engine_.position();
}

std::int64_t PulledOutput::pull(double seconds)
{
    if (!playing_)
        return 0;
    // At 48 kHz, 0.1 s is 4800 frames: four chunks of 1024 and a last one of 704.
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * MIX_RATE));
    const double tempo = engine_.ratios().tempo;
    for (std::int64_t done = 0; done < frames;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(CHUNK_FRAMES, frames - done));
        // The song frames a chunk plays at this tempo, and a chunk more for
        // the stretcher's window; fewer where the timeline ends first (a
        // loop holding the position goes round, so it never ends).
        const auto wanted = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * tempo)) +
                            static_cast<std::int64_t>(CHUNK_FRAMES);
        // Runs the event loop while it waits. The loop and the position are read afresh on each
        // check, as slots may change them meanwhile.
        const bool ready = QTest::qWaitFor(
            [&] {
                const std::optional<FrameRange> loop = engine_.loop();
                const std::int64_t at = engine_.position();
                const bool wraps = loop && at >= loop->start && at < loop->end;
                return engine_.ready_frames() >= (wraps ? wanted : std::min(wanted, engine_.length() - at));
            },
            DECODE_WAIT_MS);
        // Only a warning: the pull still goes ahead, so the count of frames stays as asked.
        if (!ready)
            qWarning("the engine decoded nothing for %d ms", DECODE_WAIT_MS);
        const std::size_t offset = pulled_.size();
        // Resized before data() is taken, because growing may move the buffer.
        pulled_.resize(offset + n * MIX_CHANNELS);
        engine_.pull(pulled_.data() + offset, n);
        done += static_cast<std::int64_t>(n);
    }
    return frames;
}

PulledOutputs::PulledOutputs() : state_(std::make_shared<State>()) {}

PlaybackOutputFactory PulledOutputs::factory() const
{
    // Captures the shared pointer by value, which keeps the state alive for as long as the factory
    // is.
    return [state = state_](MixEngine& engine) {
        auto output = std::make_unique<PulledOutput>(engine, state->play_failure);
        state->last = output.get();
        ++state->made;
        return std::unique_ptr<PlaybackOutput>(std::move(output));
    };
}

PulledOutput* PulledOutputs::last() const
{
    return state_->last.data();
}

int PulledOutputs::made() const
{
    return state_->made;
}

void PulledOutputs::set_play_failure(const QString& reason)
{
    // The stored reason reaches outputs made later; the current one holds its own copy and is told
    // directly, if it still exists.
    state_->play_failure = reason;
    if (state_->last)
        state_->last->set_play_failure(reason);
}

}  // namespace stemdesk::test
