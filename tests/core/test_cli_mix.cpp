// stemdesk-cli mix and tempo, run as real processes: practice tracks equal
// to the Mixer's export for the same settings (tempo, key, mutes, solos,
// levels, range, click), in the format their name asks for; usage errors
// and failures as the other commands report them; a song's tempo and
// first downbeat.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <numbers>

#include <sys/stat.h>

#include "audio/sound_file.h"
#include "audio/waveform_overview.h"
#include "cli/cli_mix.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "mixer/mix_settings.h"
#include "mixer/song_beats.h"
#include "support/drum_patterns.h"
#include "support/duck_fixtures.h"
#include "support/mix_stems.h"
#include "support/processes.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// A song at 96 BPM, 8 s: rock drums (44.1 kHz), a bass line and vocals
// as tones, and a kick detail beside the drums; a repaired vocals file,
// which the mix plays unless told --original.
struct Song {
    // Declared before folder because members are initialised in declaration order and folder's
    // path comes from dir. It owns everything the song writes; the files go when the Song is
    // destroyed.
    QTemporaryDir dir;
    QString folder;
    Pattern pattern{96.0, ROCK, 0.4, 8.0};

    // The stems lie three levels below dir. Tests that pass dir.path() therefore also need the
    // command to find the folder by itself, while folder names it directly.
    Song() : folder(dir.filePath(QStringLiteral("Our Song/htdemucs/Our Song")))
    {
        QDir().mkpath(folder);
        write_mono(folder + QStringLiteral("/drums.wav"), drums(pattern, 44100), 44100);
        // The stems differ in sample rate, channel count, sample format and pitch, so a stem that
        // is dropped, swapped or wrongly converted changes the mixed samples.
        write_stem(folder, StemFile{QStringLiteral("bass.flac"), 48000, 1, 8.0, SoundFileFormat::flac_pcm_16, 55.0});
        // Half a second shorter than the other stems, so the mix has to carry on after one of its
        // stems has ended.
        write_stem(folder, StemFile{QStringLiteral("vocals.wav"), 48000, 2, 7.5, SoundFileFormat::wav_pcm_16, 330.0});
        write_stem(folder, StemFile{QStringLiteral("other.wav"), 44100, 2, 8.0, SoundFileFormat::wav_pcm_24, 440.0});
        write_stem(folder, StemFile{QStringLiteral("drums_kick.wav"), 48000, 1, 8.0, SoundFileFormat::wav_pcm_16, 60.0});
        // An octave above the separated vocals, 660 Hz against 330 Hz, so playing the wrong one of
        // the two files gives different samples.
        write_stem(folder + QStringLiteral("/repaired"),
                   StemFile{QStringLiteral("vocals_repaired.wav"), 48000, 2, 7.5, SoundFileFormat::wav_pcm_24, 660.0});
    }

    // The name may hold a subfolder, as in "repaired/vocals_repaired.wav".
    QString file(const QString& name) const { return QDir(folder).filePath(name); }
};

// Decodes a whole file into one interleaved vector, so two files can be compared sample by sample
// whatever their format.
std::vector<double> samples_of(const QString& path)
{
    SoundFileReader reader(path);
    // The reader counts in frames but the buffer holds samples: 4096 frames of a stereo file need
    // 8192 values.
    std::vector<double> block(4096 * static_cast<std::size_t>(reader.channels()));
    std::vector<double> out;
    // A read of 0 frames ends the loop. The last block is usually shorter than the buffer, so only
    // got times channels values are appended; taking the whole block would add leftovers of the
    // previous read.
    while (const std::size_t got = reader.read(block.data(), 4096))
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(reader.channels())));
    return out;
}

// Controls per row of Vocals, Drums, Bass, Melody, Kick.
using Rows = std::vector<StemControls>;

}  // namespace

// Lets Rows travel through the QTest data table with addColumn and QFETCH. The macro specialises a
// Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Rows)

class TestCliMix : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the other slots, and calls each slot ending in _data to fill
    // the table for the test of the same name.
    void initTestCase();
    void rows_of_a_folder();
    void mix_equals_the_mixers_export_data();
    void mix_equals_the_mixers_export();
    void usage_errors_data();
    void usage_errors();
    void failures();
    void wild_samples_are_mixed_as_silence_data();
    void wild_samples_are_mixed_as_silence();
    void rates_no_sound_has_are_refused();
    void files_left_out_are_named();
    void tempo_of_a_file_and_a_folder();

