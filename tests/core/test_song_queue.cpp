// The queue of songs without a window: songs run one after another with the
// options they were queued with, a failure never stops the rest, a cancel,
// a new order and a retry, two songs of one name, and the file that keeps
// the queue over a restart (a song that was running comes back waiting).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_queue.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// An upper limit and not a pause: the `QTRY_` macros keep handling events and go on as soon as
// their condition holds.
constexpr int SONG_WAIT_MS = 60000;

// The states come in the queue's own order, so one comparison checks both what became of the songs
// and where they stand.
QList<QueuedState> states_of(const SongQueue& queue)
{
    QList<QueuedState> states;
    for (const QueuedSong& song : queue.songs())
        states.append(song.state);
    return states;
}

// Failed and cancelled songs count as finished, which lets tests wait for mixed outcomes. The
// queue must also report no running song, so a wait does not end while a run is still being wound
// up. An empty, idle queue passes too.
bool all_finished(const SongQueue& queue)
{
    for (const QueuedSong& song : queue.songs())
        if (!song.finished())
            return false;
    return queue.running_id() == 0;
}

// Asks for all four stems as WAV files, so it does not suit a request for two stems or another
// format. Only their presence is checked, not their sound.
bool has_stems(const QString& dir)
{
    for (const char* stem : {"drums", "bass", "other", "vocals"})
        if (!QFileInfo(QDir(dir).filePath(QString::fromLatin1(stem) + QStringLiteral(".wav"))).isFile())
            return false;
    return true;
}

// Everything below `folder` whose name says it is a separator's unfinished output.
QStringList staging_left(const QString& folder)
{
    QStringList left;
    // The names looked for begin with a dot, so `QDir::Hidden` is needed: without it the walk
    // would skip these folders and the list would be empty whatever was left behind. Subfolders
    // are walked too, as the output may lie deeper than the folder given.
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QStringLiteral(".stemdesk-part-")))
            left.append(path);
    }
    return left;
}

}  // namespace

// Lets `QTest::addColumn` and `QFETCH` carry a whole song in a table. The macro has to stand
// outside any namespace, and before the first use of the type in `row_texts_data`.
Q_DECLARE_METATYPE(QueuedSong)

class TestSongQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this one once before all tests, and `init` and `cleanup` around each test, or
    // around each row where a test has a table.
    void initTestCase();
    void init();
    void cleanup();
    void a_failure_never_stops_the_rest();
    void cancel_while_separating();
    void runs_in_the_order_given();
    void two_songs_of_one_name();
    void a_restart_brings_unfinished_songs_back_waiting();
    void a_damaged_queue_file_is_left_alone();
    void one_queue_runs_a_file();
    void row_texts_data();
    void row_texts();
    void sources_from_paths_and_pasted_text();

private:
    // Only builds the path; the file is there if `initTestCase` has written it.
    QString media(const QString& name) const { return QDir(media_).filePath(name); }
    // Reads `out_`, which exists only between `init` and `cleanup`. Every request made in one test
    // shares that output folder.
    SeparateRequest options() const
    {
        SeparateRequest request;
        request.out_dir = out_->path();
        return request;
    }

    // Lasts for the whole run, so what one test writes here is still there for the next; tests
    // that keep a queue file remove an old one first. It is declared first and so destroyed last,
    // after the members whose paths lie inside it.
    QTemporaryDir root_;
    QString media_;
    // Made anew for each test, so that folders from one test do not change the names given in
    // another or show up as leftovers.
    std::unique_ptr<QTemporaryDir> out_;
    std::unique_ptr<ScopedEnv> tmpdir_;
    std::unique_ptr<ScopedCapabilities> caps_;
    // Tests put their own variables in here. It is replaced for each test, unlike `tmpdir_`, which
    // is set once for the run.
    std::unique_ptr<ScopedEnv> env_;
};

void TestSongQueue::initTestCase()
{
    init_tools_for_tests();
    // A failure in this slot keeps Qt Test from running any of the tests, so a missing program
    // gives one clear message in place of a failure in each.
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    media_ = root_.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
    tmpdir_ = std::make_unique<ScopedEnv>();
    // On Unix, Qt takes its temporary folder from this variable, so the output folders made later
    // in `init` land below `root_` as well. The folder has to exist by then, hence the `mkpath`
    // above.
    tmpdir_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
    // The tests count on the 3 s: ranges of up to 2500 ms must fit, and the shorter twin in
    // `two_songs_of_one_name` is told apart by its length.
    write_tone_wav(media(QStringLiteral("First song.wav")), 3.0, 44100);
    // The curly apostrophe and the accents take a name outside ASCII through the queue, its file
    // and the output folders.
    write_tone_wav(media(QStringLiteral("Chanson d\u2019\u00e9t\u00e9.wav")), 3.0, 44100);
    write_tone_wav(media(QStringLiteral("Third.wav")), 3.0, 44100);
}

