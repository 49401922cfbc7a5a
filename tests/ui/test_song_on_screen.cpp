// One song at a time, whatever happens to a job: for each job of the song
// (separation, repair, drum detail, fetch, load, folder of stems) and each
// way it can end (it finishes, fails, is cancelled, or a newer song comes
// before its result is taken), the window shows one song everywhere: the
// list, the pads, the Mixer's rows, the buttons, the bars and the status
// line agree, and a failed or cancelled job changes nothing.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "mixer/mix_engine.h"
#include "session/stem_session.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/waveform_view.h"
#include "ui/preview_panel.h"
#include "ui/source_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The limit of each single wait, not of a whole row; a row has several.
constexpr int JOB_LIMIT_MS = 90000;

// These three lists hold the same four stems in the order each place shows them: the pads start
// with the drums, the list and the Mixer with the vocals. The file other.wav goes by the name
// Melody in each.
const QStringList A_ROWS = {"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                            "Melody \u2014 other.wav"};
const QStringList A_PADS = {"Drums", "Bass", "Vocals", "Melody"};
const QStringList A_MIXER = {"Vocals", "Drums", "Bass", "Melody"};

// Replaces the whole content but leaves the file where it is, so a spoiled stem is still listed. A
// QVERIFY that fails here marks the test as failed but returns from this helper, not from its
// caller.
void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

// The sound files, the server and the outer environment are made once in initTestCase() and shared
// by the rows, so a row must not change them. The rows that spoil a file spoil a stem which their
// own separation has just made.
class TestSongOnScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void one_song_at_a_time_data();
    void one_song_at_a_time();
    void the_source_row_shows_the_song_on_screen_data();
    void the_source_row_shows_the_song_on_screen();

private:
    // Gives a usable path only once initTestCase() has set media_.
    QString media(const QString& name) const { return QDir(media_).filePath(name); }

    // Declared first and so destroyed last, after the server that serves a folder inside it and
    // the environment whose TMPDIR points into it.
    QTemporaryDir root_;
    QString media_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

void TestSongOnScreen::initTestCase()
{
    init_system_for_tests();
    // Missing tools fail the run here instead of skipping it; Qt Test then runs none of the test
    // functions.
    QVERIFY2(HAS_FFMPEG && HAS_DOWNLOADER, "ffmpeg, ffprobe and yt-dlp are needed");
    media_ = root_.filePath(QStringLiteral("media"));
    const QString srv = root_.filePath(QStringLiteral("srv"));
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(QDir().mkpath(srv));
    // Made before TMPDIR names it below, since programs expect that folder to exist.
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
    env_ = std::make_unique<ScopedEnv>();
    env_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
    use_standin_command(*env_);
    // The songs differ in length and pitch; the six seconds of Song A come back as "of 0:06" in
    // the source row's text.
    write_tone_wav(media(QStringLiteral("Song A.wav")), 6.0, 44100, 2, 330.0);
    write_tone_wav(media(QStringLiteral("Song B.wav")), 4.0, 44100, 2, 550.0);
    write_tone_wav(media(QStringLiteral("Song C.wav")), 3.0, 44100, 2, 770.0);
    // Two minutes of video make a load that is still running when the Cancel or the newer song
    // arrives; the short tones could be done by then.
    QVERIFY(make_test_video(media(QStringLiteral("long video.mp4")), 120.0));
    // The file exists but holds no sound, so a load of it fails on its content and not on a
    // missing path.
    overwrite(media(QStringLiteral("notes.txt")), "Chords: Am F C G\n");
    QVERIFY(QDir().mkpath(media(QStringLiteral("B stems"))));
    // The same file names as a separation gives, so the rows of the list look alike for both songs
    // and the folder alone tells them apart.
    for (const char* name : {"vocals.wav", "drums.wav", "bass.wav", "other.wav"})
        write_tone_wav(media(QStringLiteral("B stems/") + QString::fromLatin1(name)), 1.0);
    QVERIFY(QDir().mkpath(media(QStringLiteral("empty folder"))));
    // The space in the name takes the URL's encoding along; the fetched song is then called "song
    // b", without the ending that loaded files keep.
    write_tone_wav(srv + QStringLiteral("/song b.wav"), 4.0);
    server_ = std::make_unique<LoopbackHttpServer>(srv);
    QVERIFY2(server_->ok(), qPrintable(server_->error()));
}

void TestSongOnScreen::one_song_at_a_time_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("end");      // "finishes", "fails", "cancelled", "newer song"
    QTest::addColumn<QString>("song");     // the song on screen afterwards
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("pads");
    QTest::addColumn<QStringList>("mixer");
    // The part before the first ": " picks the bar to read and is cut off before the comparison.
    QTest::addColumn<QString>("bar");      // the job's bar afterwards ("intake: …" or "stems: …"), its start
    QTest::addColumn<QString>("status");   // the status line, its start

    // Expected wherever a new song takes over: it has no stems yet, and those of Song A must not
    // stay behind in the list, the pads or the Mixer.
    const QStringList none;
    const QString a = QStringLiteral("Song A.wav");
    const QString b = QStringLiteral("Song B.wav");
    QTest::newRow("separation finishes") << "separation" << "finishes" << a << A_ROWS << A_PADS << A_MIXER
                                         << "stems: Extraction complete" << "Stems ready: 4 files in ";
    QTest::newRow("separation fails") << "separation" << "fails" << a << A_ROWS << A_PADS << A_MIXER
                                      << "stems: Failed" << "Separation failed: Demucs does not know the model 'nosuchmodel'.";
    QTest::newRow("separation cancelled") << "separation" << "cancelled" << a << A_ROWS << A_PADS << A_MIXER
                                          << "stems: Cancelled" << "Cancelled";
    // Song B is loaded in full while the separation of Song A runs, yet the status line ends on
    // the separation's "Cancelled", the last thing to happen.
    QTest::newRow("separation, a newer song") << "separation" << "newer song" << b << none << none << none
                                              << "stems: Cancelled" << "Cancelled";
    // Three stems get a repaired file and an A/B row in the Mixer; the drums stay as they were.
    // The pads keep their names, and the repaired other.wav is called melody_repaired.wav.
    QTest::newRow("repair finishes")
        << "repair" << "finishes" << a
        << QStringList{"Vocals \u2014 vocals_repaired.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass_repaired.wav",
                       "Melody \u2014 melody_repaired.wav"}
        << A_PADS << QStringList{"Vocals A/B", "Drums", "Bass A/B", "Melody A/B"}
        << "stems: Repair complete. Preview list updated." << "Repair complete: 3 stems in ";
    // The expected status stops at the colon, because what follows is the detail of the error and
    // not fixed here.
    QTest::newRow("repair fails") << "repair" << "fails" << a << A_ROWS << A_PADS << A_MIXER << "stems: Repair Failed"
                                  << "Repair failed: Ducking fix failed: ";
    QTest::newRow("repair cancelled") << "repair" << "cancelled" << a << A_ROWS << A_PADS << A_MIXER
                                      << "stems: Cancelled" << "Cancelled";
    QTest::newRow("repair, a newer song") << "repair" << "newer song" << b << none << none << none << "stems: Cancelled"
                                          << "Cancelled";
    // The kick is added at the end of each of the three lists, and the four stems before it keep
    // their places.
    QTest::newRow("drum detail finishes") << "detail" << "finishes" << a << A_ROWS + QStringList{"Kick \u2014 drums_kick.wav"}
                                          << A_PADS + QStringList{"Kick"} << A_MIXER + QStringList{"Kick"}
                                          << "stems: Created drums_kick.wav" << "Created drums_kick.wav";
    QTest::newRow("drum detail fails") << "detail" << "fails" << a << A_ROWS << A_PADS << A_MIXER << "stems: Failed"
                                       << "Drum detail failed: ";
    QTest::newRow("drum detail cancelled") << "detail" << "cancelled" << a << A_ROWS << A_PADS << A_MIXER
                                           << "stems: Cancelled" << "Cancelled";
    QTest::newRow("drum detail, a newer song") << "detail" << "newer song" << b << none << none << none
                                               << "stems: Cancelled" << "Cancelled";
    QTest::newRow("fetch finishes") << "fetch" << "finishes" << "song b" << none << none << none
                                    << "intake: Fetched: song b" << "Fetched: song b";
    // A fetch or a load that changed nothing leaves the song on the bar;
    // the status line says how it ended.
    QTest::newRow("fetch fails") << "fetch" << "fails" << a << A_ROWS << A_PADS << A_MIXER
                                 << "intake: Local ready: Song A.wav" << "Fetch failed: Nothing was found at ";
    QTest::newRow("fetch cancelled") << "fetch" << "cancelled" << a << A_ROWS << A_PADS << A_MIXER
                                     << "intake: Local ready: Song A.wav" << "Cancelled";
    // The newer song is Song C here, because the fetched file is itself a "song b": a late result
    // of the fetch could not be told from it as clearly.
    QTest::newRow("fetch, a newer song") << "fetch" << "newer song" << "Song C.wav" << none << none << none
                                         << "intake: Local ready: Song C.wav" << "Local ready: Song C.wav";
    QTest::newRow("load finishes") << "load" << "finishes" << b << none << none << none << "intake: Local ready: Song B.wav"
                                   << "Local ready: Song B.wav";
    QTest::newRow("load fails") << "load" << "fails" << a << A_ROWS << A_PADS << A_MIXER
                                << "intake: Local ready: Song A.wav" << "Load failed: No audio found in notes.txt.";
    QTest::newRow("load cancelled") << "load" << "cancelled" << a << A_ROWS << A_PADS << A_MIXER
                                    << "intake: Local ready: Song A.wav" << "Cancelled";
    QTest::newRow("load, a newer song") << "load" << "newer song" << "Song C.wav" << none << none << none
                                        << "intake: Local ready: Song C.wav" << "Local ready: Song C.wav";
    // The song stays Song A although the stems are now another song's. The bar and the status are
    // not compared for the three folder rows; the test returns before that.
    QTest::newRow("another song's folder of stems") << "folder" << "finishes" << a << A_ROWS << A_PADS << A_MIXER
                                                    << "" << "";
    QTest::newRow("a folder without stems") << "folder" << "fails" << a << A_ROWS << A_PADS << A_MIXER << "" << "";
    QTest::newRow("the folder dialog cancelled") << "folder" << "cancelled" << a << A_ROWS << A_PADS << A_MIXER << ""
                                                 << "";
}

