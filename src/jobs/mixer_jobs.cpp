/*
 * Wraps the mixer's searches for beats, key and chords, and its export, as workers for job
 * threads. Each run() passes the stored config and stop token to one blocking call and sends what
 * it returns through finished, or the text of a std::exception through error. The workers share no
 * state with each other.
 */
#include "jobs/mixer_jobs.h"

#include <exception>
#include <utility>

#include "harmony/song_key.h"
#include "mixer/song_beats.h"

namespace stemdesk {

BeatSearchWorker::BeatSearchWorker(BeatSearchConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void BeatSearchWorker::run()
{
    try {
        const std::optional<BeatGrid> grid = detect_song_beats(cfg_.tracks, stop_);
        // Without a grid the three numbers are sent as 0, so receivers must check the first
        // argument before using them.
        Q_EMIT finished(grid.has_value(), grid ? grid->bpm : 0.0, grid ? grid->downbeat_s : 0.0,
                        grid ? grid->downbeat_confidence : 0.0);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

KeySearchWorker::KeySearchWorker(KeySearchConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void KeySearchWorker::run()
{
    try {
        const std::optional<SongKey> key = detect_song_key(cfg_.tracks, stop_);
        // A tonic of 0 is also sent when no key was found; only the first argument tells the two
        // apart.
        Q_EMIT finished(key.has_value(), key ? key->tonic : 0, key && key->minor, key ? key->confidence : 0.0);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

ChordSearchWorker::ChordSearchWorker(ChordSearchConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void ChordSearchWorker::run()
{
    try {
        Q_EMIT finished(detect_chords(cfg_.tracks, cfg_.grid, stop_));
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

MixExportWorker::MixExportWorker(MixExportConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void MixExportWorker::run()
{
    try {
        QStringList notices;
        // An export that returns false still ends in finished, with the path and the notices
        // gathered so far; error is left to exceptions.
        const bool written = export_mix(
            cfg_.path, cfg_.song, cfg_.controls, cfg_.range, cfg_.settings, stop_,
            [this](int pct) { Q_EMIT progress(pct, QStringLiteral("Exporting the mix")); }, &notices);
        Q_EMIT finished(cfg_.path, written, notices);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
