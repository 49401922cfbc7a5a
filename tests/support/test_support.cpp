/*
 * Gives tests a private HOME, generated tones, ffmpeg runs, executable scripts and the tool
 * lookup. A tone or script file that cannot be opened ends the test program through qFatal(),
 * while a failed ffmpeg run is logged and answered with false.
 */
#include "support/test_support.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>

#include "core/tools.h"

namespace stemdesk::test {

TempHome::TempHome()
{
    // Remembered separately because an unset HOME must be unset again, not left empty.
    had_home_ = qEnvironmentVariableIsSet("HOME");
    old_home_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir_.path()));
}

TempHome::~TempHome()
{
    if (had_home_)
        qputenv("HOME", old_home_);
    else
        qunsetenv("HOME");
}

QString TempHome::recordings() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("recordings"));
}

void write_tone_wav(const QString& path, double seconds, int rate, int channels, double freq_hz)
{
    const auto frames = static_cast<quint32>(std::llround(seconds * rate));
    const quint32 data_bytes = frames * static_cast<quint32>(channels) * 2;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    // Raw writes, since streaming a byte array with << would put its length in front.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. One second of 48 kHz stereo has 192000 data bytes, so 192036 is
    // written.
    out << quint32(36 + data_bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(channels) << quint32(rate)
        << quint32(rate * channels * 2) << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << data_bytes;
    for (quint32 i = 0; i < frames; ++i) {
        // The peak is 0.3 of full scale, about 9830 as a 16-bit value; each channel gets the same
        // sample.
        const double v = 0.3 * std::sin(2.0 * M_PI * freq_hz * i / rate);
        for (int c = 0; c < channels; ++c)
            out << qint16(std::lround(v * 32767.0));
    }
}

bool run_ffmpeg(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-y")} + args);
    // A program that never started also ends up here, because waitForFinished() then answers
    // false.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", p.readAll().constData());
        return false;
    }
    return true;
}

void write_script(const QString& path, const QByteArray& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write("#!/bin/sh\n" + body);
    // Closing writes out the buffered text and ends the write access; Linux refuses to execute a
    // file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void init_tools_for_tests()
{
    // Qt's GStreamer backend does not play on Debian 12; run the tests as
    // the app runs, also when started by hand outside CTest.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    initialize_capabilities();
}

}  // namespace stemdesk::test
