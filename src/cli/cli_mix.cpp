/*
 * Renders a folder of stems to one practice track, and prints a song's tempo. For a mix,
 * request_from() turns the parsed options into a checked Request, mix_song_in_folder() builds the
 * song's rows, and run_mix() fills one StemControls per row before export_mix() renders them under
 * an interrupt watch. The rows, the controls and the list of present roles share one index, so
 * their order must stay the same. run_tempo() reads the beats of the stems from
 * mix_tracks_in_folder(), which also serves the key and chords commands.
 */
#include "cli/cli_mix.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>
#include <exception>
#include <memory>
#include <stop_token>

#include "audio/mix_format.h"
#include "audio/stem_stream.h"
#include "cli/cli.h"
#include "core/outside_text.h"
#include "cli/cli_separate.h"
#include "cli/interrupt_watch.h"
#include "core/file_names.h"
#include "jobs/drum_details.h"
#include "mixer/mix_render.h"
#include "mixer/mix_settings.h"
#include "mixer/song_beats.h"
#include "mixer/song_remainder.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

const QString MIX = QStringLiteral("mix");
const QString TEMPO = QStringLiteral("tempo");
// The STEM that names the remainder's row: what the separation left out of
// the stems, there where the song is kept beside them.
const QString REMAINDER = QStringLiteral("remainder");

// The stems a mix plays, by role, in the Mixer's order; the drum details
// follow them (DRUM_DETAIL_ROLES). Each is named as the Mixer names its row
// (role_label).
const QStringList STEM_ROLES = {QStringLiteral("vocals"), QStringLiteral("drums"),  QStringLiteral("bass"),
                                QStringLiteral("melody"), QStringLiteral("guitar"), QStringLiteral("piano")};

// The tempo bounds are written out here, in the option's own help and in the error text, while
// request_from() checks against MIN_TEMPO and MAX_TEMPO. A change of those constants has to be
// carried to each text.
const QString MIX_DESCRIPTION = QStringLiteral(
    "Renders a folder of stems as one practice track, as the Mixer's \"Export Mix...\" does.\n"
    "\n"
    "The stems are found in FOLDER and its subfolders as 'repair FOLDER' finds them, with the drum\n"
    "details beside the drums stem. A STEM is a role: vocals, drums, bass, melody, guitar, piano,\n"
    "kick, snare, hihat, percussion, and remainder (what the separation left out of the stems).\n"
    "Where the song is kept beside its stems (mix.flac, written by the separation), the mix is the\n"
    "song with each stem's change: nothing changed gives the song itself, --mute drums the song\n"
    "less its drums stem; elsewhere it is the sum of the stems.\n"
    "\n"
    "--tempo 80 plays at 80 % (50 to 150) without changing the pitch; --transpose moves the key by\n"
    "semitones (-12 to 12, decimals for cents) without changing the tempo. --mute, --solo and\n"
    "--gain (dB, or -inf) act as in the Mixer: with any solo only the soloed stems sound (without\n"
    "the song), and a mute wins. --range keeps a part of the song (START-END as for\n"
    "'separate'), in the song's own time. --click adds a click on the song's beats (found in its\n"
    "drums, else in the mix). FILE's ending chooses the format: .wav (24-bit), .flac or .mp3; it is\n"
    "written through a temporary file and replaces FILE only once complete.\n"
    "\n"
    "Exit status: 0 when FILE was written, 1 when the mix failed, 2 for a usage error.");

const QString TEMPO_DESCRIPTION = QStringLiteral(
    "Prints a song's tempo (\"120.0 BPM\") on the first line, then the time of its first downbeat, then\n"
    "how clearly the music marks it (\"downbeat confidence 0.93\", 0 to 1; below 0.50 bar 1 may be\n"
    "another beat).\n"
    "FILE is read as it is; for a FOLDER of stems, its drums stem (the mix of its stems where it has\n"
    "none), and the first downbeat the Mixer's user set for the song, when there is one.\n"
    "\n"
    "Exit status: 0 when a tempo was found, 1 when none was or the sound cannot be read, 2 for a\n"
    "usage error.");