// Each row first brings the window to the same state, Song A separated with the Mixer open, then
// starts its job, ends it in its way, waits for quiet and compares every place that shows the
// song.
void TestSongOnScreen::one_song_at_a_time()
{
    QFETCH(QString, job);
    QFETCH(QString, end);
    QFETCH(QString, song);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, pads);
    QFETCH(QStringList, mixer);
    QFETCH(QString, bar);
    QFETCH(QString, status);

    // The window is declared last and so destroyed first, while its home folder and environment
    // are still in place. This environment lies on top of the class's and ends with the row.
    TempHome home;
    ScopedEnv env;
    DialogUnderTest d;
    d.dlg.show();
    // Song A on screen: separated, its stems listed, the Mixer open on them.
    d.ui.set_checked("Use only this range", false);
    QVERIFY(load_and_wait(d.dlg, media(QStringLiteral("Song A.wav"))));
    QVERIFY(d.ui.click("Extract Stems"));
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().separating(), JOB_LIMIT_MS);
    QCOMPARE(d.ui.rows(), A_ROWS);
    QVERIFY(d.ui.click("Open Mixer"));
    // The Mixer is opened before the job, so the later check shows that an open window follows the
    // song, not just that a new one starts out right.
    QCOMPARE(mixer_rows(d.dlg), A_MIXER);
    // Kept now, because a newer song or another folder changes what the session would answer
    // later.
    const QString stems_dir = d.dlg.session().stems_dir();
    const QString b_song = media(QStringLiteral("Song B.wav"));
    // Sets the song directly in the session, without going back to the event loop. Waiting for a
    // real load would let a short repair or drum detail finish meanwhile and hand over its result
    // first.
    const auto newer_song = [&] {
        SongSource b_source;
        b_source.path = b_song;
        b_source.name = QStringLiteral("Song B");
        b_source.shown_name = QStringLiteral("Song B.wav");
        d.dlg.session().set_source(b_source);  // before the job's result is taken
    };

    if (job == QLatin1String("separation")) {
        // Set after Song A's first separation, so that one ran without the delay and the run
        // started below gets it: a process takes its environment when it starts.
        env.set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.3"));
        if (end == QLatin1String("fails"))
            d.ui.choose("Model", QStringLiteral("nosuchmodel"));
        // A second separation of the same song. When it fails or is cancelled, the stems of the
        // first one must still be listed.
        QVERIFY(d.ui.click("Extract Stems"));
        if (end == QLatin1String("cancelled"))
            QVERIFY(d.ui.click("Cancel separation or repair"));
        else if (end == QLatin1String("newer song"))
            QVERIFY(load_and_wait(d.dlg, b_song));
    } else if (job == QLatin1String("repair")) {
        // Spoiled only after the stems were listed, so the repair button is still on and the
        // failure comes from reading the file.
        if (end == QLatin1String("fails"))
            overwrite(QDir(stems_dir).filePath(QStringLiteral("bass.wav")), "RIFF, but not a sound file");
        QVERIFY(d.ui.click("Fix Kick Ducking"));
        if (end == QLatin1String("cancelled"))
            QVERIFY(d.ui.click("Cancel separation or repair"));
        else if (end == QLatin1String("newer song"))
            newer_song();
    } else if (job == QLatin1String("detail")) {
        // The kick is taken from the drums, so this is the stem to spoil here.
        if (end == QLatin1String("fails"))
            overwrite(QDir(stems_dir).filePath(QStringLiteral("drums.wav")), "RIFF, but not a sound file");
        QVERIFY(d.ui.click("Extract Kick"));
        // Drum details have a Cancel button of their own, although they report on the same bar as
        // separation and repair.
        if (end == QLatin1String("cancelled"))
            QVERIFY(d.ui.click("Cancel drum details"));
        else if (end == QLatin1String("newer song"))
            newer_song();
    } else if (job == QLatin1String("fetch")) {
        // Typing the URL is enough to start the fetch: no button is clicked, and the next check
        // finds it running at once.
        d.ui.type("URL", server_->url(end == QLatin1String("fails") ? QStringLiteral("missing.wav")
                                                                     : QStringLiteral("song b.wav")));
        QVERIFY(d.dlg.jobs().fetching());
        if (end == QLatin1String("cancelled"))
            QVERIFY(d.ui.click("Cancel intake"));
        else if (end == QLatin1String("newer song"))
            QVERIFY(load_and_wait(d.dlg, media(QStringLiteral("Song C.wav"))));
    } else if (job == QLatin1String("load")) {
        // The cancelled and the newer-song rows both fall through to the long video, as they need
        // a load that is still going.
        const QString file = end == QLatin1String("finishes")    ? b_song
                             : end == QLatin1String("fails")     ? media(QStringLiteral("notes.txt"))
                                                                 : media(QStringLiteral("long video.mp4"));
        // Returns before the load has ended, which is what lets the lines below cancel it or start
        // Song C over it.
        d.dlg.source_panel().load_local_file(file);
        if (end == QLatin1String("cancelled"))
            QVERIFY(d.ui.click("Cancel intake"));
        else if (end == QLatin1String("newer song"))
            d.dlg.source_panel().load_local_file(media(QStringLiteral("Song C.wav")));
    } else if (job == QLatin1String("folder")) {
        // Song B's stems by the same names: the list shows B's files.
        d.log.file_answers.push_back(end == QLatin1String("finishes") ? media(QStringLiteral("B stems"))
                                     : end == QLatin1String("fails")  ? media(QStringLiteral("empty folder"))
                                                                      : QString());
        QVERIFY(d.ui.click("Add Folder of Stems…"));
    }
    QVERIFY(wait_for_jobs(d.dlg, JOB_LIMIT_MS));
    // The jobs' last results may still be on their way through the queue.
    QTRY_COMPARE_WITH_TIMEOUT(d.dlg.session().source().shown_name, song, JOB_LIMIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(d.ui.rows(), rows, JOB_LIMIT_MS);
    // Compared without a further wait: once the song and the list are right, the pads, the Mixer
    // and the buttons must agree with them at that same moment.
    QCOMPARE(d.ui.playable_pads(), pads);
    QCOMPARE(mixer_rows(d.dlg), mixer);
    // The repair and the kick both work from the drums, so their buttons follow the expected pads:
    // on with Song A's stems, off for a song without any.
    const bool has_drums = pads.contains(QStringLiteral("Drums"));
    QCOMPARE(d.ui.can_click("Fix Kick Ducking"), has_drums);
    QCOMPARE(d.ui.can_click("Extract Kick"), has_drums);
    QCOMPARE(d.ui.can_click("Open Mixer"), !rows.isEmpty());
    // Holds for every row, since each ends with a song that has audio, even the one that failed on
    // an unknown model.
    QVERIFY(d.ui.can_click("Extract Stems"));
    // With no job left, none of the three Cancel buttons may stay on.
    QVERIFY(!d.ui.can_click("Cancel intake"));
    QVERIFY(!d.ui.can_click("Cancel separation or repair"));
    QVERIFY(!d.ui.can_click("Cancel drum details"));
    if (job == QLatin1String("folder")) {
        // The list and the Mixer show the chosen folder's files, or (no
        // stems there) stay as they were.
        const QString listed_from = QFileInfo(d.dlg.session().stems().value(QStringLiteral("vocals"))).path();
        // The names are the same in both folders, so the path of the vocals decides whose stems
        // are listed.
        QCOMPARE(listed_from, end == QLatin1String("finishes") ? media(QStringLiteral("B stems")) : stems_dir);
        // Comparing the whole list of titles also proves that the other two endings brought up no
        // message.
        QCOMPARE(d.log.titles(), end == QLatin1String("fails") ? QStringList{"No Stems Found"} : QStringList{});
        return;
    }
    const QString shown_bar = bar.startsWith(QLatin1String("intake: ")) ? d.ui.bar_text("Intake progress")
                                                                          : d.ui.bar_text("Stems progress");
    // section() from field 1 drops the first part and keeps later separators: "intake: Local
    // ready: Song A.wav" becomes "Local ready: Song A.wav".
    QVERIFY2(shown_bar.startsWith(bar.section(QStringLiteral(": "), 1)), qPrintable(shown_bar));
    // A job of the stems that ended without a result leaves none of its bar filled.
    if (bar.startsWith(QLatin1String("stems: ")) && end != QLatin1String("finishes"))
        QCOMPARE(d.ui.bar(QStringLiteral("Stems progress"))->value(), 0);
    // Just the start is compared, because some lines end in a time that differs from run to run,
    // as after "Stems ready: 4 files in ".
    QVERIFY2(d.ui.status().startsWith(status), qPrintable(d.ui.status()));
}

