// The repair routine that the window's job and the command line share:
// progress, result map, files written, and its failures.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/tools.h"
#include "repair/duck_audio.h"
#include "repair/ducking_repair.h"
#include "support/duck_fixtures.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

using Reports = QList<std::pair<int, QString>>;

// A full run is compared with this list entry by entry, so both percentages and wording must match
// the repair's exactly. The failure tests only count reports: one means the run stopped after the
// loading report, two means it got as far as the envelope analysis.
const Reports ALL_STEPS = {{5, QStringLiteral("Loading stems for repair\u2026")},
                           {25, QStringLiteral("Analyzing kick drum envelope\u2026")},
                           {75, QStringLiteral("Saving repaired stems\u2026")},
                           {100, QStringLiteral("Ducking fix complete.")}};

}  // namespace

// Qt Test calls initTestCase first, then the test slots in declaration order, and cleanupTestCase
// last. The tests share the source stems and the global facility flags, so a test that changes a
// flag must put it back. Successful runs write to differently named folders under dir_, which
// keeps their folder listings apart.
class TestDuckRepair : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Filled once by initTestCase and only read afterwards. The data functions can use it because
    // they run after initTestCase.
    StemMap stems_;  // drums, vocals, bass, melody, other in dir_

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Runs the repair and records its progress; the failure text, if any.
    QString run(const DuckingFixConfig& cfg, StemMap* result, Reports* reports)
    {
        // Assigning to result happens only if the repair returns, so after a failure the caller's
        // map stays as it was. Reports made before the exception are kept, which lets the failure
        // tests count them.
        try {
            *result = run_ducking_repair(cfg, [&](int pct, const QString& text) { reports->append({pct, text}); });
            return QString();
        } catch (const std::exception& e) {
            // An empty return value stands for success, so this text must not be empty for a real
            // failure.
            return ducking_fix_error_text(e);
        }
    }

    DuckingFixConfig config(const QStringList& keys, const QString& out) const
    {
        DuckingFixConfig cfg;
        // A key missing from stems_ would be inserted with an empty path rather than left out, and
        // the repair treats those two cases differently for drums.
        for (const QString& key : keys)
            cfg.stem_paths.insert(key, stems_.value(key));
        cfg.out_dir = out;
        return cfg;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole class, since the stems below cannot be written without the
        // library.
        if (!sound_files_supported())
            QSKIP("built without libsndfile");
        QVERIFY(dir_.isValid());
        // With this flag off the repair refuses to start, as
        // missing_facilities_are_reported_as_they_are checks.
        HAS_DUCK_DEPS = true;
        select_resampler(true);
        // Half a second of stems; the bass is mono and shorter, the melody
        // is at 44.1 kHz.
        auto add = [&](const QString& key, const Signal& s, int sr) {
            const QString file = path(key + QStringLiteral(".wav"));
            write_sound(file, s, sr);
            stems_.insert(key, file);
        };
        // At 48 kHz the drums, vocals and other last 24000 / 48000 = 0.5 s and the bass 20000 /
        // 48000, about 0.42 s. The melody's 22050 frames at 44.1 kHz are also 0.5 s, so they
        // become about 24000 frames after resampling. That leaves the bass as the shortest stem.
        add(QStringLiteral("drums"), kick_signal(24000, 2, 48000, 0.125), 48000);
        add(QStringLiteral("vocals"), sine_signal(24000, 2, 48000, 500, 0.4), 48000);
        add(QStringLiteral("bass"), sine_signal(20000, 1, 48000, 100, 0.4), 48000);
        add(QStringLiteral("melody"), sine_signal(22050, 2, 44100, 400, 0.4), 44100);
        add(QStringLiteral("other"), sine_signal(24000, 2, 48000, 300, 0.4), 48000);
    }

    void cleanupTestCase()
    {
        // The flags are global, so they are switched off again rather than left set after the
        // class has run.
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
        // The order matters: repaired stems come first and drums last, although drums were first
        // in the request.
        QCOMPARE(result.keys(), (QStringList{QStringLiteral("vocals"), QStringLiteral("bass"),
                                             QStringLiteral("melody"), QStringLiteral("drums")}));
        QCOMPARE(result.value(QStringLiteral("vocals")), folder + QStringLiteral("/vocals_repaired.wav"));
        QCOMPARE(result.value(QStringLiteral("bass")), folder + QStringLiteral("/bass_repaired.wav"));
        QCOMPARE(result.value(QStringLiteral("melody")), folder + QStringLiteral("/melody_repaired.wav"));
        // Drums drive the analysis but are not rewritten. The result points at the source file,
        // and the folder listing below confirms that no drums file was created.
        QCOMPARE(result.value(QStringLiteral("drums")), stems_.value(QStringLiteral("drums")));
        for (const QString& key : {QStringLiteral("vocals"), QStringLiteral("bass"), QStringLiteral("melody")}) {
            const StoredSound s = read_sound(result.value(key));
            QCOMPARE(s.sr, 48000);
            QCOMPARE(s.signal.channels, 2);
            // Vocals and melody are cut from about 24000 frames to this common length.
            QCOMPARE(s.signal.frames(), std::size_t(20000));  // the bass's length
            QCOMPARE(wav_bits_per_sample(result.value(key)), 24);
        }
        // The mono bass comes out as two identical channels.
        const StoredSound bass = read_sound(result.value(QStringLiteral("bass")));
        // Samples are interleaved, so frame i has its left value at 2 * i and its right value at 2
        // * i + 1. A step of 101 does not divide the 480-frame period of the 100 Hz tone, so the
        // checked frames fall at varying points of the wave.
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
        // An empty path for a stem other than drums counts as absent and the run succeeds. For
        // drums it is an error, see failures_data.
        QTest::newRow("empty bass path") << StemMap{{QStringLiteral("drums"), drums},
                                                    {QStringLiteral("bass"), QString()},
                                                    {QStringLiteral("melody"), stems_.value(QStringLiteral("melody"))}}
                                         << QStringList{QStringLiteral("melody")};
        QTest::newRow("other is not repaired") << StemMap{{QStringLiteral("drums"), drums},
                                                          {QStringLiteral("other"), stems_.value(QStringLiteral("other"))},
                                                          {QStringLiteral("bass"), stems_.value(QStringLiteral("bass"))}}
                                               << QStringList{QStringLiteral("bass")};
        // With nothing to repair the run still succeeds and returns just the drums.
        QTest::newRow("drums alone") << StemMap{{QStringLiteral("drums"), drums}} << QStringList{};
    }

    void repairs_only_the_stems_present()
    {
        QFETCH(StemMap, stems);
        QFETCH(QStringList, repaired);
        // The row name becomes part of the folder name, so rows need distinct names or one would
        // list another's files.
        const QString out = path(QStringLiteral("some_") + QString::fromLatin1(QTest::currentDataTag()));
        StemMap result;
        Reports reports;
        QCOMPARE(run(DuckingFixConfig{stems, out, 48000}, &result, &reports), QString());
        QCOMPARE(result.keys(), repaired + QStringList{QStringLiteral("drums")});
        QStringList files;
        // The names are built in map order but compared with a folder listing, which is
        // alphabetical in repairs_every_stem. This works while a row repairs at most one stem; a
        // row with several would need its names sorted.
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
        // Read before the second run, which uses the same output folder and so replaces
        // vocals_repaired.wav.
        const StoredSound once = read_sound(first.value(QStringLiteral("vocals")));
        // The vocals path now points at the first run's output, while drums keep their original
        // path. The second run therefore reads and writes the same vocals file.
        cfg.stem_paths.merge(first);  // as the window does with a result
        StemMap second;
        QCOMPARE(run(cfg, &second, &reports), QString());
        const StoredSound twice = read_sound(second.value(QStringLiteral("vocals")));
        auto peak = [](const StoredSound& s) { return *std::max_element(s.signal.data.begin(), s.signal.data.end()); };
        // The source tone was made with amplitude 0.4, so a first peak above that shows a boost,
        // and a higher second peak shows the boost was applied on top of it.
        QVERIFY2(peak(twice) > peak(once) && peak(once) > 0.4f,
                 qPrintable(QStringLiteral("%1 %2").arg(peak(once)).arg(peak(twice))));
    }

    void stem_shorter_than_its_header()
    {
        // A FLAC file cut in half still loads, with fewer frames than its
        // header announces. The drums are analysed while the stems load, at
        // the length the headers promise; the repair must notice and use the
        // length it really got.
        const QString damaged = path(QStringLiteral("damaged_vocals.flac"));
        // The header announces 48000 frames, twice the drums' 24000, so going by headers alone the
        // drums would set the common length.
        write_sound(damaged, sine_signal(48000, 2, 48000, 500, 0.4), 48000, SoundFileFormat::flac_pcm_16);
        QFile f(damaged);
        QVERIFY(f.resize(f.size() / 2));
        const Signal got = load_duck_audio(damaged, 48000);
        // The upper bound makes the vocals the shorter stem once loaded, which is the case under
        // test. The lower bound ensures that enough audio survived the cut to be worth repairing.
        QVERIFY(got.frames() > 1000 && got.frames() < 24000);  // shorter than the drums
        const QString intact = path(QStringLiteral("intact_vocals.wav"));
        // This control file holds the samples that really loaded, under a header that tells the
        // truth. Float storage avoids rounding them again, so both runs start from the same audio.
        write_sound(intact, got, 48000, SoundFileFormat::wav_float);

        auto repaired_vocals = [&](const QString& vocals, const QString& out) {
            StemMap result;
            Reports seen;
            const QString error = run(DuckingFixConfig{{{QStringLiteral("drums"), stems_.value(QStringLiteral("drums"))},
                                                        {QStringLiteral("vocals"), vocals}},
                                                       path(out), 48000},
                                      &result, &seen);
            // A failed run yields an empty vector. The size check below catches that, otherwise
            // two failures would compare as equal.
            return error.isEmpty() ? read_sound(result.value(QStringLiteral("vocals"))).signal.data
                                   : std::vector<float>();
        };
        const std::vector<float> from_damaged = repaired_vocals(damaged, QStringLiteral("damaged"));
        QCOMPARE(from_damaged.size(), got.frames() * 2);
        QCOMPARE(from_damaged, repaired_vocals(intact, QStringLiteral("intact")));
    }

    void failures_data()
    {
        QTest::addColumn<StemMap>("stems");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("reports");
        const QString gone = path(QStringLiteral("gone.wav"));
        QTest::newRow("no drums") << StemMap{{QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}}
                                  << QStringLiteral("Ducking fix failed: Drums stem required") << 1;
        // Unlike an empty path, a path to a missing file fails the whole repair instead of leaving
        // that stem out.
        QTest::newRow("vanished bass") << StemMap{{QStringLiteral("drums"), stems_.value(QStringLiteral("drums"))},
                                                  {QStringLiteral("bass"), gone}}
                                       << QStringLiteral("Ducking fix failed: Cannot read sound file '%1': No such "
                                                         "file or directory")
                                              .arg(gone)
                                       << 1;
        // The key is present, so this gets past the check for a drums stem and fails when the file
        // is opened.
        QTest::newRow("empty drums path") << StemMap{{QStringLiteral("drums"), QString()}}
                                          << QStringLiteral("Ducking fix failed: Cannot read sound file '': No file "
                                                            "name specified")
                                          << 1;
    }

    void failures()
    {
        QFETCH(StemMap, stems);
        QFETCH(QString, error);
        QFETCH(int, reports);
        // The rows can share this folder because none may create it. If one did, the rows after it
        // would fail the last check too.
        const QString out = path(QStringLiteral("failed"));
        StemMap result;
        Reports seen;
        QCOMPARE(run(DuckingFixConfig{stems, out, 48000}, &result, &seen), error);
        QCOMPARE(seen.size(), reports);
        QVERIFY(!QFileInfo::exists(out));
    }

    void too_short_drums_fail_before_writing()
    {
        const QString drums = path(QStringLiteral("short_drums.wav"));
        // Fifteen frames load without trouble but are too few for the envelope analysis.
        write_sound(drums, kick_signal(15, 2, 48000, 0.1), 48000);
        const QString out = path(QStringLiteral("short"));
        StemMap result;
        Reports seen;
        const QString error =
            run(DuckingFixConfig{{{QStringLiteral("drums"), drums},
                                  {QStringLiteral("vocals"), stems_.value(QStringLiteral("vocals"))}},
                                 out, 48000},
                &result, &seen);
        QVERIFY2(error.startsWith(QStringLiteral("Ducking fix failed: ")) && error.contains(QStringLiteral("too short")),
                 qPrintable(error));
        // The second report shows that the failure came from the analysis, before the saving step
        // that creates the output folder.
        QCOMPARE(seen.size(), 2);
        QVERIFY(!QFileInfo::exists(out));
    }

    void missing_facilities_are_reported_as_they_are()
    {
        HAS_DUCK_DEPS = false;
        StemMap result;
        Reports seen;
        const QString error = run(config({QStringLiteral("drums"), QStringLiteral("vocals")}, path(QStringLiteral("none"))),
                                  &result, &seen);
        // Restored before the checks, because a failing QVERIFY returns from the function at once
        // and would leave the flag off for whatever runs next.
        HAS_DUCK_DEPS = true;
        QVERIFY2(!error.startsWith(QStringLiteral("Ducking fix failed")) && error.contains(QStringLiteral("libsndfile")),
                 qPrintable(error));
        // The facility check comes before the first progress report, so nothing has been announced
        // when it fails.
        QVERIFY(seen.isEmpty());
    }
};

// The tests need no window, so a main without GUI support is enough. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDuckRepair)
#include "test_duck_repair.moc"
