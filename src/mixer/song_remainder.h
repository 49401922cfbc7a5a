#pragma once

// The song kept beside its stems, and what the separation left out of them.
//
// A separation keeps the part of the song it separated (the file the
// separator read, converted to the stems' rate, channels and length) in
// the song's stems folder as mix.flac, so that practice mixes start from
// the song itself (see FileGains) and the remainder, the song less the sum
// of its stems (reverb, noise, what the model could not place), can be
// heard and measured. Its level against the song is measured once and kept
// beside it (stemdesk-remainder.json), where the Songs list reads it.
// Folders of stems made elsewhere have neither: their mixes are the sum of
// the stems.
//
// Stateless; every function may be called on any thread.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace stemdesk {

inline const QString KEPT_SONG_FILE = QStringLiteral("mix.flac");
inline const QString REMAINDER_LEVEL_FILE = QStringLiteral("stemdesk-remainder.json");

// A remainder at or below this level against the song counts as none:
// the rounding of 24-bit and float files lies near −140 dB.
inline constexpr double REMAINDER_NONE_DB = -120.0;

// The song kept in `stems_folder`, when it holds one (a regular file, or a
// link to one); empty otherwise.
QString kept_song_path(const QString& stems_folder);

// Writes `input` (the file the separator read) as `target`, a 24-bit FLAC
// at the rate, channel count and length of the stem `like` (read for
// them): converted with the HQ resampler where the rates differ, a mono
// input in every channel and a wider one's first channels (as Demucs reads
// them), cut or padded with silence to the stem's frames. What libsndfile
// does not read, and MP3 (whose length it only estimates), is decoded by
// ffmpeg at the stem's rate and channels. Written into a temporary file
// beside `target`, renamed only once complete; never over anything at
// `target` (a file, a link) nor through a link. Empty on success;
// otherwise why not, naming the file, with nothing left behind: also when
// `stop` was requested ("stopped").
QString write_kept_song(const QString& input, const QString& like, const QString& target, std::stop_token stop = {});

// The level of what `stems` leave out of `song`: the RMS of song − Σ stems
// over the RMS of the song, in dB, over the song's frames (a shorter stem
// is silence past its end), read block by block (memory stays flat). −∞
// when it is at or below REMAINDER_NONE_DB. None when it cannot be told:
// a file that cannot be read, a stem of another rate or channel count than
// the song's, a silent song, or a stop.
std::optional<double> remainder_level_db(const QString& song, const QStringList& stems, std::stop_token stop = {});

// "−31.2 dB"; "none" for −∞; empty for none known.
QString remainder_text(std::optional<double> db);

// The level as JSON: a number (one decimal), the text "-inf", or null.
QJsonValue remainder_json(std::optional<double> db);
// The level from such JSON; none for anything else.
std::optional<double> remainder_from_json(const QJsonValue& value);

// Keeps `db` in `folder` (REMAINDER_LEVEL_FILE), written whole; the
// problem, naming the file, when it could not be written.
QString write_remainder_level(const QString& folder, double db);
// The level kept in `folder`; none when there is none, or no song kept
// beside it.
std::optional<double> read_remainder_level(const QString& folder);

}  // namespace stemdesk