void TestSongOnScreen::the_source_row_shows_the_song_on_screen_data()
{
    QTest::addColumn<bool>("song_a");      // Song A loaded first, its range typed as 0:01–0:04
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("bar");      // the intake bar afterwards, its start
    QTest::addColumn<QStringList>("range");  // the range's fields
    QTest::addColumn<QString>("wave");     // the waveform's placeholder; empty: it shows the song
    QTest::addColumn<QString>("status");   // the status line, its start

    // The typed range out of the whole length: Song A was written with 6.0 seconds, hence "of
    // 0:06".
    const QString a_bar = QStringLiteral("Local ready: Song A.wav \u2014 keeping 0:01\u20130:04 of 0:06");
    const QStringList a_range = {"0:01", "0:04"};
    // What the fields show when nobody has typed a range. An opened song is expected to bring them
    // back to this, even after 0:01 and 0:04 were typed for Song A.
    const QStringList first_range = {"0:00", "0:10"};
    const QString opened = QStringLiteral("Opened: Chanson \u2014 its stems, no audio to separate");
    const QString opened_wave =
        QStringLiteral("This song was opened from its stems: load or fetch its audio to see its waveform");
    const QString no_wave = QStringLiteral("The song's waveform appears here once one is loaded");
    // No steps at all: the state that the failed and cancelled rows below must come back to.
    QTest::newRow("Song A as it was loaded") << true << QStringList{} << a_bar << a_range << "" << "Local ready: ";
    QTest::newRow("a song opened from the Songs list")
        << true << QStringList{"open song"} << opened << first_range << opened_wave << "Opened Chanson: 4 files in ";
    QTest::newRow("a fetch that fails: Song A stays on the bar")
        << true << QStringList{"fetch missing"} << a_bar << a_range << "" << "Fetch failed: Nothing was found at ";
    QTest::newRow("a fetch that is cancelled") << true << QStringList{"fetch cancelled"} << a_bar << a_range << ""
                                               << "Cancelled";
    QTest::newRow("a load that fails") << true << QStringList{"load notes"} << a_bar << a_range << ""
                                       << "Load failed: No audio found in notes.txt.";
    // The stems change and the status line says so, but the bar, the range and the waveform belong
    // to the song, which is still Song A.
    QTest::newRow("a folder of another song's stems, Song A still the song")
        << true << QStringList{"stems folder"} << a_bar << a_range << "" << "Stems loaded: 4 files in ";
    // The range typed for Song A is still in the fields when the fetch starts, so it goes over to
    // the fetched song.
    QTest::newRow("a fetched song, with the range it was fetched with")
        << true << QStringList{"fetch song b"} << "Fetched: song b \u2014 keeping 0:01\u20130:04" << a_range << ""
        << "Fetched: song b";
    // Two songs came before the failure; the row must show the latest one, Chanson, and neither
    // Song A nor the empty state.
    QTest::newRow("opened, then a fetch that fails")
        << true << QStringList{"open song", "fetch missing"} << opened << first_range << opened_wave
        << "Fetch failed: Nothing was found at ";
    QTest::newRow("a folder of stems and no song") << false << QStringList{"stems folder"}
                                                   << "Stems from B stems \u2014 no audio to separate" << first_range
                                                   << no_wave << "Stems loaded: 4 files in ";
    // With no song to go back to, the bar itself says how the fetch ended, and its value is
    // expected to be 0.
    QTest::newRow("a fetch that fails, and no song") << false << QStringList{"fetch missing"} << "Fetch failed"
                                                     << first_range << no_wave << "Fetch failed: Nothing was found at ";
}

