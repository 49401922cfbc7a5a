#pragma once

// Each song's record of how it was made, in a small file in the song's
// stems folder (stemdesk-song.json): the source (the file's name, or the
// link and the page's title), the part of it that was separated (where it
// starts in the song, and its length), the separator, the model and every
// option, the date, and what stemdesk version made it. Written whole
// (never through a link, never half); read leniently: the file is outside
// text, and what is missing or of the wrong type is left out.

#include <QDateTime>
#include <QString>

#include <optional>

#include "session/separation_options.h"

namespace stemdesk {

inline const QString SONG_RECORD_FILE = QStringLiteral("stemdesk-song.json");

// A step done on the stems after their separation.
struct StepAfter {
    QString what;  // "repair", "drum details"
    QDateTime done;  // UTC
    QString done_by;  // "stemdesk 0.1.0"
    friend bool operator==(const StepAfter&, const StepAfter&) = default;
};

struct SongRecord {
    QString source_name;  // the file's name, the page's title
    QString source_link;  // empty for a local file
    QString source_path;  // the local file that was separated; empty for a link
    double start_s = 0.0;  // where the stems start in the song
    std::optional<double> length_s;
    bool part = false;  // the stems hold a part of the song, not all of it
    QString separator;
    QString model;
    SeparationOptions options;
    QDateTime made;  // UTC
    QString made_by;  // "stemdesk 0.1.0"
    QList<StepAfter> after;  // in the order they were done
    // The stems that came out silent (session/stem_levels), by their keys
    // ("piano"): the song has no such part.
    QStringList silent;

    friend bool operator==(const SongRecord&, const SongRecord&) = default;
};

// The record of the song whose stems are in `folder`.
QString song_record_path(const QString& folder);

// The record in `folder`; none when there is none or it is no record.
std::optional<SongRecord> read_song_record(const QString& folder);

// Writes `record` into `folder`; the problem, naming the file, when it
// could not be written (what was there stays).
QString write_song_record(const QString& folder, const SongRecord& record);

// Adds `what` ("repair", "drum details") to the record in `folder`, as
// done now by this build; nothing when the folder has no record (stems
// made elsewhere). The problem when it could not be written.
QString note_in_song_record(const QString& folder, const QString& what);

// What the record says, for a person: "From https://… (Title), 0:10–0:50;
// Demucs htdemucs_6s, 2 shifts; 3 Jan 2027 11:30, stemdesk 0.1.0; then
// repair, drum details."
QString song_record_text(const SongRecord& record);

// "stemdesk 0.1.0": what `made_by` says of this build.
QString stemdesk_made_by();

}  // namespace stemdesk