void TestSongQueue::init()
{
    out_ = std::make_unique<QTemporaryDir>();
    caps_ = std::make_unique<ScopedCapabilities>();
    env_ = std::make_unique<ScopedEnv>();
    // Takes the environment object as its place to set things, so `env_` must have been built by
    // now.
    use_standin_command(*env_);
}

// Undone in the reverse order of `init`, so the output folder goes last.
void TestSongQueue::cleanup()
{
    env_.reset();
    caps_.reset();
    out_.reset();
}

// A file that cannot be read stands between two good ones, so the test sees both that the queue
// goes on after a failure and that it had worked before it.
void TestSongQueue::a_failure_never_stops_the_rest()
{
    const QString broken_path = QDir(out_->path()).filePath(QStringLiteral("Broken song.mp3"));
    QFile broken_file(broken_path);
    QVERIFY(broken_file.open(QIODevice::WriteOnly));
    broken_file.write("this is not audio at all");
    broken_file.close();
    SongQueue queue;
    // Connected before `add`, so that no signal is missed even if a song were to start at once.
    QSignalSpy done(&queue, &SongQueue::song_done);
    SeparateRequest request = options();
    // 500 to 2500 ms leaves 2 s of each 3 s tone, a length that cannot be mistaken for the whole
    // song.
    request.start_ms = 500;
    request.end_ms = 2500;
    const QList<quint64> ids = queue.add({media(QStringLiteral("First song.wav")), broken_path,
                                          media(QStringLiteral("Third.wav"))},
                                         request);
    QCOMPARE(ids.size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(all_finished(queue), SONG_WAIT_MS);

    QCOMPARE(states_of(queue), (QList<QueuedState>{QueuedState::Done, QueuedState::Failed, QueuedState::Done}));
    // The ids come back in the order of the paths, so `ids[1]` is the broken one. The row text
    // must say why it failed as well as that it did.
    const QueuedSong broken = *queue.song(ids[1]);
    QVERIFY2(!broken.error.isEmpty(), "a failed song says why");
    QVERIFY(queued_song_text(broken).contains(QStringLiteral("failed: ")));
    // Three songs ended but only two signals came: `song_done` stands for a separation that
    // worked, not for a song that is over.
    QCOMPARE(done.count(), 2);
    for (const quint64 id : {ids[0], ids[2]}) {
        const QueuedSong song = *queue.song(id);
        QVERIFY2(has_stems(song.stems_dir), qPrintable(song.stems_dir));
        QVERIFY(song.stems_dir.startsWith(out_->path()));
        // The range it was queued with: two of the three seconds.
        const auto info = probe_media(QDir(song.stems_dir).filePath(QStringLiteral("vocals.wav")));
        QVERIFY(info);
        // The tolerance of 0.1 s allows for a small difference in the measured length, yet is far
        // too small to let the uncut 3 s pass.
        QVERIFY2(std::abs(info->duration_s - 2.0) < 0.1, qPrintable(QString::number(info->duration_s)));
    }

    // Once the file is sound, "Retry" runs it again; the others stay done.
    QVERIFY(QFile::remove(broken_path));
    // The sound file takes the same path, as the queue knows the song by it, and is 3 s long so
    // that the range from 500 to 2500 ms still fits.
    QVERIFY(make_tone_mp3(broken_path, 3.0));
    // A retry keeps the song's id and place: the states below are still in the first order, and
    // `ids[1]` finds the stems.
    queue.retry(ids[1]);
    QTRY_VERIFY_WITH_TIMEOUT(all_finished(queue), SONG_WAIT_MS);
    QCOMPARE(states_of(queue), (QList<QueuedState>{QueuedState::Done, QueuedState::Done, QueuedState::Done}));
    // The spy counts from the start of the test: two from the first round and one from the retry.
    // Had the finished songs run again, it would be more.
    QCOMPARE(done.count(), 3);
    QVERIFY(has_stems(queue.song(ids[1])->stems_dir));
}

void TestSongQueue::cancel_while_separating()
{
    // Set before any song starts, because the test has to catch a song while it is separating; one
    // that ended too soon would never be seen in that state.
    env_->set("STEMDESK_STANDIN_DELAY", "0.5");
    SongQueue queue;
    const QList<quint64> ids = queue.add({media(QStringLiteral("First song.wav")), media(QStringLiteral("Third.wav"))},
                                         options());
    QTRY_VERIFY_WITH_TIMEOUT(queue.song(ids[0])->state == QueuedState::Separating, SONG_WAIT_MS);
    // Waiting for progress above 0 puts the cancel in the middle of the work and not at its very
    // start, where there might be nothing to clear away.
    QTRY_VERIFY_WITH_TIMEOUT(queue.song(ids[0])->percent > 0, SONG_WAIT_MS);
    QVERIFY(queued_state_text(*queue.song(ids[0])).startsWith(QStringLiteral("separating ")));
    queue.cancel(ids[0]);
    QTRY_VERIFY_WITH_TIMEOUT(all_finished(queue), SONG_WAIT_MS);

    QCOMPARE(states_of(queue), (QList<QueuedState>{QueuedState::Cancelled, QueuedState::Done}));
    // A cancelled song must not name a stems folder, or a caller could try to open results that do
    // not exist.
    QVERIFY(queue.song(ids[0])->stems_dir.isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(out_->path()).filePath(QStringLiteral("First song"))));
    // By now the queue is idle, so a staging folder still found here was left behind by the
    // cancelled song.
    QCOMPARE(staging_left(out_->path()), QStringList());
    QVERIFY(has_stems(queue.song(ids[1])->stems_dir));

    // A cancelled song may be retried, or taken off.
    queue.remove({ids[0]});
    // A song that is no longer running goes at once, so this is checked without waiting, unlike
    // the running one below.
    QCOMPARE(queue.songs().size(), 1);

    // Taking off a running song stops it first, then it goes; the next runs.
    const QList<quint64> more = queue.add({media(QStringLiteral("First song.wav")), media(QStringLiteral("Third.wav"))},
                                          options());
    QTRY_VERIFY_WITH_TIMEOUT(queue.song(more[0])->state == QueuedState::Separating, SONG_WAIT_MS);
    // The song is running, so it may still be in the list when this returns. The wait below covers
    // its stopping and the whole run of the next song.
    queue.remove({more[0]});
    QTRY_VERIFY_WITH_TIMEOUT(all_finished(queue), SONG_WAIT_MS);
    // Looking up an id that is gone gives an empty result, which is to be tested before it is
    // dereferenced. The other id stays good: ids do not shift when a song is taken off.
    QVERIFY(!queue.song(more[0]));
    QCOMPARE(queue.song(more[1])->state, QueuedState::Done);
    QCOMPARE(staging_left(out_->path()), QStringList());
}