private:
    // Null until initTestCase has passed its skip check. The tests share this one song, so
    // whatever a test adds to its folder has to be removed again before the next one runs.
    std::unique_ptr<Song> song_;
    // The tracks the command is expected to find. Their order is that of Rows, so index 0 is the
    // vocals in both.
    QList<MixerTrack> tracks_;
};

void TestCliMix::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class, so none of them runs with song_
    // still null.
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    song_ = std::make_unique<Song>();
    // Name, separated file, repaired file; an empty third value stands for a stem without a
    // repaired one. The order is checked against the folder's rows and also ties each track to its
    // controls.
    tracks_ = {{QStringLiteral("Vocals"), song_->file(QStringLiteral("vocals.wav")),
                song_->file(QStringLiteral("repaired/vocals_repaired.wav"))},
               {QStringLiteral("Drums"), song_->file(QStringLiteral("drums.wav")), QString()},
               {QStringLiteral("Bass"), song_->file(QStringLiteral("bass.flac")), QString()},
               {QStringLiteral("Melody"), song_->file(QStringLiteral("other.wav")), QString()},
               {QStringLiteral("Kick"), song_->file(QStringLiteral("drums_kick.wav")), QString()}};
}

void TestCliMix::rows_of_a_folder()
{
    // The Mixer's rows, in its order and with its names: the repaired file
    // is the vocals' B, the drum detail a row of its own.
    QCOMPARE(mix_tracks_in_folder(song_->dir.path()), tracks_);
}

// Each row states the same settings twice: as command-line options and as the values handed to the
// Mixer's export. When adding a row, keep both in step, or the comparison fails for a reason that
// is not the command's.
void TestCliMix::mix_equals_the_mixers_export_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("semitones");
    QTest::addColumn<double>("from_s");
    QTest::addColumn<double>("to_s");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QString>("name");
    const StemControls plain;
    // The values are mute, solo and level in dB, then a flag left false here; the test itself sets
    // repaired on the vocals' row.
    const StemControls muted{true, false, 0.0, false};
    const StemControls soloed{false, true, -3.0, false};
    // An end of -1: the end of the song (the drums, at 44.1 kHz, convert to
    // one frame over 8 s).
    QTest::newRow("as it is") << QStringList{} << Rows(5) << 1.0 << 0.0 << 0.0 << -1.0 << false << "mix.wav";
    // The stem named by --minus is expected to act as a muted row: bass is the third of the five.
    QTest::newRow("minus the bass, as one plays along")
        << QStringList{QStringLiteral("--minus"), QStringLiteral("bass")} << Rows{plain, plain, muted, plain, plain} << 1.0
        << 0.0 << 0.0 << -1.0 << false << "minus bass.wav";
    QTest::newRow("the vocals as separated")
        << QStringList{QStringLiteral("--original")} << Rows(5) << 1.0 << 0.0 << 0.0 << -1.0 << false << "original.wav";
    // The kick detail is a row of its own, so muting the drums alone would leave it sounding. The
    // tempo is a percentage on the command line and a ratio here: 80 becomes 0.8.
    QTest::newRow("80 %, -2 st, no drums")
        << QStringList{QStringLiteral("--tempo"), QStringLiteral("80"), QStringLiteral("--transpose"), QStringLiteral("-2"),
                       QStringLiteral("--mute"), QStringLiteral("drums"), QStringLiteral("--mute"), QStringLiteral("kick")}
        << Rows{plain, muted, plain, plain, muted} << 0.8 << -2.0 << 0.0 << -1.0 << false << "practice.flac";
    // Also covers other spellings: a stem in capitals, an option joined to its value by "=", a
    // percent sign, and a range that mixes minutes with plain seconds, where 0:02-6.5 means 2.0 s
    // to 6.5 s.
    QTest::newRow("bass alone at -3 dB, a range, the click, at 120 %")
        << QStringList{QStringLiteral("--solo"), QStringLiteral("BASS"), QStringLiteral("--gain"), QStringLiteral("bass=-3"),
                       QStringLiteral("--range"), QStringLiteral("0:02-6.5"), QStringLiteral("--click"),
                       QStringLiteral("--tempo=120%")}
        << Rows{plain, plain, soloed, plain, plain} << 1.2 << 0.0 << 2.0 << 6.5 << true << "bass.wav";
    // A level of minus infinity silences the vocals through their gain and not their mute. The
    // file name carries spaces, a dash and an accent through the process arguments and the MP3
    // writer.
    QTest::newRow("as MP3, the vocals at -inf") << QStringList{QStringLiteral("--gain"), QStringLiteral("vocals=-inf")}
                                                << Rows{StemControls{false, false, -INFINITY, false}, plain, plain, plain, plain}
                                                << 1.0 << 0.0 << 0.0 << -1.0 << false << "Take 1 — é.mp3";
}

