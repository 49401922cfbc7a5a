#pragma once

#include <QString>

namespace stemdesk::test {

// Why this machine cannot play audio for the tests (no output device at
// all), or an empty text when it can. CTest gives the playing tests a
// private PulseAudio null sink (tests/pulse_fixture.sh); run by hand, they
// play wherever Qt's default audio output goes.
QString missing_audio_output_reason();

}  // namespace stemdesk::test
