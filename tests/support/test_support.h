#pragma once

// Shared fixtures of the test suite.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace stemdesk::test {

// Points HOME at a fresh temporary folder for its lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    QString recordings() const;

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
    bool had_home_ = false;
};

// Writes a 16-bit PCM WAV of a sine tone (frames = round(seconds * rate)).
void write_tone_wav(const QString& path, double seconds, int rate = 48000, int channels = 2,
                    double freq_hz = 440.0);

// Runs the real ffmpeg with `args` (after "-hide_banner -loglevel error -y");
// fails the calling test's expectations by returning false.
bool run_ffmpeg(const QStringList& args);

// Writes an executable shell script ("#!/bin/sh" is prepended to `body`).
void write_script(const QString& path, const QByteArray& body);

// Computes the capability flags once (the external tools' lookup), and
// makes the multimedia tests use the FFmpeg backend as the app does.
void init_tools_for_tests();

}  // namespace stemdesk::test
