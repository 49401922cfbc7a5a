/*
 * Asks Qt for the default audio output; a null device means there is none, and the text then tells
 * how to get one.
 */
#include "support/ui/audio_output.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace stemdesk::test {

QString missing_audio_output_reason()
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        return QString();
    return QStringLiteral(
        "no audio output device: run the tests through ctest, which starts a PulseAudio null sink "
        "(needs the pulseaudio package), or point PULSE_SERVER at a running sound server");
}

}  // namespace stemdesk::test