// The source row (the intake bar, the range's fields, the waveform) shows
// the session's one song, whichever way it came, as the list, the pads and
// the status line do; a fetch or a load that changed nothing leaves it.
void TestSongOnScreen::the_source_row_shows_the_song_on_screen()
{
    QFETCH(bool, song_a);
    QFETCH(QStringList, steps);
    QFETCH(QString, bar);
    QFETCH(QStringList, range);
    QFETCH(QString, wave);
    QFETCH(QString, status);

    TempHome home;
    // The song's folder lies two levels below the one that bears its name, with the model's name
    // between. It is filled before the window is built, so the Songs list can find it.
    const QString library_song = QDir(home.recordings()).filePath(QStringLiteral("Chanson/htdemucs/Chanson"));
    QVERIFY(QDir().mkpath(library_song));
    for (const char* name : {"vocals.wav", "drums.wav", "bass.wav", "other.wav"})
        write_tone_wav(QDir(library_song).filePath(QString::fromLatin1(name)), 1.0);
    DialogUnderTest d;
    if (song_a) {
        QVERIFY(load_and_wait(d.dlg, media(QStringLiteral("Song A.wav"))));
        // Typed after the load has ended, so the fields hold these values whatever the load itself
        // did to them.
        d.ui.type("Range start", QStringLiteral("0:01"));
        d.ui.type("Range end", QStringLiteral("0:04"));
    }
    // Each step ends with a wait for the jobs, so the next one starts from a settled window; the
    // two-step row depends on that.
    for (const QString& step : steps) {
        if (step == QLatin1String("open song")) {
            QTreeWidget* songs = nullptr;
            // Searched by accessible name, as the window may hold more than one tree.
            for (QTreeWidget* tree : d.dlg.findChildren<QTreeWidget*>()) {
                if (tree->accessibleName() == QLatin1String("Songs list"))
                    songs = tree;
            }
            QVERIFY(songs);
            // The list may fill after the window is up, hence the wait. Exactly one entry is
            // expected, Chanson, and Song A, which was merely loaded, must not be in it.
            QTRY_COMPARE_WITH_TIMEOUT(songs->topLevelItemCount(), 1, JOB_LIMIT_MS);
            // Open Song works on the current entry, so it is chosen before the click.
            songs->setCurrentItem(songs->topLevelItem(0));
            QVERIFY(d.ui.click("Open Song"));
        } else if (step.startsWith(QLatin1String("fetch "))) {
            // "fetch cancelled" asks for the missing file too. It is cancelled straight after the
            // start, so the status must read "Cancelled" and not that nothing was found.
            d.ui.type("URL", server_->url(step.endsWith(QLatin1String("song b")) ? QStringLiteral("song b.wav")
                                                                                 : QStringLiteral("missing.wav")));
            QVERIFY(d.dlg.jobs().fetching());
            if (step.endsWith(QLatin1String("cancelled")))
                QVERIFY(d.ui.click("Cancel intake"));
        } else if (step == QLatin1String("load notes")) {
            d.dlg.source_panel().load_local_file(media(QStringLiteral("notes.txt")));
        } else if (step == QLatin1String("stems folder")) {
            d.log.file_answers.push_back(media(QStringLiteral("B stems")));
            QVERIFY(d.ui.click("Add Folder of Stems…"));
        }
        QVERIFY(wait_for_jobs(d.dlg, JOB_LIMIT_MS));
    }
    // Waited for, because the last result of a job can arrive after the job itself counts as
    // ended; the range below is then compared at once.
    QTRY_VERIFY2_WITH_TIMEOUT(d.ui.bar_text("Intake progress").startsWith(bar),
                              qPrintable(d.ui.bar_text("Intake progress")), JOB_LIMIT_MS);
    // A bar that shows a song is full; one that shows how a job ended is not.
    QCOMPARE(d.ui.bar(QStringLiteral("Intake progress"))->value(),
             bar.startsWith(QLatin1String("Fetch failed")) ? 0 : 100);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    QCOMPARE((QStringList{d.ui.field("Range start")->text(), d.ui.field("Range end")->text()}), range);
    WaveformView* waveform = nullptr;
    for (WaveformView* view : d.dlg.findChildren<WaveformView*>()) {
        if (view->accessibleName() == QLatin1String("Song waveform"))
            waveform = view;
    }
    QVERIFY(waveform);
    // The waveform is worked out after the song has arrived, so it is waited for, while a
    // placeholder has to be there already.
    if (wave.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(waveform->overview() != nullptr, JOB_LIMIT_MS);
    else
        QCOMPARE(waveform->placeholder_text(), wave);
    QVERIFY2(d.ui.status().startsWith(status), qPrintable(d.ui.status()));
}

QTEST_MAIN(TestSongOnScreen)
#include "test_song_on_screen.moc"