// The parser finds an option's values by its name and not by the object. So run_mix() can query
// with its own Options although the parser was filled from the separate instance in mix_options().
struct Options {
    QCommandLineOption tempo{QStringLiteral("tempo"), QStringLiteral("Tempo in percent, 50 to 150 (default 100)."),
                             QStringLiteral("PERCENT")};
    QCommandLineOption transpose{QStringLiteral("transpose"),
                                 QStringLiteral("Move the key by semitones, -12 to 12 (default 0)."),
                                 QStringLiteral("SEMITONES")};
    QCommandLineOption minus{QStringLiteral("minus"),
                             QStringLiteral("The part you play along as, left out as --mute leaves it (repeatable)."),
                             QStringLiteral("STEM")};
    QCommandLineOption mute{QStringLiteral("mute"), QStringLiteral("Leave a stem out (repeatable)."),
                            QStringLiteral("STEM")};
    QCommandLineOption solo{QStringLiteral("solo"), QStringLiteral("Play only the soloed stems (repeatable)."),
                            QStringLiteral("STEM")};
    QCommandLineOption gain{QStringLiteral("gain"), QStringLiteral("A stem's level in dB, e.g. bass=-3 (repeatable)."),
                            QStringLiteral("STEM=DB")};
    QCommandLineOption range{QStringLiteral("range"), QStringLiteral("Only this part of the song, e.g. 1:00-1:30."),
                             QStringLiteral("START-END")};
    QCommandLineOption click{QStringLiteral("click"), QStringLiteral("Add a click on the song's beats.")};
    QCommandLineOption original{QStringLiteral("original"),
                                QStringLiteral("Play the stems as separated where a repair made new files of them "
                                               "(by default the repaired files play, as in the Mixer).")};
    QCommandLineOption out{QStringLiteral("out"), QStringLiteral("The file to write (.wav, .flac or .mp3)."),
                           QStringLiteral("FILE")};
};

// The comparison is exact, so callers trim and lower-case the name first. The remainder is tested
// apart because mix_roles() lists the roles used to pick stem files, and the remainder is a row of
// the song instead.
bool role_named(const QString& role)
{
    return mix_roles().contains(role) || role == REMAINDER;
}

// Both values go in through one arg() call, so a typed role that contains %2 is not mistaken for
// the second marker.
QString unknown_stem(const QString& role)
{
    return QStringLiteral("'%1' is no stem; a STEM is one of: %2")
        .arg(role, (mix_roles() + QStringList{REMAINDER}).join(QStringLiteral(", ")));
}

std::optional<double> number_in(const QString& text, double lo, double hi)
{
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(x) && x >= lo && x <= hi ? std::optional<double>(x) : std::nullopt;
}

// The mix asked for, or a usage error's text.
struct Request {
    QString folder;
    QString out;
    StretchRatios ratios;
    // Holds the roles of --mute and --minus alike.
    QStringList mute;
    QStringList solo;
    // Kept in command-line order, with repeats: for `--gain bass=-3 --gain bass=-6` both are
    // applied in turn and -6 stays.
    QList<std::pair<QString, double>> gains;
    std::optional<RangeArgument> range;
    bool click = false;
    bool original = false;
    // Not empty when the request was refused. The other fields are then filled only up to the
    // failed check, so this one must be looked at first.
    QString error;
};