// Makes the mix once with the real command and once with export_mix in this process, then decodes
// both files and compares them.
void TestCliMix::mix_equals_the_mixers_export()
{
    QFETCH(QStringList, options);
    QFETCH(Rows, rows);
    QFETCH(double, tempo);
    QFETCH(double, semitones);
    QFETCH(double, from_s);
    QFETCH(double, to_s);
    QFETCH(bool, click);
    QFETCH(QString, name);
    // The vocals' repaired file plays, as in the Mixer, unless told otherwise.
    const bool original = options.contains(QStringLiteral("--original"));
    // The table leaves this flag false in every row, so it is filled in here from the options.
    // Only the vocals have a repaired file, hence row 0 alone.
    rows[0].repaired = !original;
    QTemporaryDir out;
    const QString cli_file = out.filePath(name);
    const CliResult r = run_stemdesk_cli(QStringList{QStringLiteral("mix")} + options +
                             QStringList{QStringLiteral("--out"), cli_file, song_->dir.path()});
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(cli_file)));

    RenderSettings settings;
    settings.ratios = {tempo, semitones};
    if (click) {
        settings.click = true;
        // The click needs to know where the beats fall. The grid is detected from the same tracks,
        // and the test stops here if none is found, before the export relies on it.
        settings.grid = detect_song_beats(tracks_);
        QVERIFY(settings.grid);
    }
    // The same suffix gives the same format on both sides. Against a WAV, the MP3 row would differ
    // by its encoding losses alone.
    const QString mixer_file = out.filePath(QStringLiteral("mixer.") + QFileInfo(name).suffix());
    // An open end takes the engine's own length and not 8.0 s: the converted drums run one frame
    // longer, and cutting there would make the two sizes differ.
    const FrameRange range{seconds_to_frames(from_s), to_s < 0 ? MixEngine(tracks_).length() : seconds_to_frames(to_s)};
    QVERIFY(export_mix(mixer_file, tracks_, rows, range, settings));

    const std::vector<double> cli = samples_of(cli_file);
    const std::vector<double> mixer = samples_of(mixer_file);
    // Compared first, so that a difference in length is reported with both numbers.
    QCOMPARE(cli.size(), mixer.size());
    // Exact equality, with no tolerance: the command has to give what the Mixer gives, not
    // something close to it.
    QVERIFY(cli == mixer);
    // Two silent files would be equal too, so the mix must also hold something audible.
    QVERIFY(std::any_of(cli.begin(), cli.end(), [](double v) { return std::fabs(v) > 0.01; }));
    QCOMPARE(SoundFileReader(cli_file).sample_rate(), MIX_RATE);
    // The two files are the command's and the Mixer's. Hidden files are counted, so a leftover
    // whose name starts with a dot would show as a third.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary file left
}

void TestCliMix::usage_errors_data()
{
    QTest::addColumn<QStringList>("args");  // after "mix"; FOLDER is the song's folder unless given
    // A part of the expected error text, not the whole of it.
    QTest::addColumn<QString>("message");
    const QString out = QStringLiteral("--out=x.wav");
    QTest::newRow("no --out") << QStringList{} << "mix needs --out FILE";
    QTest::newRow("no format") << QStringList{QStringLiteral("--out"), QStringLiteral("x.ogg")} << "ending in .wav, .flac or .mp3";
    // 40 lies below the lower limit of 50; the transpose row likewise goes one semitone past its
    // limit, 13 against 12.
    QTest::newRow("tempo too low") << QStringList{out, QStringLiteral("--tempo"), QStringLiteral("40")} << "from 50 to 150";
    QTest::newRow("tempo in words") << QStringList{out, QStringLiteral("--tempo"), QStringLiteral("slow")} << "from 50 to 150";
    QTest::newRow("transpose too far") << QStringList{out, QStringLiteral("--transpose=13")} << "from -12 to 12";
    QTest::newRow("an unknown stem") << QStringList{out, QStringLiteral("--mute"), QStringLiteral("cowbell")}
                                     << "'cowbell' is no stem; a STEM is one of: vocals, drums, bass";
    QTest::newRow("a gain without =") << QStringList{out, QStringLiteral("--gain"), QStringLiteral("bass")} << "STEM=DB";
    QTest::newRow("a gain that is no level") << QStringList{out, QStringLiteral("--gain"), QStringLiteral("bass=loud")}
                                             << "'loud' is not a level in dB";
    QTest::newRow("a range backwards") << QStringList{out, QStringLiteral("--range"), QStringLiteral("5-2")} << "must be after";
}

