// The one plan of a song's work: what stops a request, in the command
// line's and the window's words; where a song goes and what of it is cut;
// the drum-detail batch.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "core/time_text.h"
#include "jobs/song_plan.h"
#include "session/drum_detail_kinds.h"

using namespace stemdesk;

namespace {

// Nothing is written at the path, so the tests hand over the length through `duration_s`. `name`
// goes without the extension and `shown_name` with it: the refusal text expected further down ends
// in "Song.wav", while the folder names are built from the bare name.
SongSource song_of(const QString& name, std::optional<double> length_s)
{
    SongSource song;
    song.path = QStringLiteral("/media/%1.wav").arg(name);
    song.name = name;
    song.shown_name = name + QStringLiteral(".wav");
    song.duration_s = length_s;
    return song;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in `_data` fills a table for the slot of
// the same name, which then runs once for each row. A new case is therefore normally a new row,
// with its values streamed in the order of the `addColumn` calls.
class TestSongPlan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each problem stops the request before any song is fetched, with the
    // title the window shows and the front end's own names for the choices.
    void request_problems_data()
    {
        // `QFETCH` finds a column by its name and checks its type, so a column renamed or retyped
        // here has to change in `request_problems` too.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("two_stems");
        QTest::addColumn<int>("shifts");
        // A `qint64` has no empty value, so -1 marks a missing time; `request_problems` then
        // leaves the optional in the request unset instead of passing -1 on.
        QTest::addColumn<qint64>("start_ms");  // -1: none
        QTest::addColumn<qint64>("end_ms");
        QTest::addColumn<bool>("repair");
        QTest::addColumn<bool>("details");
        QTest::addColumn<QString>("title");  // empty: no problem
        // This and the next column hold only the beginning of the expected text, so a message may
        // go on after it without breaking the row.
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QString>("window");

        // Repair and drum details are both on here: an empty `two_stems` means all stems, drums
        // among them, so neither is an obstacle.
        QTest::newRow("usable") << "htdemucs" << "" << 1 << qint64(-1) << qint64(-1) << true << true << "" << ""
                                << "";
        QTest::newRow("two stems of drums give a drums stem")
            << "htdemucs" << "drums" << 1 << qint64(-1) << qint64(-1) << true << true << "" << "" << "";
        // The name begins with a dash, so a program given it as an argument could read it as an
        // option. Both front ends quote it the same way at the start of their text.
        QTest::newRow("a model that would be an option")
            << "-rf" << "" << 1 << qint64(-1) << qint64(-1) << false << false << "Invalid Model" << "'-rf'"
            << "'-rf'";
        // The texts are left empty because every string starts with an empty one: this row checks
        // the title alone.
        QTest::newRow("shifts out of range") << "htdemucs" << "" << 11 << qint64(-1) << qint64(-1) << false << false
                                             << "Invalid Separation Option" << "" << "";
        // Both times are there but 30000 ms comes after 10000 ms, which separates this case from
        // the next, where the end is not given at all.
        QTest::newRow("an inverted range") << "htdemucs" << "" << 1 << qint64(30000) << qint64(10000) << false
                                           << false << "Invalid Range" << "End must be > Start" << "End must be > Start";
        QTest::newRow("one end of a range") << "htdemucs" << "" << 1 << qint64(30000) << qint64(-1) << false << false
                                            << "Invalid Range" << "Need Start/End times" << "Need Start/End times";
        // Splitting off vocals leaves vocals and no_vocals, with the drums mixed into the second,
        // so there is nothing to repair. The two expected texts differ because each names the
        // choices as its own user sees them: options on the command line, labels in the window.
        QTest::newRow("a repair without drums")
            << "htdemucs" << "vocals" << 1 << qint64(-1) << qint64(-1) << true << false << "Needs a Drums Stem"
            << "--repair needs a drums stem, and --two-stems vocals gives vocals and no_vocals: use all stems or "
               "--two-stems drums"
            << "Fix kick ducking needs a drums stem, and \"Vocals / No vocals\" gives vocals and no_vocals: use "
               "\"All stems\" or \"Drums / No drums\"";
        // The same obstacle as in the row above, reached through `details` with `repair` off, so
        // that each of the two choices is seen to stop the request by itself.
        QTest::newRow("drum details without drums")
            << "htdemucs" << "bass" << 1 << qint64(-1) << qint64(-1) << false << true << "Needs a Drums Stem"
            << "--drum-details needs a drums stem" << "Drum details needs a drums stem";
    }
    void request_problems()
    {
        QFETCH(QString, model);
        QFETCH(QString, two_stems);
        QFETCH(int, shifts);
        QFETCH(qint64, start_ms);
        QFETCH(qint64, end_ms);
        QFETCH(bool, repair);
        QFETCH(bool, details);
        QFETCH(QString, title);
        QFETCH(QString, command_line);
        QFETCH(QString, window);
        SeparateRequest request;
        request.model = model;
        request.options.two_stems = two_stems;
        request.options.shifts = shifts;
        // The two ends are set independently, which is what lets the row with one end build a
        // request that has a start and no end.
        if (start_ms >= 0)
            request.start_ms = start_ms;
        if (end_ms >= 0)
            request.end_ms = end_ms;
        request.repair = repair;
        request.drum_details = details;
        request.out_dir = QStringLiteral("/home/me/recordings");

        // One request is judged twice, with only the words changed. The titles have to agree
        // between the front ends; the texts may differ.
        const PlanProblem cli = request_problem(request, COMMAND_LINE_WORDS);
        const PlanProblem win = request_problem(request, WINDOW_WORDS);
        QCOMPARE(cli.title, title);
        QCOMPARE(win.title, title);
        // `none()` has to agree with the title: a row without a title expects no problem at all,
        // not a problem that lacks its title.
        QCOMPARE(cli.none(), title.isEmpty());
        // A row without a title passes here whatever the text is, as the line above has already
        // settled that there is no problem. On a failure the actual text is printed.
        QVERIFY2(cli.text.startsWith(command_line) || title.isEmpty(), qPrintable(cli.text));
        QVERIFY2(win.text.startsWith(window) || title.isEmpty(), qPrintable(win.text));
        // A song does not get past what stops its request.
        const SongPlanOrProblem planned = plan_song(song_of(QStringLiteral("Song"), 60.0), request, WINDOW_WORDS);
        // `plan_song` gets the same request without the caller checking it first, and has to come
        // to the same verdict: a plan for the usable rows, the same title and no plan for the
        // others.
        QCOMPARE(planned.plan.has_value(), title.isEmpty());
        QCOMPARE(planned.problem.title, title);
    }

    // Where the song goes and what is cut of it, for the window's
    // subfolder and for one proposed as a new song's.
    void a_song_is_planned_data()
    {
        // An empty value reaches `plan_song` as an empty subfolder, which asks it to propose one
        // from the song's name.
        QTest::addColumn<QString>("subfolder");  // the user's; empty: proposed
        QTest::addColumn<QStringList>("taken");  // folders already in the recordings folder
        QTest::addColumn<qint64>("start_ms");    // -1: no range
        QTest::addColumn<qint64>("end_ms");
        QTest::addColumn<QString>("stems_dir");  // below the recordings folder
        // -1 can mark "no cut" because a real cut starts at 0 or later; `a_song_is_planned` tests
        // `cut_start >= 0`.
        QTest::addColumn<double>("cut_start");   // -1: no cut
        QTest::addColumn<double>("cut_end");

        // The expected path is subfolder, model, track. The space in "Été indien" becomes an
        // underscore while the accents stay. The test sets no model, so "htdemucs" is the
        // request's default and these rows change if that does.
        QTest::newRow("proposed, whole") << "" << QStringList{} << qint64(-1) << qint64(-1)
                                         << "Été_indien/htdemucs/Été_indien" << -1.0 << -1.0;
        // Only the subfolder gets the number. The last part stays "Été_indien", since it comes
        // from the track's name and not from the folder that was free.
        QTest::newRow("proposed beside the song's earlier separation")
            << "" << QStringList{"Été_indien"} << qint64(-1) << qint64(-1) << "Été_indien_2/htdemucs/Été_indien"
            << -1.0 << -1.0;
        // "Été_indien" is taken here as well, yet nothing is numbered: a subfolder the user typed
        // is used as it stands, including its inner level.
        QTest::newRow("the user's, with a range") << "Live/2027" << QStringList{"Été_indien"} << qint64(20000)
                                                  << qint64(60000) << "Live/2027/htdemucs/Été_indien" << 20.0 << 60.0;
        // The song lasts 75 s, so the end asked for, 90 s, becomes 75.0 while the start stays at
        // 20.0. What is left to separate is 55 s.
        QTest::newRow("a range past the end is cut at the end")
            << "" << QStringList{} << qint64(20000) << qint64(90000) << "Été_indien/htdemucs/Été_indien" << 20.0
            << 75.0;
        // 0 to 75000 ms is exactly the 75 s of the song, so the plan carries no cut and the whole
        // length.
        QTest::newRow("a range over the whole song cuts nothing")
            << "" << QStringList{} << qint64(0) << qint64(75000) << "Été_indien/htdemucs/Été_indien" << -1.0 << -1.0;
    }
    void a_song_is_planned()
    {
        QFETCH(QString, subfolder);
        QFETCH(QStringList, taken);
        QFETCH(qint64, start_ms);
        QFETCH(qint64, end_ms);
        QFETCH(QString, stems_dir);
        QFETCH(double, cut_start);
        QFETCH(double, cut_end);
        // Each row gets a fresh folder, so the folders made for one row cannot change the name
        // proposed in the next.
        QTemporaryDir recordings;
        for (const QString& folder : taken)
            QVERIFY(QDir(recordings.path()).mkpath(folder));
        SeparateRequest request;
        request.out_dir = recordings.path();
        request.repair = true;
        // Rows give both ends or neither, so the start alone decides whether there is a range.
        if (start_ms >= 0) {
            request.start_ms = start_ms;
            request.end_ms = end_ms;
        }
        const SongPlanOrProblem planned =
            plan_song(song_of(QStringLiteral("Été indien"), 75.0), request, WINDOW_WORDS, subfolder);
        // A failed check returns from the slot, so the dereference on the next line is reached
        // only with a plan.
        QVERIFY2(planned.plan, qPrintable(planned.problem.text));
        const SongPlan& plan = *planned.plan;
        QCOMPARE(plan.folders.stems_dir, QDir(recordings.path()).filePath(stems_dir));
        QCOMPARE(plan.separation.out_dir, plan.folders.out_dir);
        // The track's name is the cleaned one, while the input path below keeps its space: only
        // names of output are rewritten, never the file to read.
        QCOMPARE(plan.separation.track_name, QStringLiteral("Été_indien"));
        QCOMPARE(plan.separation.input_path, QStringLiteral("/media/Été indien.wav"));
        QVERIFY(plan.repair);
        // Whether there is a cut is compared before its values are read, so a cut that is missing
        // or not wanted fails here and does not slip past the `if`.
        QCOMPARE(plan.separation.cut.has_value(), cut_start >= 0);
        if (plan.separation.cut) {
            QCOMPARE(plan.separation.cut->start_s, cut_start);
            QCOMPARE(plan.separation.cut->end_s, cut_end);
            // `length_s` is what will be separated, not what the file lasts: a cut from 20 to 60
            // gives 40, and without a cut it is the full 75.
            QCOMPARE(*plan.separation.length_s, cut_end - cut_start);
        } else {
            QCOMPARE(*plan.separation.length_s, 75.0);
        }
    }

    // What stops one song but not the request.
    void a_song_can_be_refused_data()
    {
        QTest::addColumn<QString>("subfolder");
        QTest::addColumn<qint64>("start_ms");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // There is no range in this row, so the subfolder, which climbs out of the recordings
        // folder, is the only thing that can stop the song.
        QTest::newRow("a subfolder above the recordings") << "../elsewhere" << qint64(-1) << "Invalid Output Subfolder"
                                                          << "'../elsewhere' cannot be used.";
        // 100000 ms is 100 s, shown as 1:40, and the song ends at 75 s. Unlike an end that is too
        // late, a start past the end leaves nothing to cut, so the song is refused.
        QTest::newRow("a range after the song's end")
            << "" << qint64(100000) << "Invalid Range" << "The range starts at 1:40, after the end of Song.wav";
    }
    void a_song_can_be_refused()
    {
        QFETCH(QString, subfolder);
        QFETCH(qint64, start_ms);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QTemporaryDir recordings;
        SeparateRequest request;
        request.out_dir = recordings.path();
        // The end lies 10 s after the start, so the range is in order by itself and only the
        // song's length can make it fail.
        if (start_ms >= 0) {
            request.start_ms = start_ms;
            request.end_ms = start_ms + 10000;
        }
        const SongPlanOrProblem planned = plan_song(song_of(QStringLiteral("Song"), 75.0), request, WINDOW_WORDS, subfolder);
        QVERIFY(!planned.plan);
        QCOMPARE(planned.problem.title, title);
        QVERIFY2(planned.problem.text.startsWith(text), qPrintable(planned.problem.text));
        // A refusal must leave no trace: after it the recordings folder is still empty, with no
        // subfolder made on the way.
        QCOMPARE(QDir(recordings.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The window's range fields as a request's range.
    void the_fields_range_data()
    {
        QTest::addColumn<bool>("use");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<qint64>("start_ms");  // -1: none
        QTest::addColumn<qint64>("end_ms");
        QTest::addColumn<bool>("problem");
        // "x" is no time, but with the range switched off the fields do not matter, so this is no
        // problem and the request ends up without a range.
        QTest::newRow("not used") << false << "0:20" << "x" << qint64(-1) << qint64(-1) << false;
        // 1:00.5 is 60 s and a half, so 60500 ms: the fields take fractions of a second.
        QTest::newRow("used") << true << "0:20" << "1:00.5" << qint64(20000) << qint64(60500) << false;
        // The start is a good time, yet both ends are expected unset: one unreadable field must
        // not leave half a range in the request.
        QTest::newRow("a field without a time") << true << "0:20" << "soon" << qint64(-1) << qint64(-1) << true;
    }
    void the_fields_range()
    {
        QFETCH(bool, use);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(qint64, start_ms);
        QFETCH(qint64, end_ms);
        QFETCH(bool, problem);
        SeparateRequest request;
        request.start_ms = 5;  // from before: replaced
        const PlanProblem got = take_range(RangeChoice{use, parse_time_to_ms(start), parse_time_to_ms(end)}, request);
        QCOMPARE(!got.none(), problem);
        // An unset optional reads as -1 here, matching the table. The 5 put in above has to be
        // gone in every row, also in the one that reports a problem.
        QCOMPARE(request.start_ms.value_or(-1), start_ms);
        QCOMPARE(request.end_ms.value_or(-1), end_ms);
    }

    // Known names come back as a batch ready to run, and names that match no kind are reported
    // through the pointer without failing the rest.
    void the_drum_detail_batch()
    {
        QStringList unknown;
        const QString drums = QStringLiteral("/rec/Song/htdemucs/Song/drums.wav");
        const DrumDetailBatch batch = drum_detail_batch(drums, {"percussion", "cowbell", "kick"}, &unknown);
        QCOMPARE(unknown, QStringList{"cowbell"});
        // The size is compared first because a failure returns, so the indexing below does not run
        // on a shorter batch.
        QCOMPARE(batch.size(), 2);
        QCOMPARE(batch[0].suffix, QStringLiteral("kick"));  // the table's order
        // The output goes beside the drums stem, named after it: drums.wav with the suffix kick
        // gives drums_kick.wav.
        QCOMPARE(batch[0].output_path, QStringLiteral("/rec/Song/htdemucs/Song/drums_kick.wav"));
        QCOMPARE(batch[1].output_path, QStringLiteral("/rec/Song/htdemucs/Song/drums_percussion.wav"));
        QCOMPARE(batch[1].filter_chain, drum_detail_kind(QStringLiteral("percussion"))->filter_chain);
        // Asking for every role has to give as many entries as the table of kinds has, so a kind
        // added without its role shows up here. The list for unknown names is optional and left
        // out.
        QCOMPARE(drum_detail_batch(drums, DRUM_DETAIL_ROLES).size(), DRUM_DETAIL_KINDS.size());
    }
};

// This main makes a core application without a GUI, so the tests need no display. The generated
// file is included below because the `Q_OBJECT` class is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestSongPlan)
#include "test_song_plan.moc"
