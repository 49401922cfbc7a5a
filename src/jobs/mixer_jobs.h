#pragma once

// The Mixer's background jobs (see jobs/job_tracker.h): finding the song's
// beats and its key, and exporting the mix. Each runs the same routine as
// `stemdesk-cli tempo`, `key` and `mix` on the job's thread and touches no
// widget.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <stop_token>
#include <vector>

#include "harmony/chords.h"
#include "mixer/beat_grid.h"
#include "mixer/mix_render.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk {

struct BeatSearchConfig {
    QList<MixerTrack> tracks;  // the drums row's original, else the mix (see song_beats)
};

class BeatSearchWorker : public QObject {
    Q_OBJECT
public:
    using Config = BeatSearchConfig;
    // A stop ends the search at its next block of audio.
    BeatSearchWorker(BeatSearchConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    // `found` false: no steady beat (bpm and downbeat_s are then 0).
    // `downbeat_confidence`: how clearly the music marks bar 1 (0 to 1).
    void finished(bool found, double bpm, double downbeat_s, double downbeat_confidence);
    void error(const QString& message);

private:
    BeatSearchConfig cfg_;
    std::stop_token stop_;
};

struct KeySearchConfig {
    QList<MixerTrack> tracks;  // the pitched rows count (see harmony/song_key)
};

class KeySearchWorker : public QObject {
    Q_OBJECT
public:
    using Config = KeySearchConfig;
    KeySearchWorker(KeySearchConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    // `found` false: nothing pitched to read (the rest is then 0).
    void finished(bool found, int tonic, bool minor, double confidence);
    void error(const QString& message);

private:
    KeySearchConfig cfg_;
    std::stop_token stop_;
};

struct ChordSearchConfig {
    QList<MixerTrack> tracks;  // the pitched rows count (see harmony/chords)
    BeatGrid grid;
};

class ChordSearchWorker : public QObject {
    Q_OBJECT
public:
    using Config = ChordSearchConfig;
    ChordSearchWorker(ChordSearchConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    void finished(const std::vector<stemdesk::ChordSpan>& spans);
    void error(const QString& message);

private:
    ChordSearchConfig cfg_;
    std::stop_token stop_;
};

struct MixExportConfig {
    QString path;
    MixerSong song;  // the rows, and the song they are mixed from when it is kept
    std::vector<StemControls> controls;
    FrameRange range;
    RenderSettings settings;
};

class MixExportWorker : public QObject {
    Q_OBJECT
public:
    using Config = MixExportConfig;
    // A stop ends the export at its next block, with nothing written.
    MixExportWorker(MixExportConfig config, std::stop_token stop = {});

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int pct, const QString& text);
    // `written` false: stopped before the end.
    // `notices`: what was read as silence (MixReader::notices).
    void finished(const QString& path, bool written, const QStringList& notices);
    void error(const QString& message);

private:
    MixExportConfig cfg_;
    std::stop_token stop_;
};

}  // namespace stemdesk

Q_DECLARE_METATYPE(std::vector<stemdesk::ChordSpan>)