void TestSongQueue::runs_in_the_order_given()
{
    SongQueue queue;
    // Held back before anything is added, so the order can be changed while all three songs are
    // still waiting.
    queue.set_running_allowed(false);
    QSignalSpy done(&queue, &SongQueue::song_done);
    const QList<quint64> ids = queue.add({media(QStringLiteral("First song.wav")), media(QStringLiteral("Third.wav")),
                                          media(QStringLiteral("Chanson d\u2019\u00e9t\u00e9.wav"))},
                                         options());
    // With the songs written as 0, 1, 2: moving 2 to the front gives 2, 0, 1; moving 1 to the end
    // leaves that as it is; taking off 0 leaves 2, 1.
    queue.move(ids[2], 0);
    queue.move(ids[1], 99);  // past the end: last
    queue.remove({ids[0]});
    QCOMPARE(queue.songs().size(), 2);
    QCOMPARE(queue.songs()[0].id, ids[2]);
    QCOMPARE(queue.songs()[1].id, ids[1]);
    // Moving and removing must not start anything while the queue is held.
    QCOMPARE(done.count(), 0);

    queue.set_running_allowed(true);
    QTRY_VERIFY_WITH_TIMEOUT(all_finished(queue), 2 * SONG_WAIT_MS);
    QCOMPARE(done.count(), 2);
    // Each entry of the spy is one signal's arguments, the first being the song's id, so these two
    // lines read the order in which the songs were really finished.
    QCOMPARE(done[0][0].value<quint64>(), ids[2]);
    QCOMPARE(done[1][0].value<quint64>(), ids[1]);
    // A song from a file is named after it without the extension, with its accents and apostrophe
    // unchanged.
    QCOMPARE(queue.song(ids[2])->name, QStringLiteral("Chanson d\u2019\u00e9t\u00e9"));
}

