/*
 * Prints a song's chords by finding its beats first and then the chords on them. run_chords()
 * checks the arguments, gets a BeatGrid from the file or the folder's stems, passes that grid to
 * the chord detection and writes what chord_lines() makes of the spans. Without a grid the
 * detection is not run and the command fails. Bad arguments leave through usage_error() with code
 * 2, failures while reading or detecting through failed() with code 1.
 */
#include "cli/cli_chords.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>
#include <exception>
#include <optional>

#include "cli/cli.h"
#include "cli/cli_mix.h"
#include "core/outside_text.h"
#include "mixer/mix_settings.h"
#include "mixer/song_beats.h"

namespace stemdesk {

namespace {

const QString CHORDS = QStringLiteral("chords");

const QString CHORDS_DESCRIPTION = QStringLiteral(
    "Prints a song's chords, one line per change: where it starts as bar.beat, its time and the\n"
    "chord (\"17.1  0:38.2  Am7\"), major, minor, 7, m7, maj7 or dim on each root, \"N\" where\n"
    "nothing pitched sounds. The beats are those 'tempo' finds.\n"
    "For a FOLDER of stems, its pitched stems as 'mix FOLDER' finds them: bass, other (melody),\n"
    "piano and guitar in full, the vocals at half, never the drums; the bass hints at each\n"
    "chord's root. A FILE is read alone.\n"
    "\n"
    "Exit status: 0 when the chords were read, 1 when the song has no steady beat or cannot be\n"
    "read, 2 for a usage error.");

int failed(QTextStream& err, const QString& text)
{
    err << "stemdesk-cli: " << printable_text(text) << "\n";
    err.flush();
    return CLI_EXIT_FAILED;
}

// "0:38.2": minutes and seconds to a tenth.
QString tenths_text(double seconds)
{
    // Rounding to whole tenths comes before the split into minutes and seconds, so a carry reaches
    // the minutes: 59.96 s becomes 600 tenths and prints as 1:00.0. Times below zero print as
    // 0:00.0.
    const auto tenths = static_cast<long long>(std::llround(std::max(0.0, seconds) * 10.0));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}


}  // namespace

QStringList chord_lines(const std::vector<ChordSpan>& spans)
{
    QStringList lines;
    for (const ChordSpan& s : spans) {
        const long long per_bar = BeatGrid::BEATS_PER_BAR;
        // Integer division truncates toward zero, so beats before the first downbeat need their
        // own branch that rounds down. With 4 beats to a bar, beat 64 gives 64 / 4 + 1 = 17, and
        // beat -1 gives -((1 + 3) / 4) + 1 = 0.
        const long long bar = (s.first_beat >= 0 ? s.first_beat / per_bar : -((-s.first_beat + per_bar - 1) / per_bar)) + 1;
        // The remainder of a negative number is negative too; adding a bar brings it back into
        // range. With 4 beats to a bar, -1 becomes 3 and prints as beat 4.
        const long long beat = ((s.first_beat % per_bar) + per_bar) % per_bar + 1;
        lines.append(QStringLiteral("%1.%2  %3  %4").arg(bar).arg(beat).arg(tenths_text(s.start_s), chord_name(s)));
    }
    return lines;
}

int run_chords(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CHORDS_DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(CHORDS, QStringLiteral("The command."), CHORDS);
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"), QStringLiteral("A sound file, or a song's stems folder."));
    if (const auto ended = parse_arguments(parser, help, arguments, out, err, CHORDS))
        return *ended;
    const QStringList args = parser.positionalArguments().mid(1);
    if (args.size() != 1)
        return usage_error(err,
                           args.isEmpty() ? QStringLiteral("chords needs a FILE or a FOLDER")
                                          : QStringLiteral("chords takes one FILE or FOLDER"),
                           CHORDS);
    const QFileInfo what(args.first());
    if (!what.exists())
        return usage_error(err, QStringLiteral("'%1' does not exist").arg(args.first()), CHORDS);
    try {
        std::vector<ChordSpan> spans;
        std::optional<BeatGrid> grid;
        if (what.isDir()) {
            const QList<MixerTrack> tracks = mix_tracks_in_folder(what.absoluteFilePath());
            if (tracks.isEmpty())
                return failed(err, QStringLiteral("no stems (.wav, .flac) in '%1'").arg(QDir::toNativeSeparators(args.first())));
            grid = folder_song_beats(tracks, what.absoluteFilePath());
            if (grid)
                spans = detect_chords(tracks, *grid);
        } else {
            grid = detect_beat_grid(what.absoluteFilePath());
            if (grid)
                spans = detect_file_chords(what.absoluteFilePath(), *grid);
        }
        // No grid is a failure, but a grid without spans is not: the loop then prints nothing and
        // the code is still 0.
        if (!grid)
            return failed(err, QStringLiteral("no steady beat found in '%1'").arg(QDir::toNativeSeparators(args.first())));
        for (const QString& line : chord_lines(spans))
            out << line << "\n";
        out.flush();
        return CLI_EXIT_OK;
    } catch (const std::exception& e) {
        return failed(err, QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
