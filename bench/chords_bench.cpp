// The chords of each beat over generated songs and FluidSynth renders.
//
//   chords_bench accuracy WORK_DIR
//     Every progression of tests/support/harmony_songs in all twelve keys
//     at 90 and 140 BPM, on their own beat grid: the beats right, per
//     quality of the chord played (major, minor, 7, m7, dim), a major
//     seventh chord counted right as its triad.
//   chords_bench folders FOLDER...
//     Song folders named KEY_PROGRESSION (bench/key_midi.py's, rendered),
//     at 100 BPM: their beats found as the Mixer finds them, each beat's
//     chord compared, at the beat's middle, with the one played then.

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "harmony/chords.h"
#include "mixer/song_beats.h"
#include "support/harmony_songs.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Names the quality by taking the chord name on root 0 and dropping its first character, so this
// relies on that root being spelled with a single letter. What is left is the suffix alone, and an
// empty one stands for the plain major triad.
QString quality_name(ChordQuality quality)
{
    const QString q = chord_name(0, quality).mid(1);
    return quality == ChordQuality::none ? QStringLiteral("N") : q.isEmpty() ? QStringLiteral("major") : q;
}

struct Tally {
    std::map<QString, std::pair<int, int>> by_quality;  // right, all
    // What the wrong beats of each quality were heard as: the chord's
    // quality and its root's distance up from the right one, in semitones.
    std::map<QString, std::map<QString, int>> misses;

    // A null found is a beat that no span covers. It still counts in the total, so gaps in the
    // detection lower the percentage instead of vanishing from it.
    void add(const SongChord& truth, const ChordSpan* found)
    {
        const QString q = quality_name(truth.quality);
        // The first beat of a quality creates its entry at 0 and 0. The binding is a reference, so
        // the increments below change the map itself.
        auto& [right, all] = by_quality[q];
        ++all;
        if (found != nullptr && found->root == truth.root && found->quality == truth.quality) {
            ++right;
            return;
        }
        // No span at all and a span without a chord are kept apart as "nothing" and "N". Adding 12
        // before the remainder keeps the distance from 0 to 11: root 0 heard for a right root 9
        // gives (0 - 9 + 12) % 12 = 3, so a major chord there reads "major +3".
        const QString as = found == nullptr ? QStringLiteral("nothing")
                           : found->quality == ChordQuality::none
                               ? QStringLiteral("N")
                               : QStringLiteral("%1 +%2").arg(quality_name(found->quality)).arg((found->root - truth.root + 12) % 12);
        ++misses[q][as];
    }

    void print(QTextStream& out, const QString& what) const
    {
        for (const auto& [q, counts] : by_quality) {
            out << QStringLiteral("  %1 %2: %3 of %4 beats right (%5 %)")
                       .arg(what, q)
                       .arg(counts.first)
                       .arg(counts.second)
                       .arg(100.0 * counts.first / std::max(1, counts.second), 0, 'f', 1);
            const auto wrong = misses.find(q);
            if (wrong != misses.end()) {
                // The counts are stored negated so that the plain ascending sort puts the most
                // frequent mistake first, with ties in order of name. They are negated back when
                // shown.
                std::vector<std::pair<int, QString>> most;
                for (const auto& [as, n] : wrong->second)
                    most.emplace_back(-n, as);
                std::sort(most.begin(), most.end());
                QStringList shown;
                for (std::size_t i = 0; i < most.size() && i < 3; ++i)
                    shown << QStringLiteral("%1 %2").arg(-most[i].first).arg(most[i].second);
                out << QStringLiteral("; wrong as ") << shown.join(QStringLiteral(", "));
            }
            out << '\n';
        }
        out.flush();
    }
};

// The span's end is exclusive: one with first_beat 8 and 4 beats covers 8 to 11, and beat 12
// belongs to the next. The pointer returned leads into spans, so it holds only while that vector
// lives unchanged.
const ChordSpan* span_of_beat(const std::vector<ChordSpan>& spans, long long beat)
{
    for (const ChordSpan& s : spans) {
        if (beat >= s.first_beat && beat < s.first_beat + s.beats)
            return &s;
    }
    return nullptr;
}