void TestSongQueue::two_songs_of_one_name()
{
    const QString other_dir = root_.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other_dir));
    const QString twin = QDir(other_dir).filePath(QStringLiteral("First song.wav"));
    // The same file name in another folder, but 2 s long and not 3, so the stems show which source
    // they came from.
    write_tone_wav(twin, 2.0, 44100);
    SongQueue queue;
    const QList<quint64> ids = queue.add({media(QStringLiteral("First song.wav")), twin}, options());
    QTRY_VERIFY_WITH_TIMEOUT(all_finished(queue), 2 * SONG_WAIT_MS);

    const QString first = queue.song(ids[0])->stems_dir;
    const QString second = queue.song(ids[1])->stems_dir;
    QVERIFY(has_stems(first));
    QVERIFY(has_stems(second));
    // Both songs go to one output folder under one name, so without a second folder the later
    // stems would replace the earlier ones.
    QVERIFY2(first != second, "the second song of a name gets a folder of its own");
    // Each keeps its own audio: the twin is a second shorter.
    const auto first_info = probe_media(QDir(first).filePath(QStringLiteral("bass.wav")));
    // Each folder is measured on its own: 3 s for the first and 2 s for the twin. Two folders
    // holding the same audio would pass the check above but not this one.
    const auto second_info = probe_media(QDir(second).filePath(QStringLiteral("bass.wav")));
    QVERIFY(first_info && second_info);
    QVERIFY(std::abs(first_info->duration_s - 3.0) < 0.1);
    QVERIFY(std::abs(second_info->duration_s - 2.0) < 0.1);
}

// Three queues use one file in turn. The first is destroyed in the middle of a song, the second
// reads what it left and removes a song, and the third sees that removal.
void TestSongQueue::a_restart_brings_unfinished_songs_back_waiting()
{
    // The test does not make the "data" folder, so the queue has to create it when it keeps its
    // file there.
    const QString store = root_.filePath(QStringLiteral("data/queue.json"));
    QFile::remove(store);
    env_->set("STEMDESK_STANDIN_DELAY", "0.5");
    SeparateRequest request = options();
    // The values set here are meant to differ from a plain request, so that a field lost on the
    // way to the file or back shows up in the comparisons below. A new option of the request
    // belongs here too.
    request.model = QStringLiteral("htdemucs_ft");
    request.start_ms = 1000;
    request.end_ms = 2000;
    request.repair = true;
    request.options.format = StemFormat::flac;
    request.options.two_stems = QStringLiteral("drums");
    request.options.shifts = 2;
    QList<quint64> ids;
    {
        // The inner block ends the queue's life, which stands for closing the program. An empty
        // string from `keep_in` means there was no problem.
        SongQueue queue;
        QCOMPARE(queue.keep_in(store), QString());
        ids = queue.add({media(QStringLiteral("First song.wav")), media(QStringLiteral("Third.wav")),
                         media(QStringLiteral("Chanson d\u2019\u00e9t\u00e9.wav"))},
                        request);
        QTRY_VERIFY_WITH_TIMEOUT(queue.song(ids[0])->state == QueuedState::Separating, SONG_WAIT_MS);
        // The window closes while the first runs.
    }
    // Checked straight after the block, without waiting: the queue's destructor has to stop the
    // running separation and clear away its staging folder before it returns.
    QCOMPARE(staging_left(out_->path()), QStringList());

    {
        SongQueue again;
        // Held before the file is read; otherwise the first song could start again and no longer
        // be waiting when the states are compared.
        again.set_running_allowed(false);
        QCOMPARE(again.keep_in(store), QString());
        // The first song was separating when its queue went. It comes back waiting like the
        // others, because its half-done work is gone and it has to run from the start.
        QCOMPARE(states_of(again), (QList<QueuedState>{QueuedState::Waiting, QueuedState::Waiting, QueuedState::Waiting}));
        const QueuedSong first = again.songs()[0];
        QCOMPARE(first.source, media(QStringLiteral("First song.wav")));
        QCOMPARE(first.options.model, QStringLiteral("htdemucs_ft"));
        QCOMPARE(first.options.start_ms, std::optional<qint64>(1000));
        QCOMPARE(first.options.end_ms, std::optional<qint64>(2000));
        QVERIFY(first.options.repair);
        // Never set in the request, so this catches a reader that turns a missing or false value
        // into true.
        QVERIFY(!first.options.drum_details);
        QCOMPARE(first.options.options, request.options);
        QCOMPARE(first.options.out_dir, out_->path());

        // What the new queue does is kept too: a removed song stays removed.
        again.remove({again.songs()[2].id});
    }
    SongQueue third;
    third.set_running_allowed(false);
    QCOMPARE(third.keep_in(store), QString());
    // Three were kept and the second queue took one off. That queue was destroyed at the end of
    // its block, so the third reads the file without a rival.
    QCOMPARE(third.songs().size(), 2);
}