// Each case must end with exit code 2, its own message and a pointer to the command's help, and
// must write nothing.
void TestCliMix::usage_errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CliResult r = run_stemdesk_cli(QStringList{QStringLiteral("mix")} + args + QStringList{song_->dir.path()});
    QCOMPARE(r.exit_code, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("stemdesk-cli mix --help")));
    // The name in --out is relative, so the file would appear in the working directory and not in
    // the song's folder.
    QVERIFY(!QFile::exists(QStringLiteral("x.wav")));
}

void TestCliMix::failures()
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    // Shared by the cases below. None of them may create it, so it stays absent until the
    // successful run at the end.
    const QString target = dir.filePath(QStringLiteral("mix.wav"));
    struct Case {
        QStringList args;
        int exit_code;
        QString message;
    };
    // The codes differ by cause. 2 is for arguments that cannot be used as given, such as an
    // output that names a stem; 1 is for a song that cannot supply what was asked, such as a
    // guitar solo without a guitar or a range from 0:20 in 8 s of music.
    const QList<Case> cases = {
        {{QStringLiteral("--out"), target, empty}, 1, QStringLiteral("no stems")},
        {{QStringLiteral("--out"), target, target}, 2, QStringLiteral("is not a folder")},
        {{QStringLiteral("--solo"), QStringLiteral("guitar"), QStringLiteral("--out"), target, song_->dir.path()}, 1,
         QStringLiteral("no guitar stem")},
        // The mix never overwrites a file of the song: a stem, its repaired
        // file, a drum detail.
        {{QStringLiteral("--out"), song_->file(QStringLiteral("vocals.wav")), song_->dir.path()}, 2,
         QStringLiteral("names a stem of the mix")},
        {{QStringLiteral("--out"), song_->file(QStringLiteral("repaired/vocals_repaired.wav")), song_->dir.path()}, 2,
         QStringLiteral("names a stem of the mix")},
        {{QStringLiteral("--out"), song_->file(QStringLiteral("drums_kick.wav")), song_->dir.path()}, 2,
         QStringLiteral("names a stem of the mix")},
        {{QStringLiteral("--range"), QStringLiteral("0:20-0:30"), QStringLiteral("--out"), target, song_->dir.path()}, 1,
         QStringLiteral("after the song's end")},
    };
    for (const Case& c : cases) {
        const CliResult r = run_stemdesk_cli(QStringList{QStringLiteral("mix")} + c.args);
        QCOMPARE(r.exit_code, c.exit_code);
        QVERIFY2(r.err.contains(c.message), qPrintable(r.err));
        QVERIFY(!QFile::exists(target));
    }
    // The cases that aimed --out at the song's own files never touch target, so those files are
    // opened again and must still have the channels they were written with: 2, 2 and 1.
    QCOMPARE(SoundFileReader(song_->file(QStringLiteral("vocals.wav"))).channels(), 2);  // still the stem
    QCOMPARE(SoundFileReader(song_->file(QStringLiteral("repaired/vocals_repaired.wav"))).channels(), 2);
    QCOMPARE(SoundFileReader(song_->file(QStringLiteral("drums_kick.wav"))).channels(), 1);

    // A stem named in --mute that the song lacks only draws a note.
    const CliResult r = run_stemdesk_cli({QStringLiteral("mix"), QStringLiteral("--mute"), QStringLiteral("piano"), QStringLiteral("--out"),
                              target, song_->dir.path()});
    // Unlike --solo with a stem the song lacks, which fails with 1 above, this still writes the
    // mix.
    QCOMPARE(r.exit_code, 0);
    QVERIFY(r.err.contains(QStringLiteral("no piano stem")));
}

void TestCliMix::wild_samples_are_mixed_as_silence_data()
{
    // A float, because the value is stored as it is in a float WAV; integer PCM could hold neither
    // NaN nor infinity nor 1e30.
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("said");
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << "non-finite samples treated as silence";
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << "non-finite samples treated as silence";
    // Finite, so a check for NaN and infinity alone would let it pass. It is 20 * log10(1e30) =
    // 600 dB over full scale, where 80 dB is a factor of 10,000.
    QTest::newRow("1e30") << 1e30f << "samples more than 80 dB over full scale treated as silence";
}