// Checks one argument after another and stops at the first bad one, so the user sees a single
// error. Options that were not given leave the Request's defaults in place.
Request request_from(const QCommandLineParser& parser, const Options& o)
{
    Request r;
    const QStringList args = parser.positionalArguments().mid(1);
    const auto refuse = [&r](const QString& why) {
        r.error = why;
        return r;
    };
    if (args.size() != 1)
        return refuse(args.isEmpty() ? QStringLiteral("mix needs a FOLDER of stems") : QStringLiteral("mix takes one FOLDER"));
    if (!QFileInfo(args.first()).isDir())
        return refuse(QStringLiteral("'%1' is not a folder").arg(args.first()));
    r.folder = QFileInfo(args.first()).absoluteFilePath();
    if (!parser.isSet(o.out) || parser.value(o.out).trimmed().isEmpty())
        return refuse(QStringLiteral("mix needs --out FILE"));
    r.out = QFileInfo(parser.value(o.out)).absoluteFilePath();
    // The format follows from the file name alone, so a wrong ending is refused before the stems
    // are looked for.
    if (!export_format(r.out))
        return refuse(QStringLiteral("--out: the mix is written as WAV, FLAC or MP3: a name ending in .wav, .flac or .mp3"));
    if (QFileInfo(r.out).isDir())
        return refuse(QStringLiteral("--out: '%1' is a folder").arg(parser.value(o.out)));
    if (parser.isSet(o.tempo)) {
        // One trailing percent sign is allowed: "80 %" loses the sign, number_in() trims the space
        // left behind, and 80 becomes the ratio 0.8.
        QString text = parser.value(o.tempo).trimmed();
        if (text.endsWith(u'%'))
            text.chop(1);
        const std::optional<double> percent = number_in(text, MIN_TEMPO * 100, MAX_TEMPO * 100);
        if (!percent)
            return refuse(QStringLiteral("--tempo takes a percentage from 50 to 150, not '%1'").arg(parser.value(o.tempo)));
        r.ratios.tempo = *percent / 100.0;
    }
    if (parser.isSet(o.transpose)) {
        const std::optional<double> semitones = number_in(parser.value(o.transpose), -12.0, 12.0);
        if (!semitones)
            return refuse(
                QStringLiteral("--transpose takes semitones from -12 to 12, not '%1'").arg(parser.value(o.transpose)));
        r.ratios.semitones = *semitones;
    }
    // --minus fills the same list as --mute, so the two act alike from here on: `--mute Drums
    // --minus bass` gives drums and bass in r.mute. The lists hold trimmed lower-case names, which
    // the later lookup by exact text relies on, while an error quotes the name as typed.
    for (const auto& [option, list] :
         {std::pair{&o.mute, &r.mute}, std::pair{&o.minus, &r.mute}, std::pair{&o.solo, &r.solo}}) {
        for (const QString& role : parser.values(*option)) {
            if (!role_named(role.trimmed().toLower()))
                return refuse(unknown_stem(role));
            list->append(role.trimmed().toLower());
        }
    }
    for (const QString& gain : parser.values(o.gain)) {
        // The split is at the first equals sign: "bass=-3" gives the role "bass" and the level
        // text "-3".
        const qsizetype eq = gain.indexOf(u'=');
        if (eq < 0)
            return refuse(QStringLiteral("--gain takes STEM=DB, e.g. bass=-3, not '%1'").arg(gain));
        const QString role = gain.left(eq).trimmed().toLower();
        if (!role_named(role))
            return refuse(unknown_stem(gain.left(eq)));
        // number_in() would refuse the -inf that the help allows, so levels have a parser of their
        // own.
        const std::optional<double> db = parse_level_text(gain.mid(eq + 1));
        if (!db)
            return refuse(QStringLiteral("--gain: '%1' is not a level in dB").arg(gain.mid(eq + 1)));
        r.gains.append({role, *db});
    }
    if (parser.isSet(o.range)) {
        // The result is stored even when parsing failed; its error text decides whether the
        // request is refused.
        r.range = parse_range_argument(parser.value(o.range));
        if (!r.range->error.isEmpty())
            return refuse(r.range->error);
    }
    r.click = parser.isSet(o.click);
    r.original = parser.isSet(o.original);
    return r;
}

void print_error(QTextStream& err, const QString& text)
{
    err << "stemdesk-cli: " << text << "\n";
    err.flush();
}

// Goes back from a row's displayed name to its role by comparing it with each role's label, so
// both must come from role_label(). A row that matches none gives an empty string, which still
// holds the row's place in run_mix()'s list of present roles.
QString role_of(const MixerTrack& track)
{
    for (const QString& role : mix_roles()) {
        if (track.name == role_label(role))
            return role;
    }
    return QString();
}