// Two windows of one user keep one queue file: the first runs it, the
// second shows it, runs and changes nothing, and takes it over once the
// first has gone. Each song is separated once.
void TestSongQueue::one_queue_runs_a_file()
{
    const QString store = root_.filePath(QStringLiteral("shared/queue.json"));
    // `root_` outlasts a single test, so an old queue or an old count is cleared before either is
    // used.
    QFile::remove(store);
    const QString runs = root_.filePath(QStringLiteral("shared runs"));
    QFile::remove(runs);
    env_->set("STEMDESK_STANDIN_RUNS", runs);
    // Held by a pointer because it has to be destroyed halfway through the test while `second`
    // lives on.
    auto first = std::make_unique<SongQueue>();
    // Held so that nothing is done until the second queue has opened the file and shown the
    // waiting songs.
    first->set_running_allowed(false);
    QCOMPARE(first->keep_in(store), QString());
    const QList<quint64> ids = first->add({media(QStringLiteral("First song.wav")), media(QStringLiteral("Third.wav"))},
                                          options());
    QCOMPARE(ids.size(), 2);
    SongQueue second;
    // That another queue has the file is not reported as a problem: the text is empty, and
    // `runs_elsewhere` is what tells.
    QCOMPARE(second.keep_in(store), QString());
    QVERIFY(second.runs_elsewhere());
    // The first queue writes and the second reads in their own time, so this is polled. An
    // immediate comparison could find an empty list.
    QTRY_COMPARE(second.songs().size(), qsizetype(2));  // once the first has written its file
    // An empty list of ids is how `add` says that it took nothing. The song must go in neither
    // here nor in the shared file.
    QVERIFY(second.add({media(QStringLiteral("Third.wav"))}, options()).isEmpty());
    QCOMPARE(second.running_id(), quint64(0));
    first->set_running_allowed(true);
    QTRY_VERIFY_WITH_TIMEOUT(first->song(ids[1])->state == QueuedState::Done, SONG_WAIT_MS);
    // The second queue learns of the results only through the file, so its states can lag behind
    // those of the first.
    QTRY_COMPARE(states_of(second), (QList<QueuedState>{QueuedState::Done, QueuedState::Done}));
    QCOMPARE(second.running_id(), quint64(0));
    // The first window closes: the second runs the file from now on.
    first.reset();
    // The takeover is polled as well, since the second queue needs a moment to notice that the
    // file is free. Only after it may songs be added here.
    QTRY_VERIFY(!second.runs_elsewhere());
    QCOMPARE(second.add({media(QStringLiteral("Third.wav"))}, options()).size(), 1);
    // The two songs already done stay in the list, so the new one is last.
    QTRY_VERIFY_WITH_TIMEOUT(second.songs().last().state == QueuedState::Done, SONG_WAIT_MS);
    QFile counted(runs);
    QVERIFY(counted.open(QIODevice::ReadOnly));
    // One line was written for each separation: two by the first queue and one by the second after
    // the takeover. A song run by both queues, or again after the takeover, would add a line.
    QCOMPARE(counted.readAll(), QByteArray("1\n1\n1\n"));
}

