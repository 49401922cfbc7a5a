#pragma once

// Where the Mixer's sound goes: an object that pulls the engine's mix into
// an audio device. The window's is a QAudioSink (ui/mixer/mixer_audio_output);
// the model knows it only through this, so that the model and its tests
// need no multimedia library. Window's thread only.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace stemdesk {

class MixEngine;

class PlaybackOutput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts pulling from the engine's position. False, with failed(), when
    // nothing can be played.
    virtual bool play() = 0;
    // Stops the sound and moves the engine back to the frame that was being
    // heard, so that play() goes on from there.
    virtual void pause() = 0;
    virtual bool is_playing() const = 0;
    // The song frame being heard now.
    virtual std::int64_t heard_position() const = 0;

Q_SIGNALS:
    void playing_changed(bool playing);
    void failed(const QString& reason);
};

// Makes the output of an engine; the engine outlives what it makes.
using PlaybackOutputFactory = std::function<std::unique_ptr<PlaybackOutput>(MixEngine& engine)>;

}  // namespace stemdesk
