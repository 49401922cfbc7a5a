// The song's key over generated songs, and songs to time it on.
//
//   key_bench accuracy WORK_DIR
//     Every major key with I-V-vi-IV, ii-V-I and the blues, every minor
//     key with i-iv-v, at 90 and 140 BPM, and the same a quarter-tone
//     (45 cents) sharp and flat at 120 BPM: one line per song (the key it
//     is in, the key found, its confidence, and what a wrong answer is to
//     the right one), then the count right.
//   key_bench song MINUTES FOLDER
//     Writes a song of MINUTES in A minor (i-iv-v at 120 BPM) as six stems
//     (guitar a copy of the piano) into FOLDER, for `stemdesk-cli key`.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>

#include "harmony/song_key.h"
#include "support/harmony_songs.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// What `found` is to the key `tonic`/`minor` when it is not it.
QString relation(int tonic, bool minor, const SongKey& found)
{
    const int up = ((found.tonic - tonic) % 12 + 12) % 12;
    if (up == 0 && found.minor == minor)
        return QStringLiteral("right");
    if (found.minor != minor && up == (minor ? 3 : 9))
        return QStringLiteral("relative");
    if (found.minor != minor && up == 0)
        return QStringLiteral("parallel");
    if (found.minor == minor && up == 7)
        return QStringLiteral("dominant");
    if (found.minor == minor && up == 5)
        return QStringLiteral("subdominant");
    return QStringLiteral("other");
}

int accuracy(const QString& work)
{
    QTextStream out(stdout);
    int right = 0;
    int clear = 0;
    int songs = 0;
    struct Run {
        double bpm;
        double cents;
    };
    for (const Run run : {Run{90.0, 0.0}, Run{140.0, 0.0}, Run{120.0, 45.0}, Run{120.0, -45.0}}) {
        for (const Progression p : {Progression::pop, Progression::two_five_one, Progression::blues, Progression::minor}) {
            for (int tonic = 0; tonic < 12; ++tonic) {
                const HarmonySong song{p, tonic, run.bpm, run.cents, 44100};
                const QString folder = QDir(work).filePath(QStringLiteral("song"));
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                const std::optional<SongKey> key = detect_song_key(write_harmony_song(folder, song));
                ++songs;
                const QString how = key ? relation(tonic, song.minor(), *key) : QStringLiteral("none");
                right += how == QLatin1String("right") ? 1 : 0;
                clear += key && key->is_clear() ? 1 : 0;
                out << QStringLiteral("%1 BPM %2 cents %3 %4: %5 (%6) %7\n")
                           .arg(run.bpm)
                           .arg(run.cents)
                           .arg(progression_name(p), -9)
                           .arg(key_name(tonic, song.minor()), -9)
                           .arg(key ? key_name(*key) : QStringLiteral("none"))
                           .arg(key ? key->confidence : 0.0, 0, 'f', 2)
                           .arg(how);
                out.flush();
            }
        }
    }
    out << QStringLiteral("right %1 of %2; clear %3 of %2\n").arg(right).arg(songs).arg(clear);
    return 0;
}

int song(double minutes, const QString& folder)
{
    QDir().mkpath(folder);
    HarmonySong s{Progression::minor, 9, 120.0, 0.0, 44100};
    s.min_bars = static_cast<int>(std::ceil(minutes * 60.0 / (4 * 60.0 / s.bpm)));
    write_harmony_song(folder, s);
    QFile::remove(QDir(folder).filePath(QStringLiteral("guitar.wav")));
    return QFile::copy(QDir(folder).filePath(QStringLiteral("piano.wav")), QDir(folder).filePath(QStringLiteral("guitar.wav"))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("accuracy"))
        return accuracy(args[2]);
    if (args.size() == 4 && args[1] == QLatin1String("song"))
        return song(args[2].toDouble(), args[3]);
    std::fputs("usage: key_bench accuracy WORK_DIR | key_bench song MINUTES FOLDER\n", stderr);
    return 2;
}