void TestSongQueue::a_damaged_queue_file_is_left_alone()
{
    const QString store = root_.filePath(QStringLiteral("damaged/queue.json"));
    QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
    QFile file(store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Cut off in the middle of a song, as after a write that was broken off, so it cannot be
    // parsed as JSON.
    file.write("{\"songs\": [ {\"source\": \"x\"");
    file.close();

    SongQueue queue;
    queue.set_running_allowed(false);
    // Here `keep_in` returns a text to show to the user, and the queue goes on working without the
    // file.
    const QString problem = queue.keep_in(store);
    QVERIFY2(problem.contains(QStringLiteral("damaged")), qPrintable(problem));
    // A change to the list is the moment when a queue would save, and so when it could write over
    // what the user might still want to recover.
    queue.add({media(QStringLiteral("Third.wav"))}, options());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The literal has one closing brace more than what was written above; `chopped(1)` takes it
    // off again, which leaves the same bytes.
    QCOMPARE(file.readAll(), QByteArray("{\"songs\": [ {\"source\": \"x\"}").chopped(1));
}

void TestSongQueue::row_texts_data()
{
    QTest::addColumn<QueuedSong>("song");
    QTest::addColumn<QString>("text");

    // No state is set, so this row also relies on a new song being in the waiting state. Without a
    // name, the row shows the file's name and not its folder.
    QueuedSong waiting;
    waiting.source = QStringLiteral("/music/Ma chanson.flac");
    QTest::newRow("waiting, by its file") << waiting << QStringLiteral("Ma chanson.flac \u2014 waiting");

    // A link has no useful file name, so it is shown whole for as long as the song has no title.
    QueuedSong link;
    link.source = QStringLiteral("https://example.com/watch?v=1");
    link.state = QueuedState::Fetching;
    link.percent = 30;
    QTest::newRow("fetching a link") << link << QStringLiteral("https://example.com/watch?v=1 \u2014 fetching 30 %");

    // A copy of the link, so the source is still set: once there is a name, it is shown in place
    // of the address.
    QueuedSong separating = link;
    // A title from a web page can hold anything. The escape character is shown as "?", which
    // leaves "[2J" as harmless plain text and not as a command to a terminal.
    separating.name = QStringLiteral("Title\x1b[2J of the page");
    separating.state = QueuedState::Separating;
    separating.percent = 45;
    separating.time_left = QStringLiteral("0:12");
    QTest::newRow("separating, by its title")
        << separating << QStringLiteral("Title?[2J of the page \u2014 separating 45 % \u2014 about 0:12 left");

    QueuedSong failed = waiting;
    failed.state = QueuedState::Failed;
    // The line break with its indent becomes one space and the break at the end goes, since a row
    // in the list has only one line.
    failed.error = QStringLiteral("Demucs failed.\n  exit code 1\n");
    QTest::newRow("failed, on one line") << failed << QStringLiteral("Ma chanson.flac \u2014 failed: Demucs failed. exit code 1");
}

void TestSongQueue::row_texts()
{
    QFETCH(QueuedSong, song);
    QFETCH(QString, text);
    QCOMPARE(queued_song_text(song), text);
}

void TestSongQueue::sources_from_paths_and_pasted_text()
{
    const QString folder = root_.filePath(QStringLiteral("album"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    // Opening each file for writing is enough to create it. They all stay empty, so the choice
    // below can rest only on names and places, not on content.
    for (const char* name : {"b.mp3", "A.flac", "notes.txt", "c.mp4", ".hidden.wav", "inner/d.wav"}) {
        QFile f(QDir(folder).filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString single = media(QStringLiteral("Third.wav"));
    // The file given directly comes first, as in the argument. The folder then adds its media in
    // order of name, though "b.mp3" was made before "A.flac". The text file, the hidden file and
    // the one in the inner folder are left out, while the video is taken.
    QCOMPARE(queue_sources_from_paths({single, folder}),
             (QStringList{single, folder + QStringLiteral("/A.flac"), folder + QStringLiteral("/b.mp3"),
                          folder + QStringLiteral("/c.mp4")}));

    // The pasted text mixes spaces around a link, a Windows line end and an empty line, none of
    // which may end up in a link or count as refused.
    const PastedLinks pasted = links_from_text(QStringLiteral(
        "  https://example.com/a \r\n\nhttp://example.com/b\nfile:///etc/passwd\n-rf\n"));
    QCOMPARE(pasted.links, (QStringList{"https://example.com/a", "http://example.com/b"}));
    // Only web links are taken. A local file address and a word that looks like an option are
    // handed back in their order, so the caller can name what it did not take.
    QCOMPARE(pasted.refused, (QStringList{"file:///etc/passwd", "-rf"}));
}

// A core application is enough for the queue: its signals and the waits need an event loop, not a
// display.
QTEST_GUILESS_MAIN(TestSongQueue)
#include "test_song_queue.moc"