// The detector is handed the song's own tempo and a grid starting at 0, so beat b of the grid is
// entry b of the truth and no error of beat finding enters the figures. All songs share one tally.
int accuracy(const QString& work)
{
    QTextStream out(stdout);
    Tally tally;
    for (const double bpm : {90.0, 140.0}) {
        for (const Progression p : {Progression::pop, Progression::two_five_one, Progression::minor, Progression::blues,
                                    Progression::minor_two_five}) {
            for (int tonic = 0; tonic < 12; ++tonic) {
                const HarmonySong song{p, tonic, bpm, 0.0, 44100};
                const QString folder = QDir(work).filePath(QStringLiteral("song"));
                // Each song is written to the same subfolder of the work folder, which is deleted
                // with everything in it first, so that no stem of the song before can be read as
                // part of this one.
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                const std::vector<ChordSpan> spans = detect_chords(write_harmony_song(folder, song), BeatGrid{bpm, 0.0});
                const std::vector<SongChord> truth = chords_of_beats(song);
                for (std::size_t b = 0; b < truth.size(); ++b)
                    tally.add(truth[b], span_of_beat(spans, static_cast<long long>(b)));
            }
        }
    }
    tally.print(out, QStringLiteral("generated"));
    return 0;
}

// Looked up with what follows the first underscore of the folder's name. minor_two_five has no
// entry, so only the accuracy run plays it.
const QMap<QString, Progression> PROGRESSIONS{{QStringLiteral("pop"), Progression::pop},
                                              {QStringLiteral("251"), Progression::two_five_one},
                                              {QStringLiteral("blues"), Progression::blues},
                                              {QStringLiteral("minor"), Progression::minor}};
// The position is the tonic in semitones above C, so the order matters. Only flat spellings are
// known: a folder starting with "C#" is not found and is passed over.
const QStringList NAMES{QStringLiteral("C"), QStringLiteral("Db"), QStringLiteral("D"), QStringLiteral("Eb"),
                        QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("Gb"), QStringLiteral("G"),
                        QStringLiteral("Ab"), QStringLiteral("A"), QStringLiteral("Bb"), QStringLiteral("B")};

int folders(const QStringList& paths)
{
    QTextStream out(stdout);
    Tally tally;
    for (const QString& path : paths) {
        const QString name = QDir(path).dirName();  // a glob's "…/Am_minor/" too
        const QString key = name.section(QLatin1Char('_'), 0, 0);
        // "Am_minor" gives the key "Am", then "A", then tonic 9. The "m" is only stripped here;
        // the song below is built from the tonic and the progression.
        const int tonic = static_cast<int>(NAMES.indexOf(key.endsWith(QLatin1Char('m')) ? key.chopped(1) : key));
        // Folders with an unknown key or progression are skipped without a message. The test must
        // come before the lookup below, which would answer an unknown name with a default value.
        if (tonic < 0 || !PROGRESSIONS.contains(name.section(QLatin1Char('_'), 1)))
            continue;
        const HarmonySong song{PROGRESSIONS[name.section(QLatin1Char('_'), 1)], tonic, 100.0};
        QList<MixerTrack> rows;
        for (const auto& [file, row] : {std::pair{"vocals.wav", "Vocals"}, {"drums.wav", "Drums"}, {"bass.wav", "Bass"},
                                         {"other.wav", "Other"}, {"piano.wav", "Piano"},
                                         {"guitar.wav", "Guitar"}})
            rows.append({QString::fromLatin1(row), QDir(path).filePath(QString::fromLatin1(file)), QString()});
        const std::optional<BeatGrid> grid = detect_song_beats(rows);
        // Such a song is reported but adds nothing to the tally, so the percentages cover only
        // songs whose beats were found.
        if (!grid) {
            out << name << ": no beat\n";
            continue;
        }
        const std::vector<ChordSpan> spans = detect_chords(rows, *grid);
        const std::vector<SongChord> truth = chords_of_beats(song);
        // Each beat the grid finds within the song, judged at its middle.
        const double beat_s = 60.0 / song.bpm;
        for (long long b = static_cast<long long>(std::ceil(grid->beats_at(0.0)));; ++b) {
            const double middle = grid->time_of_beat(static_cast<double>(b) + 0.5);
            const auto played = static_cast<std::size_t>(std::floor(middle / beat_s));
            if (middle < 0.0)
                continue;
            // The loop's only way out, reached because the middles grow with b.
            if (played >= truth.size())
                break;
            tally.add(truth[played], chord_at(spans, middle));
        }
    }
    tally.print(out, QStringLiteral("FluidSynth"));
    return 0;
}

}  // namespace

// A finished run exits with 0 however many chords were wrong; 2 means the arguments fitted neither
// mode.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("accuracy"))
        return accuracy(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("folders"))
        return folders(args.mid(2));
    std::fputs("usage: chords_bench accuracy WORK_DIR | chords_bench folders FOLDER...\n", stderr);
    return 2;
}