// One stem full of samples no recording holds used to make the whole mix
// silent (NaN spreads through every sum and the stretcher) while the
// command said "Wrote": they are silence now, and it says so.
void TestCliMix::wild_samples_are_mixed_as_silence()
{
    QFETCH(float, value);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("song"));
    QVERIFY(QDir().mkpath(folder));
    write_stem(folder, StemFile{QStringLiteral("vocals.wav"), 48000, 2, 2.0, SoundFileFormat::wav_pcm_16, 330.0});
    Signal bad = sine_signal(96000, 2, 48000, 110.0, 0.5);
    // The index counts interleaved samples. In stereo, 48000 to 52800 are frames 24000 to 26400,
    // which is 0.5 s to 0.55 s of the 2 s tone.
    for (std::size_t i = 48000; i < 48000 + 4800; ++i)
        bad.data[i] = value;
    write_sound(QDir(folder).filePath(QStringLiteral("bass.wav")), bad, 48000, SoundFileFormat::wav_float);
    // At 80 the mix has to be stretched as well as summed, so both paths meet the bad samples.
    for (const QString& tempo : {QStringLiteral("100"), QStringLiteral("80")}) {
        const QString out = dir.filePath(QStringLiteral("mix %1.wav").arg(tempo));
        const CliResult r = run_stemdesk_cli({QStringLiteral("mix"), QStringLiteral("--tempo"), tempo, QStringLiteral("--out"), out, folder});
        QVERIFY2(r.exit_code == 0, qPrintable(r.err));
        // The count is of samples over both channels, 4800, and not of the 2400 frames they fill.
        QVERIFY2(r.err.contains(QStringLiteral("bass.wav: 4800 ") + said), qPrintable(r.err));
        const std::vector<double> mixed = samples_of(out);
        double loudest = 0.0;
        std::size_t silent = 0;
        for (const double v : mixed) {
            // Has to be checked for each value: std::max keeps its first argument when the second
            // is NaN, so loudest alone would not show one.
            QVERIFY(std::isfinite(v));
            loudest = std::max(loudest, std::fabs(v));
            silent += v == 0.0 ? 1 : 0;
        }
        QVERIFY2(loudest > 0.3, qPrintable(QString::number(loudest)));
        // The silenced stretch is a fortieth of the bass, and the vocals sound through it. More
        // than a tenth of zeros would mean that good samples were lost too.
        QVERIFY2(silent < mixed.size() / 10, qPrintable(QStringLiteral("%1 of %2 silent").arg(silent).arg(mixed.size())));
    }
    // Its overview draws them as the silence they are played as, not as a
    // block of full scale.
    const auto overview = compute_overview(QDir(folder).filePath(QStringLiteral("bass.wav")));
    QVERIFY(overview);
    // Stays 5 ms inside the silenced stretch at both ends, so that an overview step reaching
    // across an edge does not bring in the tone around it.
    const auto [lo, hi] = overview->range(0.505, 0.545);  // frames 24000 to 26400
    QCOMPARE(lo, 0.0f);
    QCOMPARE(hi, 0.0f);
    // The tone outside the stretch has an amplitude of 0.5, so peaks beyond 0.45 show that the
    // rest of the stem is still drawn at its level.
    const auto [tone_lo, tone_hi] = overview->range(0.6, 1.9);
    QVERIFY(tone_hi > 0.45f && tone_lo < -0.45f);
}

// A stem that claims 1 Hz used to make the mix write hours and take
// gigabytes; rates no sound has are refused, naming the file.
void TestCliMix::rates_no_sound_has_are_refused()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("song"));
    QVERIFY(QDir().mkpath(folder));
    write_stem(folder, StemFile{QStringLiteral("vocals.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 330.0});
    // Four frames at 1 Hz claim to last 4 s. The vocals beside it are an ordinary stem, so the
    // refusal can only come from this file.
    write_sound(QDir(folder).filePath(QStringLiteral("bass.wav")), sine_signal(4, 1, 1, 0.25, 0.5), 1);
    const QString out = dir.filePath(QStringLiteral("mix.wav"));
    const CliResult r = run_stemdesk_cli({QStringLiteral("mix"), QStringLiteral("--out"), out, folder});
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("bass.wav' claims 1 Hz: stemdesk plays sound files at 8000 to 384000 Hz")),
             qPrintable(r.err));
    // One such stem stops the whole mix; it is not left out with a note, as the files of the next
    // test are.
    QVERIFY(!QFile::exists(out));
}

