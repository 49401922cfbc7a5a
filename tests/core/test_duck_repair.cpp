// The repair routine that the window's job and the command line share:
// progress, result map, files written, notices, its failures, and its
// results against the whole-signal processor.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <stop_token>

#include "core/tools.h"
#include "repair/duck_audio.h"
#include "repair/duck_processor.h"
#include "repair/ducking_repair.h"
#include "repair/repair_passes.h"
#include "audio/stem_source.h"
#include "support/duck_fixtures.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

using Reports = QList<std::pair<int, QString>>;

// The golden tolerance of process_inverse_duck (tests/data/golden/duck).
constexpr double PROCESS_TOL = 2e-5;

// The full sequence of a repair that succeeds, compared as a whole, so an added, missing or
// reordered step fails the test. A repair that ends early reports only the first part of it: 5
// alone, or 5 and 25.
const Reports ALL_STEPS = {{5, QStringLiteral("Loading stems for repair\u2026")},
                           {25, QStringLiteral("Analyzing kick drum envelope\u2026")},
                           {75, QStringLiteral("Saving repaired stems\u2026")},
                           {100, QStringLiteral("Ducking fix complete.")}};

}  // namespace

// Qt Test runs the slots in the order they are declared, between initTestCase and cleanupTestCase,
// and pairs each slot with its _data table. They share one temporary folder, so a test that lists
// its output folder needs a folder name of its own.
class TestDuckRepair : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Filled once by initTestCase and only read afterwards. A test that needs other lengths or
    // contents writes its own files instead of changing these.
    StemMap stems_;  // drums, vocals, bass, melody, other in dir_
    QString fifo_;   // a FIFO in dir_; empty where there are none

    // Joins the name to the temporary folder and creates nothing. Tests that check that an output
    // folder does not exist rely on this.
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Runs the repair and records its progress and notices; the failure
    // text, if any.
    QString run(const DuckingFixConfig& cfg, StemMap* result, Reports* reports, QStringList* notices = nullptr)
    {
        // A thrown failure becomes a text so that tests can compare the exact message. The
        // assignment to *result happens only on a normal return, so a failure leaves the caller's
        // map as it was, while the steps reported before it stay in *reports.
        try {
            *result = run_ducking_repair(
                cfg, [&](int pct, const QString& text) { reports->append({pct, text}); },
                [&](const QString& text) {
                    // A null list means that the test is not interested in notices; they are then
                    // dropped without failing the run.
                    if (notices)
                        notices->append(text);
                });
            return QString();
        } catch (const std::exception& e) {
            // The repair's own wording function makes the text, so the tests check the prefix as
            // well: most failures here begin with "Ducking fix failed: ", the missing facilities
            // do not.
            return ducking_fix_error_text(e);
        }
    }

    // The repaired stems of drums and vocals files (written to `out`), or
    // the failure text in place of the vocals.
    StoredSound repaired_vocals(const QString& drums, const QString& vocals, const QString& out,
                                QStringList* notices = nullptr)
    {
        StemMap result;
        Reports reports;
        const QString error =
            run(DuckingFixConfig{{{QStringLiteral("drums"), drums}, {QStringLiteral("vocals"), vocals}}, path(out), 48000},
                &result, &reports, notices);
        // QCOMPARE leaves the enclosing function with a bare return when it fails, which would not
        // compile in a function that returns a sound. The lambda takes that return: the failure is
        // recorded, and the next line hands back an empty sound, whose frames and samples the
        // callers then compare.
        [&] { QCOMPARE(error, QString()); }();
        return error.isEmpty() ? read_sound(result.value(QStringLiteral("vocals"))) : StoredSound{};
    }

    // Leaves the sample rate at the default of the config type. Tests that build the config in
    // place pass 48000 themselves.
    DuckingFixConfig config(const QStringList& keys, const QString& out) const
    {
        DuckingFixConfig cfg;
        for (const QString& key : keys)
            cfg.stem_paths.insert(key, stems_.value(key));
        cfg.out_dir = out;
        return cfg;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so no other slot has to ask whether sound
        // files can be read or written.
        if (!sound_files_supported())
            QSKIP("built without libsndfile");
        QVERIFY(dir_.isValid());
        // This flag is global to the program. The last test switches it off for a moment, and
        // cleanupTestCase clears it at the end.
        HAS_DUCK_DEPS = true;
        select_resampler(true);
        // Half a second of stems; the bass is mono and shorter, the melody
        // is at 44.1 kHz.
        auto add = [&](const QString& key, const Signal& s, int sr) {
            const QString file = path(key + QStringLiteral(".wav"));
            write_sound(file, s, sr);
            stems_.insert(key, file);
        };
        add(QStringLiteral("drums"), kick_signal(24000, 2, 48000, 0.125), 48000);
        add(QStringLiteral("vocals"), sine_signal(24000, 2, 48000, 500, 0.4), 48000);
        // 20000 frames at 48 kHz last about 0.42 s against 0.5 s for the others, so whenever the
        // bass takes part it sets the common length of the results.
        add(QStringLiteral("bass"), sine_signal(20000, 1, 48000, 100, 0.4), 48000);
        // 22050 frames at 44.1 kHz are also 0.5 s, or 24000 frames once converted to 48 kHz. This
        // is the one shared stem that has to be resampled.
        add(QStringLiteral("melody"), sine_signal(22050, 2, 44100, 400, 0.4), 44100);
        add(QStringLiteral("other"), sine_signal(24000, 2, 48000, 300, 0.4), 48000);
        // The path is kept only when the FIFO could be made. An empty fifo_ is what tells
        // failures() to skip its FIFO row.
        if (make_fifo(path(QStringLiteral("fifo.wav"))))
            fifo_ = path(QStringLiteral("fifo.wav"));
    }

    void cleanupTestCase()
    {
        HAS_DUCK_DEPS = false;
        HAS_HQ_RESAMPLER = false;
    }

    void repairs_every_stem()
    {
        const QString out = path(QStringLiteral("all"));
        StemMap result;
        Reports reports;
        const QString error =
            run(config({QStringLiteral("drums"), QStringLiteral("vocals"), QStringLiteral("bass"),
                        QStringLiteral("melody")},
                       out),
                &result, &reports);
        QCOMPARE(error, QString());
        QCOMPARE(reports, ALL_STEPS);
        const QString folder = out + QStringLiteral("/repaired");
        // The drums were passed first but come last here: the order is the repair's own, repaired
        // stems first, and does not follow the order of the request.
        QCOMPARE(result.keys(), (QStringList{QStringLiteral("vocals"), QStringLiteral("bass"),
                                             QStringLiteral("melody"), QStringLiteral("drums")}));
        QCOMPARE(result.value(QStringLiteral("vocals")), folder + QStringLiteral("/vocals_repaired.wav"));
        QCOMPARE(result.value(QStringLiteral("bass")), folder + QStringLiteral("/bass_repaired.wav"));
        QCOMPARE(result.value(QStringLiteral("melody")), folder + QStringLiteral("/melody_repaired.wav"));
        // The drums are handed through as the path that came in, neither repaired nor copied; the
        // folder listing below confirms that no drums file is written.
        QCOMPARE(result.value(QStringLiteral("drums")), stems_.value(QStringLiteral("drums")));
        for (const QString& key : {QStringLiteral("vocals"), QStringLiteral("bass"), QStringLiteral("melody")}) {
            const StoredSound s = read_sound(result.value(key));
            QCOMPARE(s.sr, 48000);
            QCOMPARE(s.signal.channels, 2);
            QCOMPARE(s.signal.frames(), std::size_t(20000));  // the bass's length
            QCOMPARE(wav_bits_per_sample(result.value(key)), 24);
        }
        // The mono bass comes out as two identical channels.
        const StoredSound bass = read_sound(result.value(QStringLiteral("bass")));
        // Samples are interleaved, so frame i holds its left value at 2i and its right one at 2i +
        // 1. A step of 101 frames keeps this to 199 comparisons and, as the 100 Hz tone repeats
        // every 480 frames, meets it at changing phases.
        for (std::size_t i = 0; i < bass.signal.frames(); i += 101)
            QCOMPARE(bass.signal.data[2 * i], bass.signal.data[2 * i + 1]);
        QCOMPARE(folder_entries(folder), (QStringList{QStringLiteral("bass_repaired.wav"),
                                                      QStringLiteral("melody_repaired.wav"),
                                                      QStringLiteral("vocals_repaired.wav")}));
    }

    void repairs_only_the_stems_present_data()
    {
        QTest::addColumn<StemMap>("stems");
        QTest::addColumn<QStringList>("repaired");
        const QString drums = stems_.value(QStringLiteral("drums"));
        QTest::newRow("drums and vocals") << StemMap{{QStringLiteral("drums"), drums},
                                                     {QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}}
                                          << QStringList{QStringLiteral("vocals")};
        // An empty path for a stem to be repaired counts as no stem at all. For the drums it is an
        // error, as the failure table shows.
        QTest::newRow("empty bass path") << StemMap{{QStringLiteral("drums"), drums},
                                                    {QStringLiteral("bass"), QString()},
                                                    {QStringLiteral("melody"), stems_.value(QStringLiteral("melody"))}}
                                         << QStringList{QStringLiteral("melody")};
        // A stem of a kind that is not repaired is passed over without an error: it gets no file
        // and no entry in the result.
        QTest::newRow("other is not repaired") << StemMap{{QStringLiteral("drums"), drums},
                                                          {QStringLiteral("other"), stems_.value(QStringLiteral("other"))},
                                                          {QStringLiteral("bass"), stems_.value(QStringLiteral("bass"))}}
                                               << QStringList{QStringLiteral("bass")};
        QTest::newRow("the rest of the song beside the drums")
            << StemMap{{QStringLiteral("drums"), drums}, {QStringLiteral("no_drums"), stems_.value(QStringLiteral("other"))}}
            << QStringList{QStringLiteral("no_drums")};
    }

    void repairs_only_the_stems_present()
    {
        QFETCH(StemMap, stems);
        QFETCH(QStringList, repaired);
        // The row's tag in the folder name keeps the rows apart. With a shared folder the listing
        // below would also find the files of earlier rows.
        const QString out = path(QStringLiteral("some_") + QString::fromLatin1(QTest::currentDataTag()));
        StemMap result;
        Reports reports;
        QCOMPARE(run(DuckingFixConfig{stems, out, 48000}, &result, &reports), QString());
        QCOMPARE(result.keys(), repaired + QStringList{QStringLiteral("drums")});
        QStringList files;
        // Each row repairs a single stem, so the expected list needs no sorting to match the
        // folder listing.
        for (const QString& key : repaired)
            files.append(key + QStringLiteral("_repaired.wav"));
        QCOMPARE(folder_entries(out + QStringLiteral("/repaired")), files);
    }

    void repeating_boosts_again()
    {
        const QString out = path(QStringLiteral("again"));
        DuckingFixConfig cfg = config({QStringLiteral("drums"), QStringLiteral("vocals")}, out);
        StemMap first;
        Reports reports;
        QCOMPARE(run(cfg, &first, &reports), QString());
        // Has to be read before the second run: both runs use the same output folder and stem
        // name, so the second result takes the place of this file.
        const StoredSound once = read_sound(first.value(QStringLiteral("vocals")));
        // The vocals entry now points at the repaired file, while the drums entry keeps its path.
        // The second run therefore reads the very file it is about to replace.
        cfg.stem_paths.merge(first);  // as the window does with a result
        StemMap second;
        QCOMPARE(run(cfg, &second, &reports), QString());
        const StoredSound twice = read_sound(second.value(QStringLiteral("vocals")));
        // The highest positive sample, not the highest magnitude, which is enough for a sine. The
        // input peaks at 0.4, so a value above that shows a real lift and not just a copied stem.
        auto peak = [](const StoredSound& s) { return *std::max_element(s.signal.data.begin(), s.signal.data.end()); };
        QVERIFY2(peak(twice) > peak(once) && peak(once) > 0.4f,
                 qPrintable(QStringLiteral("%1 %2").arg(peak(once)).arg(peak(twice))));
    }

    void stem_shorter_than_its_header()
    {
        // A FLAC file cut in half still loads, with fewer frames than its
        // header announces; the repair counts the frames it really gets.
        const QString damaged = path(QStringLiteral("damaged_vocals.flac"));
        write_sound(damaged, sine_signal(48000, 2, 48000, 500, 0.4), 48000, SoundFileFormat::flac_pcm_16);
        // The header still announces 48000 frames, twice the length of the drums. A repair that
        // trusted it would take the drums' 24000 frames as the common length and run out of vocals
        // before the end.
        QFile f(damaged);
        QVERIFY(f.resize(f.size() / 2));
        const Signal got = load_duck_audio(damaged, 48000);
        // The lower bound makes sure that something was decoded at all; the upper one that the
        // damaged stem, not the drums, decides the length. Outside these bounds the comparisons
        // below would prove nothing.
        QVERIFY(got.frames() > 1000 && got.frames() < 24000);  // shorter than the drums
        const QString intact = path(QStringLiteral("intact_vocals.wav"));
        // Float samples keep the decoded values exactly, so both repairs work on the same input
        // and the last line can ask for equal results instead of close ones.
        write_sound(intact, got, 48000, SoundFileFormat::wav_float);

        const QString drums = stems_.value(QStringLiteral("drums"));
        const StoredSound from_damaged = repaired_vocals(drums, damaged, QStringLiteral("damaged"));
        QCOMPARE(from_damaged.signal.frames(), got.frames());
        QCOMPARE(from_damaged.signal.data, repaired_vocals(drums, intact, QStringLiteral("intact")).signal.data);
    }

    void failures_data()
    {
        QTest::addColumn<StemMap>("stems");
        QTest::addColumn<QString>("error");
        // How many progress steps come before the failure. It is 1 in each row: the 5 percent step
        // is reported first, and the stems are refused before the kick is analysed.
        QTest::addColumn<int>("reports");
        const QString gone = path(QStringLiteral("gone.wav"));
        QTest::newRow("no drums") << StemMap{{QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}}
                                  << QStringLiteral("Ducking fix failed: Drums stem required") << 1;
        QTest::newRow("vanished bass") << StemMap{{QStringLiteral("drums"), stems_.value(QStringLiteral("drums"))},
                                                  {QStringLiteral("bass"), gone}}
                                       << QStringLiteral("Ducking fix failed: Cannot read sound file '%1': No such "
                                                         "file or directory")
                                              .arg(gone)
                                       << 1;
        // An empty drums path is passed on to the reader and fails there with the reader's
        // message, unlike a missing drums entry, which is refused with a message of its own.
        QTest::newRow("empty drums path") << StemMap{{QStringLiteral("drums"), QString()},
                                                     {QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}}
                                          << QStringLiteral("Ducking fix failed: Cannot read sound file '': No file "
                                                            "name specified")
                                          << 1;
        // The empty bass path counts as absent, which leaves the drums with nothing to repair.
        // That is an error, not an empty success.
        QTest::newRow("drums alone") << StemMap{{QStringLiteral("drums"), stems_.value(QStringLiteral("drums"))},
                                                {QStringLiteral("bass"), QString()}}
                                     << QStringLiteral("Ducking fix failed: Nothing to repair: at least one of "
                                                       "vocals, bass, melody or no_drums is needed.")
                                     << 1;
        QTest::newRow("the rest of the song beside the stems it holds")
            << StemMap{{QStringLiteral("drums"), stems_.value(QStringLiteral("drums"))},
                       {QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))},
                       {QStringLiteral("no_drums"), stems_.value(QStringLiteral("other"))}}
            << QStringLiteral("Ducking fix failed: The rest of the song (no_drums) holds the vocals, the bass and the "
                              "melody: repair either it or them.")
            << 1;
        // Opening a FIFO would wait for a writer for ever.
        QTest::newRow("drums are a FIFO") << StemMap{{QStringLiteral("drums"), fifo_},
                                                     {QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}}
                                          << QStringLiteral("Ducking fix failed: '%1' is not a regular file").arg(fifo_)
                                          << 1;
    }

    void failures()
    {
        // Has to come before the run: without a FIFO the row's drums path is empty, and the repair
        // would fail with the message for an empty name instead.
        if (fifo_.isEmpty() && QByteArray(QTest::currentDataTag()).contains("FIFO"))
            QSKIP("no FIFOs on this system");
        QFETCH(StemMap, stems);
        QFETCH(QString, error);
        QFETCH(int, reports);
        const QString out = path(QStringLiteral("failed"));
        StemMap result;
        Reports seen;
        QCOMPARE(run(DuckingFixConfig{stems, out, 48000}, &result, &seen), error);
        QCOMPARE(seen.size(), reports);
        // These failures come before the output folder is made, which is also why all the rows can
        // share one folder name.
        QVERIFY(!QFileInfo::exists(out));
    }

    void too_short_drums_fail_before_writing()
    {
        const QString drums = path(QStringLiteral("short_drums.wav"));
        write_sound(drums, kick_signal(15, 2, 48000, 0.1), 48000);
        const QString out = path(QStringLiteral("short"));
        StemMap result;
        Reports seen;
        const QString error =
            run(DuckingFixConfig{{{QStringLiteral("drums"), drums},
                                  {QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}},
                                 out, 48000},
                &result, &seen);
        QCOMPARE(error, QStringLiteral("Ducking fix failed: %1: too short to filter (15 frames at 48000 Hz; needs "
                                       "more than 27)")
                            .arg(drums));
        // The steps 5 and 25 were reported but not 75: the length is refused once the kick
        // analysis has begun and before saving starts, so no output folder appears.
        QCOMPARE(seen.size(), 2);
        QVERIFY(!QFileInfo::exists(out));
    }

    void streamed_repair_equals_the_whole_signal_processor()
    {
        // 100 seconds, dozens of blocks for every stage: the drums and the
        // mono bass at 44.1 kHz (converted while they are read), the vocals
        // at 48 kHz, each with some noise over its tones.
        auto noisy = [](Signal s, unsigned seed) {
            for (float& v : s.data) {
                // A small repeatable generator; the unsigned product wraps, which is well defined.
                // The upper 24 bits, divided by 2^23 and less 1, give a value from -1 up to just
                // below 1, scaled to 0.05. Seed 1 becomes 1103527590, shifted 4310654, about
                // -0.486, so the first sample moves by about -0.024.
                seed = seed * 1103515245u + 12345u;
                v += 0.05f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
            return s;
        };
        const QString drums = path(QStringLiteral("long_drums.wav"));
        const QString vocals = path(QStringLiteral("long_vocals.wav"));
        const QString bass = path(QStringLiteral("long_bass.wav"));
        // 4410000 frames at 44.1 kHz and 4800000 at 48 kHz are both 100 s. Float files keep the
        // noisy samples unrounded, and a different seed for each stem keeps their noises from
        // being the same.
        write_sound(drums, noisy(kick_signal(4410000, 2, 44100, 0.5), 1), 44100, SoundFileFormat::wav_float);
        write_sound(vocals, noisy(sine_signal(4800000, 2, 48000, 440, 0.4), 2), 48000, SoundFileFormat::wav_float);
        write_sound(bass, noisy(sine_signal(4410000, 1, 44100, 80, 0.5), 3), 44100, SoundFileFormat::wav_float);

        StemMap result;
        Reports reports;
        QCOMPARE(run(DuckingFixConfig{{{QStringLiteral("drums"), drums},
                                       {QStringLiteral("vocals"), vocals},
                                       {QStringLiteral("bass"), bass}},
                                      path(QStringLiteral("long")), 48000},
                     &result, &reports),
                 QString());

        // Brings the fully loaded stems to one length, as the streamed repair does with its frame
        // count. Without it the two results could differ in size before any sample is compared.
        std::vector<std::optional<Signal>> loaded = align_to_shortest(
            {load_duck_audio(drums, 48000), load_duck_audio(vocals, 48000), load_duck_audio(bass, 48000)});
        // The bands, the ranges and the trailing numbers have to be the ones the streamed repair
        // works with, or the two results drift apart. A change to its settings has to be made here
        // and in the next test too.
        const DuckStems whole = process_inverse_duck(std::move(*loaded[0]), {std::move(loaded[1]), std::move(loaded[2]), {}},
                                                     48000, DuckFixBands{}, DuckFixRangesDB{}, 0.01, 0.12, 1.0, 3.0);
        for (const auto& [key, expected] : {std::pair{QStringLiteral("vocals"), &whole.vocals},
                                            std::pair{QStringLiteral("bass"), &whole.bass}}) {
            const StoredSound streamed = read_sound(result.value(key));
            QCOMPARE(streamed.signal.channels, 2);
            // The repaired files are 24-bit and cannot hold values beyond full scale, while the
            // processor returns floats that can. Clamping makes the two comparable; the 24-bit
            // step of about 1.2e-7 is far below the tolerance.
            std::vector<double> clipped((*expected)->data.size());
            std::transform((*expected)->data.begin(), (*expected)->data.end(), clipped.begin(),
                           [](float v) { return std::clamp(v, -1.0f, 1.0f); });
            const QString diff = compare_close(streamed.signal.data, clipped, PROCESS_TOL);
            QVERIFY2(diff.isEmpty(), qPrintable(key + QStringLiteral(": ") + diff));
        }
    }

    // The rest of a song separated into drums and no drums is lifted across
    // the bands of the three stems it holds (the bass's lowest to the
    // vocals' highest frequency), by no more than the gentlest of their
    // boosts (the melody's).
    void the_rest_of_the_song_is_lifted_across_the_stems_bands()
    {
        const QString drums = stems_.value(QStringLiteral("drums"));
        const QString rest = stems_.value(QStringLiteral("other"));
        StemMap result;
        Reports reports;
        QCOMPARE(run(DuckingFixConfig{{{QStringLiteral("drums"), drums}, {QStringLiteral("no_drums"), rest}},
                                      path(QStringLiteral("rest")), 48000},
                     &result, &reports),
                 QString());
        QCOMPARE(result.value(QStringLiteral("no_drums")), path(QStringLiteral("rest/repaired/no_drums_repaired.wav")));

        const DuckFixBands usual;
        const DuckFixRangesDB boosts;
        // The whole-signal processor is given the rest of the song in its melody place, with that
        // place's band and range replaced. With the untouched defaults it would filter and lift
        // the stem as a melody.
        DuckFixBands bands;
        bands.melody = {usual.bass.first, usual.vocals.second};
        DuckFixRangesDB ranges;
        ranges.melody = std::min({boosts.vocals, boosts.bass, boosts.melody});
        std::vector<std::optional<Signal>> loaded =
            align_to_shortest({load_duck_audio(drums, 48000), load_duck_audio(rest, 48000)});
        const DuckStems whole = process_inverse_duck(std::move(*loaded[0]), {{}, {}, std::move(loaded[1])}, 48000,
                                                     bands, ranges, 0.01, 0.12, 1.0, 3.0);
        const StoredSound streamed = read_sound(result.value(QStringLiteral("no_drums")));
        // Not clamped, unlike in the test above, so the comparison holds only while the lifted 0.4
        // tone stays within full scale.
        std::vector<double> expected(whole.melody->data.begin(), whole.melody->data.end());
        const QString diff = compare_close(streamed.signal.data, expected, PROCESS_TOL);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // Lifted after the kicks.
        auto peak = [](const StoredSound& s) { return *std::max_element(s.signal.data.begin(), s.signal.data.end()); };
        QVERIFY(peak(streamed) > peak(read_sound(rest)));
    }

    // The second pass takes its drive from the kick guide the first kept on
    // the disk; where that could not be written, from the drums again. Both
    // give the same files, and the kept guide goes when the repair ends.
    void kept_guide_and_drums_give_the_same_drive()
    {
        const QString drums = path(QStringLiteral("guide_drums.wav"));
        const QString vocals = path(QStringLiteral("guide_vocals.wav"));
        // Ten seconds at 44.1 kHz: converted while read, many blocks.
        write_sound(drums, kick_signal(441000, 2, 44100, 0.5), 44100);
        write_sound(vocals, sine_signal(441000, 2, 44100, 330, 0.4), 44100);
        // Ten seconds at the output rate: 441000 * 48000 / 44100. The passes are called directly
        // here, so the test has to supply the common length itself.
        const std::size_t frames = 480000;
        const DriveShape shape;
        // Both passes get the same spill: the analysis fills it and the band repair reads it back,
        // so the analysis has to come first. A null spill means that no guide is kept.
        auto repaired = [&](const QString& folder, GuideSpill* spill) {
            QDir().mkpath(folder);
            const std::vector<StemRepairJob> jobs = {{vocals, QDir(folder).filePath(QStringLiteral("v.wav")),
                                                      DuckFixBands{}.vocals, gain_excess(1.5, 3.0)}};
            const KickAnalysis kick = analyse_kick(drums, 48000, frames, {}, spill);
            repair_bands(drums, jobs, 48000, frames, kick, shape, {}, spill);
            return read_sound(jobs.front().target).signal.data;
        };

        const QString kept_in = path(QStringLiteral("guide_kept"));
        // The folder has to exist before the spill is made in it; the spill further down, whose
        // folder is missing, is the one that turns out unusable.
        QDir().mkpath(kept_in);
        std::vector<float> from_kept;
        {
            // The inner block ends the spill's life before the folder is listed, which shows that
            // its file goes with it. Asking usable() after the repair rules out that this run
            // quietly fell back to the drums, which would leave the test comparing one route with
            // itself.
            GuideSpill spill(kept_in);
            from_kept = repaired(kept_in, &spill);
            QVERIFY(spill.usable());
        }
        QCOMPARE(folder_entries(kept_in), QStringList{QStringLiteral("v.wav")});

        // Only the spill's folder is missing. The repaired file goes to another folder, which the
        // lambda creates, so the repair itself can still succeed.
        GuideSpill nowhere(path(QStringLiteral("guide_no_such_folder")));
        const std::vector<float> from_drums = repaired(path(QStringLiteral("guide_unkept")), &nowhere);
        QVERIFY(!nowhere.usable());
        // Two channels of 480000 frames. This also keeps the equality below from passing on two
        // empty results.
        QCOMPARE(from_drums.size(), frames * 2);
        QVERIFY(from_kept == from_drums);
        QVERIFY(repaired(path(QStringLiteral("guide_none")), nullptr) == from_drums);
    }

    void non_finite_samples_are_silence_and_reported()
    {
        // 32-bit float stems can hold NaN and ±Inf. Each counts as a 0 at its
        // own sample only: the result is that of the stems with zeros there.
        Signal drums = kick_signal(24000, 2, 48000, 0.125);
        Signal vocals = sine_signal(24000, 2, 48000, 500, 0.4);
        Signal clean_drums = drums;
        Signal clean_vocals = vocals;
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
        // The positions run 7, 1938, 3869 and so on up to 46351, below the 48000 samples, so none
        // repeats and the count of 25 in the notice is exact. The odd step alternates between the
        // channels, and k % 3 gives 9 NaN, 8 positive and 8 negative infinities.
        for (std::size_t k = 0; k < 25; ++k) {
            const std::size_t at = (k * 1931 + 7) % vocals.data.size();
            vocals.data[at] = bad[k % 3];
            clean_vocals.data[at] = 0.0f;
        }
        // The last of these is the final sample of the stem, right channel of frame 23999, so the
        // very end is covered as well.
        for (std::size_t at : {std::size_t(11), std::size_t(20001), std::size_t(47999)}) {
            drums.data[at] = bad[0];
            clean_drums.data[at] = 0.0f;
        }
        auto file = [&](const char* name, const Signal& s) {
            const QString f = path(QLatin1String(name));
            write_sound(f, s, 48000, SoundFileFormat::wav_float);
            return f;
        };
        QStringList notices;
        const StoredSound got = repaired_vocals(file("nan_drums.wav", drums), file("nan_vocals.wav", vocals),
                                                QStringLiteral("nan"), &notices);
        // One notice for each stem with its total, the drums first. The numbers count single
        // samples, not frames.
        QCOMPARE(notices, (QStringList{QStringLiteral("drums: 3 non-finite samples treated as silence"),
                                       QStringLiteral("vocals: 25 non-finite samples treated as silence")}));
        QStringList none;
        const StoredSound clean = repaired_vocals(file("zero_drums.wav", clean_drums), file("zero_vocals.wav", clean_vocals),
                                                  QStringLiteral("zero"), &none);
        QCOMPARE(none, QStringList());
        QCOMPARE(got.signal.data, clean.signal.data);
        // Two silent results would be equal too; a peak above the input's 0.4 shows that the
        // vocals were still there and lifted.
        QVERIFY(*std::max_element(got.signal.data.begin(), got.signal.data.end()) > 0.4f);
    }

    void extreme_levels_data()
    {
        QTest::addColumn<double>("drums_gain");
        QTest::addColumn<float>("vocals_burst");  // 1 ms of vocals at 0.5 s at this value; 0: none
        QTest::addColumn<QStringList>("notices");
        // The limit of 80 dB over full scale is a factor of 10^(80/20) = 10000. A gain of 1000
        // adds 60 dB and one of 5000 about 74 dB, so both rows expect no notice.
        QTest::newRow("drums x 1e3") << 1e3 << 0.0f << QStringList();
        QTest::newRow("drums x 5000") << 5e3 << 0.0f << QStringList();
        // 1 ms at 48 kHz is 48 frames, or 96 samples in two channels. 3e38 is close to the largest
        // float, so even the sum of two such samples would overflow to infinity.
        QTest::newRow("vocals burst at 3e38")
            << 1.0 << 3e38f << QStringList{"vocals: 96 samples more than 80 dB over full scale treated as silence"};
        // Twice the limit of 10000 and negative: the magnitude decides, not the sign.
        QTest::newRow("vocals burst at -2e4")
            << 1.0 << -2e4f << QStringList{"vocals: 96 samples more than 80 dB over full scale treated as silence"};
    }

    void extreme_levels()
    {
        // The kick control is normalised to its own peak, so drums at any
        // sane level (up to 80 dB over full scale) drive the same gain. A
        // burst far beyond full scale in the
        // vocals is silence where it is, and nowhere else: the band filter
        // runs both ways and would spread it over the seconds around it.
        QFETCH(double, drums_gain);
        QFETCH(float, vocals_burst);
        QFETCH(QStringList, notices);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        auto file = [&](const QString& name, const Signal& s) {
            const QString f = path(tag + name);
            write_sound(f, s, 48000, SoundFileFormat::wav_float);
            return f;
        };
        const std::size_t frames = 48000;
        Signal drums = kick_signal(frames, 2, 48000, 0.125);
        Signal vocals = sine_signal(frames, 2, 48000, 500, 0.4);
        Signal quiet_vocals = vocals;
        const std::size_t burst_frame = frames / 2;
        if (vocals_burst != 0.0f) {
            // Frames 24000 to 24047, which are samples 48000 to 48095. The quiet twin gets zeros
            // at exactly these places and is the input whose repair the burst has to match.
            for (std::size_t i = 2 * burst_frame; i < 2 * (burst_frame + 48); ++i) {
                vocals.data[i] = vocals_burst;
                quiet_vocals.data[i] = 0.0f;
            }
        }
        // The plain drums have to be written before the loop below, which applies the gain to the
        // same signal in place.
        const QString plain_drums = file(QStringLiteral("_plain_drums.wav"), drums);
        const QString plain_vocals = file(QStringLiteral("_plain_vocals.wav"), quiet_vocals);
        for (float& v : drums.data)
            v = static_cast<float>(v * drums_gain);
        const QString loud_drums = file(QStringLiteral("_drums.wav"), drums);
        const QString loud_vocals = file(QStringLiteral("_vocals.wav"), vocals);

        const StoredSound expected = repaired_vocals(plain_drums, plain_vocals, tag + QStringLiteral("_plain"));
        QStringList said;
        const StoredSound got = repaired_vocals(loud_drums, loud_vocals, tag + QStringLiteral("_loud"), &said);
        QCOMPARE(said, notices);
        QCOMPARE(got.signal.frames(), frames);
        // Close, not equal: scaling the drums rounds their float samples differently, so the gain
        // derived from them can differ in its last digits.
        const QString diff = compare_close(got.signal.data,
                                           std::vector<double>(expected.signal.data.begin(), expected.signal.data.end()),
                                           PROCESS_TOL);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void write_failing_midway_stops_the_repair()
    {
        // The stems are written while they are processed, on threads of
        // their own. A write that fails (here: a file size limit, as a full
        // disk would) stops every stage; the earlier results stay as they
        // were and no temporary file is left.
#ifndef Q_OS_UNIX
        QSKIP("needs a file size limit to make a write fail midway");
#else
        const QString drums = path(QStringLiteral("midway_drums.wav"));
        const QString vocals = path(QStringLiteral("midway_vocals.wav"));
        const QString bass = path(QStringLiteral("midway_bass.wav"));
        write_sound(drums, kick_signal(240000, 2, 48000, 0.5), 48000);
        write_sound(vocals, sine_signal(240000, 2, 48000, 500, 0.4), 48000);
        write_sound(bass, sine_signal(240000, 1, 48000, 80, 0.4), 48000);
        const DuckingFixConfig cfg{{{QStringLiteral("drums"), drums},
                                    {QStringLiteral("vocals"), vocals},
                                    {QStringLiteral("bass"), bass}},
                                   path(QStringLiteral("midway")), 48000};
        StemMap first;
        Reports reports;
        QCOMPARE(run(cfg, &first, &reports), QString());
        const QString folder = path(QStringLiteral("midway/repaired"));
        // Kept in memory before the second run, which aims at the same file names. The last
        // comparison needs the samples as they were before the failure.
        const StoredSound earlier = read_sound(first.value(QStringLiteral("vocals")));

        StemMap second;
        QString error;
        {
            // A result of 5 s in 24-bit stereo takes about 1.4 MB, so 64 KiB are used up after
            // roughly a quarter of a second of sound, well after writing has begun. The block
            // confines the limit to the second run; the first had to finish without it.
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.active());
            error = run(cfg, &second, &reports);
        }

        // Only the folder is checked, not the stem's name: the stems are written side by side, and
        // either of them may reach the limit first. The reason is the system's own text for a file
        // over the limit.
        QVERIFY2(error.startsWith(QStringLiteral("Ducking fix failed: Cannot write sound file '") + folder) &&
                     error.contains(QStringLiteral("File too large")),
                 qPrintable(error));
        QCOMPARE(folder_entries(folder), (QStringList{QStringLiteral("bass_repaired.wav"),
                                                      QStringLiteral("vocals_repaired.wav")}));
        QCOMPARE(read_sound(first.value(QStringLiteral("vocals"))).signal.data, earlier.signal.data);
#endif
    }

    void a_stop_ends_the_repair_data()
    {
        // The values are steps of ALL_STEPS: 25 is reported as the analysis begins and 75 as the
        // saving begins.
        QTest::addColumn<int>("at");  // the progress step that asks for the stop
        QTest::newRow("while the kick is analysed") << 25;
        QTest::newRow("while the stems are written") << 75;
    }

    // A stop asked for while the repair runs ends it at its next block: no
    // 100 percent, the earlier results as they were, no temporary file.
    void a_stop_ends_the_repair()
    {
        QFETCH(int, at);
        const QString drums = path(QStringLiteral("stop_drums.wav"));
        const QString vocals = path(QStringLiteral("stop_vocals.wav"));
        write_sound(drums, kick_signal(240000, 2, 48000, 0.5), 48000);
        write_sound(vocals, sine_signal(240000, 2, 48000, 500, 0.4), 48000);
        DuckingFixConfig cfg{{{QStringLiteral("drums"), drums}, {QStringLiteral("vocals"), vocals}},
                             path(QStringLiteral("stop%1").arg(at)), 48000};
        // A complete run without a stop, so that there is an earlier result the stopped run could
        // damage. The token is set only after it.
        const StemMap first = run_ducking_repair(cfg);
        const QString folder = QFileInfo(first.value(QStringLiteral("vocals"))).absolutePath();
        const StoredSound earlier = read_sound(first.value(QStringLiteral("vocals")));

        std::stop_source stop;
        cfg.stop = stop.get_token();
        QList<int> steps;
        // Called directly and not through run(), which returns only a text: here the type of the
        // exception is what counts. The callback asks for the stop from inside the repair, so the
        // request falls at a known step.
        QVERIFY_THROWS_EXCEPTION(RepairStopped, run_ducking_repair(cfg, [&](int pct, const QString&) {
            steps.append(pct);
            if (pct == at)
                stop.request_stop();
        }));
        // No step follows the one that asked for the stop. For the row at 75 this means that 100
        // was not reported, although saving had already begun.
        QCOMPARE(steps.last(), at);
        QCOMPARE(folder_entries(folder), QStringList{QStringLiteral("vocals_repaired.wav")});
        QCOMPARE(read_sound(first.value(QStringLiteral("vocals"))).signal.data, earlier.signal.data);
    }

    void missing_facilities_are_reported_as_they_are()
    {
        HAS_DUCK_DEPS = false;
        StemMap result;
        Reports seen;
        const QString error = run(config({QStringLiteral("drums"), QStringLiteral("vocals")}, path(QStringLiteral("none"))),
                                  &result, &seen);
        // Restored before the checks, because a failing QVERIFY leaves the function at once and
        // the flag would stay off for whatever runs after it.
        HAS_DUCK_DEPS = true;
        QVERIFY2(!error.startsWith(QStringLiteral("Ducking fix failed")) && error.contains(QStringLiteral("libsndfile")),
                 qPrintable(error));
        // Not even the 5 percent step was reported: the facilities are checked before the repair
        // announces any work.
        QVERIFY(seen.isEmpty());
    }
};

// Runs the tests with a plain core application, so no display is needed.
QTEST_GUILESS_MAIN(TestDuckRepair)
#include "test_duck_repair.moc"