// The folder's rows (mix_tracks_in_folder()) with the song kept beside them.
MixerSong mix_song_in_folder(const QString& folder)
{
    // The filter by role is the same as in mix_tracks_in_folder(); the two must agree for mix to
    // play the stems that tempo, key and chords read.
    StemItems items;
    for (const StemItem& item : stem_items_of_folder(folder)) {
        if (mix_roles().contains(item.role))
            items.append(item);
    }
    return mixer_song_of(items, folder);
}

}  // namespace

QStringList mix_roles()
{
    return STEM_ROLES + DRUM_DETAIL_ROLES;
}

// An empty list means that no usable stem was found; the commands that call this check for it
// before they start any detection.
QList<MixerTrack> mix_tracks_in_folder(const QString& folder)
{
    // The song's list as the window makes it of the folder, and the Mixer's
    // rows of it: the stems, their repaired files, the drum details.
    StemItems items;
    for (const StemItem& item : stem_items_of_folder(folder)) {
        if (mix_roles().contains(item.role))
            items.append(item);
    }
    return mixer_tracks_of(items);
}

// Serves both run_mix()'s parser and the first pass in run_cli(). An option left out of this list
// would be unknown to the mix parser, and using it would end in a usage error.
QList<QCommandLineOption> mix_options()
{
    const Options o;
    return {o.tempo, o.transpose, o.mute, o.minus, o.solo, o.gain, o.range, o.click, o.original, o.out};
}