// A FIFO by a stem's name, and stems in formats the mix does not read,
// used to be left out without a word.
void TestCliMix::files_left_out_are_named()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("chanson"));
    QVERIFY(QDir().mkpath(folder));
    write_stem(folder, StemFile{QStringLiteral("vocals.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 330.0});
    // Opening a FIFO for reading normally waits until something writes to it, and nothing does
    // here. A command that opened it like a sound file would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(QDir(folder).filePath(QStringLiteral("drums.wav"))).constData(), 0600), 0);
    // Empty files are enough, as the expected message is about the format their names give.
    for (const char* name : {"guitar.m4a", "piano.opus"}) {
        QFile other(QDir(folder).filePath(QString::fromLatin1(name)));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }
    const QString out = dir.filePath(QStringLiteral("mix.wav"));
    const CliResult r = run_stemdesk_cli({QStringLiteral("mix"), QStringLiteral("--out"), out, folder});
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    // Each message gives the full path, with %1 replaced by the folder. The mix itself still
    // succeeds with the vocals alone.
    for (const QString& said : {QStringLiteral("left out: %1/drums.wav is not a regular file"),
                                QStringLiteral("left out: %1/guitar.m4a is not a stem stemdesk reads (WAV, FLAC or MP3)"),
                                QStringLiteral("left out: %1/piano.opus is not a stem stemdesk reads (WAV, FLAC or MP3)")})
        QVERIFY2(r.err.contains(said.arg(folder)), qPrintable(r.err));
    QVERIFY(QFile::exists(out));
}

void TestCliMix::tempo_of_a_file_and_a_folder()
{
    // The drums file, and the folder (its drums stem): the same tempo and
    // downbeat; once the Mixer's user moved the downbeat, the folder's is that.
    const QString drums = song_->file(QStringLiteral("drums.wav"));
    for (const QString& what : {drums, song_->dir.path()}) {
        const CliResult r = run_stemdesk_cli({QStringLiteral("tempo"), what});
        QVERIFY2(r.exit_code == 0, qPrintable(r.err));
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        // The empty part after the last newline is skipped, which leaves the tempo, the downbeat
        // and the confidence.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("96.0 BPM"));
        // The printed value must match this process's own detection to the millisecond; the next
        // check holds that detection to within 25 ms of the first bar the drums were written with.
        QCOMPARE(lines[1], QStringLiteral("first downbeat at %1 s").arg(detect_beat_grid(drums)->downbeat_s, 0, 'f', 3));
        QVERIFY(std::fabs(detect_beat_grid(drums)->downbeat_s - song_->pattern.first_bar_s) < 0.025);
        QVERIFY2(lines[2].startsWith(QStringLiteral("downbeat confidence ")), qPrintable(lines[2]));
    }
    SongMixSettings moved;
    moved.downbeat_s = 1.025;
    write_mix_settings(mix_settings_path(song_->folder), moved);
    const CliResult r = run_stemdesk_cli({QStringLiteral("tempo"), song_->folder});
    // Removed before the comparison, because a failing QCOMPARE returns at once and would leave
    // the moved downbeat in the shared song.
    QFile::remove(mix_settings_path(song_->folder));
    // A downbeat set by hand is reported with full confidence, while the tempo stays the 96.0 of
    // the drums.
    QCOMPARE(r.out, QStringLiteral("96.0 BPM\nfirst downbeat at 1.025 s\ndownbeat confidence 1.00\n"));

    // No steady beat in a tone; nothing there at all.
    const CliResult tone = run_stemdesk_cli({QStringLiteral("tempo"), song_->file(QStringLiteral("bass.flac"))});
    // The file can be read but holds no beat, which gives 1. A missing file and a missing
    // argument, below, give 2.
    QCOMPARE(tone.exit_code, 1);
    QVERIFY2(tone.err.contains(QStringLiteral("no steady beat")), qPrintable(tone.err));
    QCOMPARE(run_stemdesk_cli({QStringLiteral("tempo"), song_->file(QStringLiteral("gone.wav"))}).exit_code, 2);
    QCOMPARE(run_stemdesk_cli({QStringLiteral("tempo")}).exit_code, 2);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliMix)
#include "test_cli_mix.moc"
