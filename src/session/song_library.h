#pragma once

// Every song already separated below the recordings folder, found from the
// folders themselves (never from a list kept aside that could drift from
// them): a song is a folder of stem files <subfolder>/<model>/<song>/, the
// subfolder one or more folders deep. The window's "Songs" list and
// `stemdesk-cli songs` list the same.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace stemdesk {

struct LibrarySong {
    QString name;       // the song's folder name
    QString subfolder;  // below the recordings folder, "/"-joined ("Band/Live")
    QString model;      // the model's folder name
    QString folder;     // absolute
    QDateTime date;     // when its newest stem file was written
    std::optional<double> length_s;  // of its first stem, as the file says
    QStringList roles;  // the stems it holds, by role, in list order
    bool repaired = false;  // a repair's files are there
    bool details = false;   // drum details are there
    // All the stems a separation gives: drums, bass, vocals and other (or
    // melody), or a two-stem pair. A folder with fewer is listed as
    // incomplete (a separation stopped by a crash, or stems removed by hand).
    bool complete = false;
    // The song is kept beside the stems (mixer/song_remainder: mix.flac),
    // so that its mixes start from it.
    bool song_kept = false;
    // What the separation left out of the stems, against the song, in dB
    // (−∞: nothing), as measured when the song was kept; none when the
    // song is not kept or the level was not measured. JSON: "remainder_db",
    // a number, "-inf" or null.
    std::optional<double> remainder_db;

    QJsonObject to_json() const;
    friend bool operator==(const LibrarySong&, const LibrarySong&) = default;
};

// The songs below `recordings_dir`, newest first. Links are not followed
// (a link that loops stays harmless), nor are unfinished separations'
// folders or a repair's folder. `stop` ends the walk early, answering what
// was found so far. Folders whose name is not UTF-8 text (which Qt cannot
// name again) are not walked: they go into `unlisted`, when given, with
// the undecodable bytes shown as U+FFFD, so that the user hears of them.
QList<LibrarySong> scan_library(const QString& recordings_dir, std::stop_token stop = {},
                                QStringList* unlisted = nullptr);

// The songs whose name, subfolder or model holds `filter` (case ignored).
QList<LibrarySong> filter_library(const QList<LibrarySong>& songs, const QString& filter);

}  // namespace stemdesk
