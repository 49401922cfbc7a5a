#pragma once

// A PlaybackOutput for the Mixer's model tests: no audio device; the test
// plays by pulling from the engine when it asks, as a device would, and
// can look at every frame pulled. The frame heard is the engine's own
// position (nothing is held between the pull and the ear). play() can be
// made to fail, to see what the model says then.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "practice/playback_output.h"

namespace stemdesk::test {

class PulledOutput : public PlaybackOutput {
    Q_OBJECT
public:
    // Pulls of this many frames, about what an audio device asks for.
    static constexpr std::size_t CHUNK_FRAMES = 1024;

    // `engine` must outlive this object.
    explicit PulledOutput(MixEngine& engine, QString play_failure = {});

    bool play() override;
    // Moves the engine to the frame heard, as a device's pause does.
    void pause() override;
    bool is_playing() const override { return playing_; }
    std::int64_t heard_position() const override;

    // Pulls `seconds` of output (the output's time, not the song's: a
    // count-in and the tempo as they are) in chunks, each once the engine
    // has decoded what it needs or the timeline has ended. Nothing while
    // not playing. Answers the frames pulled.
    std::int64_t pull(double seconds);
    // Every stereo frame pulled since this output was made (frames × 2).
    const std::vector<float>& pulled() const { return pulled_; }

    // play() fails from now on with `reason` (empty: it plays again).
    void set_play_failure(const QString& reason) { play_failure_ = reason; }

private:
    MixEngine& engine_;
    QString play_failure_;
    bool playing_ = false;
    std::vector<float> pulled_;
};

// What a MixerSession is given to play: factory() makes a PulledOutput
// for each engine the model makes (one per open()). Shared state, so the
// factory may outlive this object and the other way round.
class PulledOutputs {
public:
    PulledOutputs();

    PlaybackOutputFactory factory() const;
    // The output made last (the model's current one); null before any.
    PulledOutput* last() const;
    int made() const;
    // Makes play() fail with `reason` on the current output and on every
    // one made later (empty: they play).
    void set_play_failure(const QString& reason);

private:
    struct State {
        QPointer<PulledOutput> last;
        int made = 0;
        QString play_failure;
    };
    std::shared_ptr<State> state_;
};

}  // namespace stemdesk::test