// Everything that can be refused cheaply is refused before rendering starts: bad arguments and an
// --out that names a stem give code 2, a folder without stems or a solo of an absent stem gives
// code 1.
int run_mix(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(MIX_DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    const Options o;
    parser.addOptions(mix_options());
    parser.addPositionalArgument(MIX, QStringLiteral("The command."), MIX);
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The song's stems folder."));
    if (const auto ended = parse_arguments(parser, help, arguments, out, err, MIX))
        return *ended;
    const Request request = request_from(parser, o);
    if (!request.error.isEmpty())
        return usage_error(err, request.error, MIX);

    const MixerSong song = mix_song_in_folder(request.folder);
    const QList<MixerTrack>& tracks = song.tracks;
    // Files that look like stems and are left out are said to be.
    for (const QString& note : unreadable_stem_files(request.folder))
        err << "stemdesk-cli: note: left out: " << one_line_text(note) << "\n";
    err.flush();
    if (tracks.isEmpty()) {
        print_error(err, QStringLiteral("no stems (.wav, .flac, .mp3) in '%1'").arg(QDir::toNativeSeparators(request.folder)));
        return CLI_EXIT_FAILED;
    }
    // The mix never takes the place of a file of the song: a stem, a
    // repaired stem, a drum detail, whether the mix plays it or not.
    const QString target = QFileInfo(request.out).canonicalFilePath();
    // The scan brings in stem files that are no row of this mix, and the loop adds both versions
    // of each row, so --original does not open the repaired files to being overwritten.
    QStringList songs_files = scan_stem_files(request.folder);
    for (const MixerTrack& t : tracks)
        songs_files << t.original_path << t.repaired_path;
    for (const QString& file : songs_files) {
        // canonicalFilePath() resolves links and "..", so another spelling of a stem's path is
        // still recognised. It is empty for a file that does not exist: a new output file cannot
        // clash, and a row without a repaired file is passed over.
        if (!target.isEmpty() && !file.isEmpty() && QFileInfo(file).canonicalFilePath() == target)
            return usage_error(err, QStringLiteral("--out names a stem of the mix: '%1'").arg(request.out), MIX);
    }

    // One entry per row: the tracks in their order, then the remainder where the song is kept. The
    // list of present roles below is built in the same order, so a position in it is also the
    // index here.
    std::vector<StemControls> controls(static_cast<std::size_t>(song.row_count()));
    // What plays is what the song's list plays: a stem's repaired file.
    for (int i = 0; i < tracks.size(); ++i)
        controls[static_cast<std::size_t>(i)].repaired = tracks[i].has_repaired() && !request.original;
    QStringList present;
    for (const MixerTrack& t : tracks)
        present.append(role_of(t));
    if (song.has_song())
        present.append(REMAINDER);
    // An absent stem is only noted for mute and gain but is an error for solo. With its solo
    // dropped, no row might be soloed, and the whole mix would sound instead of the one part asked
    // for.
    for (const QString& role : request.solo) {
        if (!present.contains(role)) {
            print_error(err, QStringLiteral("no %1 stem in '%2' to solo").arg(role, QDir::toNativeSeparators(request.folder)));
            return CLI_EXIT_FAILED;
        }
    }
    // Applies a change to the row that has this role, or prints a note and goes on when there is
    // none, so one set of options can serve folders with different stems.
    const auto each = [&](const QString& role, const auto& change) {
        const qsizetype row = present.indexOf(role);
        if (row < 0 && role == REMAINDER)
            err << "stemdesk-cli: note: no remainder: the song is not kept beside these stems (no "
                << KEPT_SONG_FILE << "); nothing to change\n";
        else if (row < 0)
            err << "stemdesk-cli: note: no " << role << " stem in the folder; nothing to change\n";
        else
            change(controls[static_cast<std::size_t>(row)]);
    };
    for (const QString& role : request.mute)
        each(role, [](StemControls& c) { c.mute = true; });
    for (const QString& role : request.solo)
        each(role, [](StemControls& c) { c.solo = true; });
    // The init capture gives the lambda its own copy of the level taken from the pair.
    for (const auto& [role, db] : request.gains)
        each(role, [db = db](StemControls& c) { c.level_db = db; });
    err.flush();

    const InterruptWatch interrupts;
    std::stop_source stop;
    // The work below catches its own exceptions and leaves their text here, so that failure,
    // interruption and success are told apart in one place afterwards.
    QString failure;
    bool written = false;
    QStringList notices;
    run_until_interrupted(interrupts, stop, [&] {
        try {
            std::int64_t length = 0;
            // The timeline the Mixer has: the longest file of any row and version.
            for (const MixerTrack& t : tracks) {
                // Both versions are measured whatever --original says, so the length, and with it
                // the cut of --range, does not depend on which version plays.
                length = std::max(length, StemStream(t.original_path).length());
                if (t.has_repaired())
                    length = std::max(length, StemStream(t.repaired_path).length());
            }
            if (song.has_song())
                length = std::max(length, StemStream(song.song_path).length());
            FrameRange range{0, length};
            if (request.range) {
                // Both ends are cut to the song's length. In a song of 200 s, 3:00-4:00 keeps 180
                // s to 200 s, while 4:00-5:00 becomes 200 s to 200 s, which has no frames and is
                // reported as lying after the end.
                range = {std::min(length, seconds_to_frames(*request.range->start_ms / 1000.0)),
                         std::min(length, seconds_to_frames(*request.range->end_ms / 1000.0))};
                if (range.frames() == 0)
                    throw std::runtime_error(QStringLiteral("--range lies after the song's end (%1 s)")
                                                 .arg(frames_to_seconds(length), 0, 'f', 1)
                                                 .toStdString());
            }
            RenderSettings settings;
            settings.ratios = request.ratios;
            if (request.click) {
                settings.click = true;
                // The beats are looked for before the mix starts, with the same stop token, so an
                // interrupt can reach this step too. A missing grid ends the command, since a file
                // without the requested click would look like a success.
                settings.grid = folder_song_beats(tracks, request.folder, stop.get_token());
                if (!settings.grid)
                    throw std::runtime_error("no steady beat found for --click");
                out << "Beats: " << bpm_text(settings.grid->bpm) << "\n";
            }
            if (song.has_song())
                out << "Mixing the song (" << KEPT_SONG_FILE << ") with the changes of " << tracks.size()
                    << " stems of " << QDir::toNativeSeparators(request.folder) << "\n";
            else
                out << "Mixing " << tracks.size() << " stems of " << QDir::toNativeSeparators(request.folder)
                    << " (the song is not kept beside them: the sum of the stems)\n";
            // Names each row whose repaired version is chosen, even if the row is muted.
            QStringList repaired;
            for (int i = 0; i < tracks.size(); ++i) {
                if (controls[static_cast<std::size_t>(i)].repaired)
                    repaired.append(tracks[i].name);
            }
            if (!repaired.isEmpty())
                out << "Playing the repaired " << repaired.join(QStringLiteral(", ")) << " (--original for the stems as separated)\n";
            out.flush();
            int shown = -1;
            written = export_mix(request.out, song, controls, range, settings, stop.get_token(), [&](int percent) {
                // Prints at most one line per ten percent: after 20, the values 21 to 29 are
                // silent and 30 prints next.
                if (percent / 10 != shown / 10) {
                    shown = percent;
                    out << QStringLiteral("[%1%] Mixing").arg(percent, 3) << "\n";
                    out.flush();
                }
            }, &notices);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    });
    // A stop request outranks the failure text, because stopping can itself surface as an
    // exception; that case is reported as an interruption below.
    if (!failure.isEmpty() && !stop.stop_requested()) {
        err << "Mix failed: " << failure << "\n";
        err.flush();
        return CLI_EXIT_FAILED;
    }
    if (!written || stop.stop_requested()) {
        err << "stemdesk-cli: interrupted; nothing was written.\n";
        err.flush();
        // The shell convention for a signal: SIGINT, number 2, gives 130.
        return 128 + interrupts.caught();
    }
    // Samples no recording holds were mixed as silence: said, as the
    // repair says it.
    for (const QString& notice : notices)
        err << "stemdesk-cli: note: " << printable_text(notice) << "\n";
    err.flush();
    out << "Wrote " << QDir::toNativeSeparators(request.out) << "\n";
    out.flush();
    return CLI_EXIT_OK;
}

// Prints three lines taken from one BeatGrid. A path that does not exist counts as a usage error
// with code 2; a folder without stems, a sound without a steady beat or an exception gives code 1.
int run_tempo(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(TEMPO_DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(TEMPO, QStringLiteral("The command."), TEMPO);
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"), QStringLiteral("A sound file, or a song's stems folder."));
    if (const auto ended = parse_arguments(parser, help, arguments, out, err, TEMPO))
        return *ended;
    const QStringList args = parser.positionalArguments().mid(1);
    if (args.size() != 1)
        return usage_error(err, args.isEmpty() ? QStringLiteral("tempo needs a FILE or a FOLDER") : QStringLiteral("tempo takes one FILE or FOLDER"),
                           TEMPO);
    const QFileInfo what(args.first());
    if (!what.exists())
        return usage_error(err, QStringLiteral("'%1' does not exist").arg(args.first()), TEMPO);
    try {
        std::optional<BeatGrid> grid;
        if (what.isDir()) {
            const QList<MixerTrack> tracks = mix_tracks_in_folder(what.absoluteFilePath());
            if (tracks.isEmpty()) {
                print_error(err, QStringLiteral("no stems (.wav, .flac) in '%1'").arg(QDir::toNativeSeparators(args.first())));
                return CLI_EXIT_FAILED;
            }
            // The folder goes along with its tracks because the first downbeat set in the Mixer
            // belongs to the song and not to a single file.
            grid = folder_song_beats(tracks, what.absoluteFilePath());
        } else {
            grid = detect_beat_grid(what.absoluteFilePath());
        }
        if (!grid) {
            print_error(err, QStringLiteral("no steady beat found in '%1'").arg(QDir::toNativeSeparators(args.first())));
            return CLI_EXIT_FAILED;
        }
        // The lines are written only once a grid is there, so a failed run leaves nothing on the
        // output that a script could take for a tempo.
        out << bpm_text(grid->bpm) << "\n"
            << QStringLiteral("first downbeat at %1 s").arg(grid->downbeat_s, 0, 'f', 3) << "\n"
            << QStringLiteral("downbeat confidence %1").arg(grid->downbeat_confidence, 0, 'f', 2) << "\n";
        out.flush();
        return CLI_EXIT_OK;
    } catch (const std::exception& e) {
        print_error(err, QString::fromUtf8(e.what()));
        return CLI_EXIT_FAILED;
    }
}

}  // namespace stemdesk
