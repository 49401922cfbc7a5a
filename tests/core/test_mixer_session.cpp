// The Mixer's model without a window: rows from a track list and their
// controls (a repaired version heard by default unless A was chosen), the
// transport playing through an output the test pulls, loops on the beats,
// tempo and key steps, the beat search and the first downbeat, the click
// and the count-in, the song's settings file written beside its stems and
// read back (per song, per row, never through a link), and the export of
// the mix as heard, whole or its loop.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include "audio/mix_format.h"
#include "audio/sound_file.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_settings.h"
#include "practice/mixer_session.h"
#include "support/drum_patterns.h"
#include "support/mix_stems.h"
#include "support/pulled_output.h"
#include "support/stem_files.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The beat search of a 12 s song takes a moment; a busy machine, longer.
constexpr int SEARCH_MS = 60000;
// Upper bound, not a delay: the spies' wait() returns as soon as the finished signal arrives, so
// only an export that hangs costs the full minute.
constexpr int EXPORT_MS = 60000;
// A 24-bit file of the mix against the mix itself, and the streams' own
// difference from a whole-file conversion.
constexpr float PCM24_TOL = 1.0f / 8388608.0f + 2e-5f;
// Times that went through frames.
constexpr double FRAME_S = 1.5 / MIX_RATE;

// Three stems of other rates, channels and lengths, 2 s in all (96001
// frames at 48 kHz, as the 44.1 kHz vocals convert); the vocals have a
// repaired version at another rate and tone.
struct Stems {
    // Owns the files the tracks point to: QTemporaryDir deletes its folder when destroyed, so the
    // paths in tracks are good only while this struct lives.
    QTemporaryDir dir;
    QList<MixerTrack> tracks;

    Stems()
    {
        const QString d = dir.path();
        // The vocals are the longest stem and so set the song's length; the drums end at 1.5 s and
        // the bass at 1.0 s, which leaves the vocals alone in the last half second.
        const StemFile vocals{QStringLiteral("vocals.wav"), 44100, 2, 2.0};
        const StemFile repaired{QStringLiteral("vocals_repaired.wav"), 48000, 2, 2.0, SoundFileFormat::wav_pcm_24,
                                880.0};
        const StemFile drums{QStringLiteral("drums.flac"), 48000, 1, 1.5, SoundFileFormat::flac_pcm_16, 110.0};
        const StemFile bass{QStringLiteral("bass.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 55.0};
        // Goes in a subfolder of its own, beside the stems it belongs to.
        const QString repaired_path = write_stem(d + QStringLiteral("/repaired"), repaired);
        // The third value of a track is the path of its repaired version; an empty string means
        // the row has no B.
        tracks = {{QStringLiteral("Vocals"), write_stem(d, vocals), repaired_path},
                  {QStringLiteral("Drums"), write_stem(d, drums), QString()},
                  {QStringLiteral("Bass"), write_stem(d, bass), QString()}};
    }
};

// A song at 120 BPM (a bar is 2 s), its first bar at 0.5 s, 12 s long:
// drums and a bass tone in folder One; a song without a beat in Two.
struct Songs {
    // Must stay the first member: folder and other_folder are initialised from dir.filePath(), and
    // members are initialised in the order they are declared.
    QTemporaryDir dir;
    QString folder;
    QString other_folder;
    QList<MixerTrack> tracks;
    QList<MixerTrack> other_tracks;

    Songs() : folder(dir.filePath(QStringLiteral("One"))), other_folder(dir.filePath(QStringLiteral("Two")))
    {
        QDir().mkpath(folder);
        // At 120 BPM a beat lasts 0.5 s, so with the first bar at 0.5 s, beat n lies at 0.5 + n *
        // 0.5 s: beat 4, the next bar line, is at 2.5 s and the song's end at 12 s is beat 23. The
        // beat numbers in the data tables below count this way.
        const Pattern pattern{120.0, ROCK, 0.5, 12.0};
        const QString drums_path = write_mono(folder + QStringLiteral("/drums.wav"), drums(pattern, 48000), 48000);
        const StemFile bass{QStringLiteral("bass.wav"), 48000, 1, 12.0, SoundFileFormat::wav_pcm_16, 55.0};
        const StemFile other_bass{QStringLiteral("bass.wav"), 48000, 2, 12.0, SoundFileFormat::wav_pcm_16, 82.0};
        tracks = {{QStringLiteral("Drums"), drums_path, QString()},
                  {QStringLiteral("Bass"), write_stem(folder, bass), QString()}};
        other_tracks = {{QStringLiteral("Bass"), write_stem(other_folder, other_bass), QString()}};
    }

    // Writes the guitar's file beside the other stems of One and returns a row for it, without
    // adding the row to tracks; a test that wants it appends it to a copy of the list.
    MixerTrack guitar() const
    {
        const StemFile guitar{QStringLiteral("guitar.wav"), 48000, 2, 12.0, SoundFileFormat::wav_pcm_16, 220.0};
        return {QStringLiteral("Guitar"), write_stem(folder, guitar), QString()};
    }
};

// Runs the event loop until the session reports its search over, and returns at once when none is
// running. False means the time ran out, so callers have to check the result.
bool search_ended(const MixerSession& s)
{
    return QTest::qWaitFor([&s] { return !s.searching_beats(); }, SEARCH_MS);
}

// A model on a song, playing through outputs the test pulls, its beat
// search ended.
struct Mixer {
    // Declared before the session, which is built from its factory, so the outputs exist first and
    // are destroyed last.
    PulledOutputs outputs;
    MixerSession session;

    Mixer(const QList<MixerTrack>& tracks, const QString& folder) : session(outputs.factory())
    {
        // open() comes back with the search still running; waiting here means that tests using
        // this struct start with a settled grid, or with none if the song has no beat.
        session.open(tracks, folder);
        if (!search_ended(session))
            qWarning("the beat search did not end");
    }

    // Looks up the newest output on every call, because opening rows makes a new one. A reference
    // kept across session.open() would still be to the output before it.
    PulledOutput& output() const { return *outputs.last(); }
};

// The defaults of a row: A/B on B where it has a repaired version.
StemControls defaults(const MixerTrack& track)
{
    // The other controls keep the struct's own defaults: not muted, not soloed, 0 dB.
    StemControls c;
    c.repaired = track.has_repaired();
    return c;
}

QJsonObject settings_json(const QString& folder)
{
    // A file that is missing, cannot be opened or holds no JSON object gives an empty object, so a
    // test that expects a value fails on its comparison and needs no check of its own here.
    QFile file(mix_settings_path(folder));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QJsonObject row_json(const QString& folder, const QString& name)
{
    // Takes the first row of that name. Without a "rows" array the loop has nothing to go through
    // and the result is an empty object.
    for (const QJsonValue& r : settings_json(folder).value(QStringLiteral("rows")).toArray()) {
        if (r.toObject().value(QStringLiteral("name")).toString() == name)
            return r.toObject();
    }
    return {};
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // WriteOnly replaces what the file held. The folder must exist already, as QFile makes none; a
    // failed open or a short write returns false.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Where the song starts and ends, in a column of beats.
constexpr double SONG_START = -INFINITY;
// Infinities can stand in the same column as beat numbers, because no real beat equals them and
// they still compare equal to themselves.
constexpr double SONG_END = INFINITY;

double time_at(const BeatGrid& grid, double beats, double length_s)
{
    // The two markers are caught before the grid is asked, so it never has to place an infinite
    // beat. Other values go through the grid: on the 120 BPM song, beat 2.3 is 0.5 + 2.3 * 0.5 =
    // 1.65 s.
    return beats == SONG_START ? 0.0 : beats == SONG_END ? length_s : grid.time_of_beat(beats);
}

using Act = std::function<void(MixerSession&)>;

}  // namespace

// Lets these types travel through QVariant, which is how addColumn and QFETCH pass them. The macro
// specialises a Qt template, so it has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(StemControls)
Q_DECLARE_METATYPE(StretchRatios)
Q_DECLARE_METATYPE(ExportScope)
Q_DECLARE_METATYPE(FrameRange)

class TestMixerSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls initTestCase() once before the tests and init() before each test, which for a
    // test with data means before each of its rows. A slot whose name ends in _data fills the
    // table for the slot of the same name without it.
    void initTestCase();
    void init();

    void rows_from_the_track_list();
    void an_unreadable_row_is_left_out_of_the_analyses();
    void row_controls_data();
    void row_controls();
    void repaired_version_by_default_data();
    void repaired_version_by_default();
    void version_choice_is_remembered();

    void play_pause_and_stop_data();
    void play_pause_and_stop();
    void plays_to_the_end_and_stops();
    void plays_round_a_loop();
    void plays_at_75_percent();
    void counts_in_before_the_song();
    void play_that_cannot_start_says_why_data();
    void play_that_cannot_start_says_why();
    void steps_to_beat_lines_data();
    void steps_to_beat_lines();

    void loops_fit_the_music_data();
    void loops_fit_the_music();
    void loops_without_a_beat();
    void loop_signals_once();

    void tempo_and_key_steps_data();
    void tempo_and_key_steps();

    void beat_search_data();
    void beat_search();
    void downbeat_moved_and_remembered();
    void click_count_in_and_snap();

    void settings_remembered_per_song();
    void damaged_settings_give_defaults();
    void settings_never_written_through_a_link_data();
    void settings_never_written_through_a_link();
    void rows_replaced_for_the_same_song_and_another();
    void rows_that_went_keep_their_settings();

    void export_writes_the_mix_as_heard_data();
    void export_writes_the_mix_as_heard();
    void export_failure_says_why();
    void one_export_at_a_time();
    void export_name_says_what_it_holds_data();
    void export_name_says_what_it_holds();

private:
    // Written once and shared by the tests, so it must not be changed: they copy the track list
    // before editing it, and they open these rows with no song folder or with another one, which
    // keeps settings files away from the stems.
    std::unique_ptr<Stems> stems_;
    std::unique_ptr<Songs> songs_;
};

void TestMixerSession::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, so none of them runs without the
    // stems made below.
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    stems_ = std::make_unique<Stems>();
}

void TestMixerSession::init()
{
    // Assigning a new one destroys the one before, along with its temporary folder, so no test or
    // data row finds settings that an earlier one left.
    songs_ = std::make_unique<Songs>();  // their folders get settings files
}

// ---- Rows ----

void TestMixerSession::rows_from_the_track_list()
{
    // A copy, so the extra row does not reach the tests that share these stems.
    QList<MixerTrack> tracks = stems_->tracks;
    tracks.append({QStringLiteral("Piano"), stems_->dir.filePath(QStringLiteral("missing piano.wav")), QString()});
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    // Attached before open(), since the signal is sent during that call: the count is checked
    // straight after it, with no event loop run in between.
    QSignalSpy opened(&s, &MixerSession::song_opened);
    s.open(tracks, QString(), 30.0);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(outputs.made(), 2);  // the empty model's, then the song's
    QCOMPARE(s.row_count(), 4);
    QCOMPARE(s.tracks(), tracks);
    // 2 s at 44.1 kHz convert to 96001 frames (as the repair converts them).
    QCOMPARE(s.length_s(), frames_to_seconds(96001));
    // With no song folder there are no settings to read, so the transport starts from its
    // defaults: at zero, without a loop, stopped.
    QCOMPARE(s.playhead_s(), 0.0);
    QVERIFY(!s.loop());
    QVERIFY(!s.is_playing());
    // The third argument of open() says where these stems begin in the full song. The model's own
    // times still count from zero, and song_time_s() adds the start: 30.0 + 1.5 = 31.5.
    QCOMPARE(s.song_start_s(), 30.0);
    QCOMPARE(s.song_time_s(1.5), 31.5);

    // The unreadable file: its row says why, and so does the model; the
    // rest plays.
    for (int row = 0; row < 3; ++row)
        QVERIFY2(s.open_error(row).isEmpty(), qPrintable(s.open_error(row)));
    // The row keeps its place in the list, so row numbers go on matching the track list even when
    // a file fails to open.
    QVERIFY(s.open_error(3).contains(QStringLiteral("missing piano.wav")));
    QVERIFY(s.status().contains(QStringLiteral("missing piano.wav")));
    for (int row = 0; row < 4; ++row)
        QCOMPARE(s.controls(row), defaults(tracks[row]));
}

void TestMixerSession::an_unreadable_row_is_left_out_of_the_analyses()
{
    // A piano row whose file is damaged says so, and the song still has
    // its beats, its key and its chords from the rows that read.
    QTemporaryDir dir;
    // A letter outside ASCII in the name shows that the path reaches the file reader, and comes
    // back in the message, unharmed.
    const QString damaged = dir.filePath(QStringLiteral("pian\u00f6.wav"));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file exists and opens; it is its contents that are no sound file, unlike the missing
    // path in the test above.
    file.write(QByteArray(3000, 'x'));
    // Closed before the model opens it, so that the bytes have left QFile's buffer.
    file.close();
    QList<MixerTrack> tracks = songs_->tracks;
    tracks.append({QStringLiteral("Piano"), damaged, QString()});
    Mixer m(tracks, QString());
    MixerSession& s = m.session;
    QVERIFY(s.open_error(2).contains(QStringLiteral("pian\u00f6.wav")));
    QVERIFY(s.beat_grid());
    // The tolerance is 1% of the tempo: anything from 118.8 to 121.2 BPM passes.
    QVERIFY2(std::fabs(s.beat_grid()->bpm - 120.0) < 1.2, qPrintable(QString::number(s.beat_grid()->bpm)));
    // Mixer waits for the beat search alone, so the key and the chords need a wait of their own
    // before they are read.
    QVERIFY(QTest::qWaitFor([&s] { return !s.searching_key() && !s.searching_chords(); }, SEARCH_MS));
    QVERIFY(s.song_key());
    QVERIFY(!s.chords().empty());
    QVERIFY2(!s.status().contains(QStringLiteral("No beats")), qPrintable(s.status()));
}

void TestMixerSession::row_controls_data()
{
    // The action is stored as a function, so one test body can drive every control. It names its
    // row itself, and the row column has to agree with it.
    QTest::addColumn<int>("row");
    QTest::addColumn<Act>("act");
    QTest::addColumn<StemControls>("expected");
    // One value for each of the three rows, because a control on one row can decide whether the
    // others are heard.
    QTest::addColumn<QList<bool>>("heard");
    // Vocals (A/B on B), Drums, Bass.
    QTest::newRow("mute") << 1 << Act([](MixerSession& s) { s.set_mute(1, true); })
                          << StemControls{true, false, 0.0, false} << QList<bool>{true, false, true};
    // Solo silences the other rows without touching their own controls: their mute stays off, yet
    // they are not heard.
    QTest::newRow("solo") << 2 << Act([](MixerSession& s) { s.set_solo(2, true); })
                          << StemControls{false, true, 0.0, false} << QList<bool>{false, false, true};
    QTest::newRow("level down 6 dB") << 0 << Act([](MixerSession& s) { s.set_level(0, -6.0); })
                                     << StemControls{false, false, -6.0, true} << QList<bool>{true, true, true};
    QTest::newRow("level above the top") << 2 << Act([](MixerSession& s) { s.set_level(2, 12.0); })
                                         << StemControls{false, false, LEVEL_MAX_DB, false}
                                         << QList<bool>{true, true, true};
    // The lowest level counts as silence and not just as very quiet, so the row is not heard
    // although it is not muted.
    QTest::newRow("level at the bottom is silence") << 1 << Act([](MixerSession& s) { s.set_level(1, -90.0); })
                                                    << StemControls{false, false, LEVEL_MIN_DB, false}
                                                    << QList<bool>{true, false, true};
    QTest::newRow("A on the vocals") << 0 << Act([](MixerSession& s) { s.set_repaired(0, false); })
                                     << StemControls{} << QList<bool>{true, true, true};
    // The expected controls are the ones the row starts with, so this is the case in which no
    // signal may come.
    QTest::newRow("B where there is none stays A") << 1 << Act([](MixerSession& s) { s.set_repaired(1, true); })
                                                   << StemControls{} << QList<bool>{true, true, true};
    // Setting the whole struct passes the same check as the single setter: the mute and the level
    // are taken, and B is dropped for a row that has none.
    QTest::newRow("all at once, B where there is none")
        << 2 << Act([](MixerSession& s) { s.set_controls(2, StemControls{true, false, -3.0, true}); })
        << StemControls{true, false, -3.0, false} << QList<bool>{true, true, false};
}

// Each control changes its row alone, says so once, and not again for the
// same value.
void TestMixerSession::row_controls()
{
    QFETCH(int, row);
    QFETCH(Act, act);
    QFETCH(StemControls, expected);
    QFETCH(QList<bool>, heard);
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, QString());
    QSignalSpy changed(&s, &MixerSession::row_changed);
    // Worked out before the action, while the row still has its starting controls, and used below
    // to tell whether one signal is due or none.
    const bool changes = expected != s.controls(row);

    act(s);
    QCOMPARE(s.controls(row), expected);
    // The model, the engine that makes the sound and the settings that get saved must agree after
    // each change; they are compared one by one.
    QCOMPARE(s.engine().controls(row), expected);
    QCOMPARE(s.settings().rows[row].controls, expected);
    QCOMPARE(changed.size(), changes ? 1 : 0);
    if (changes)
        QCOMPARE(changed[0][0].toInt(), row);
    for (int other = 0; other < s.row_count(); ++other) {
        if (other != row)
            QCOMPARE(s.controls(other), defaults(stems_->tracks[other]));
        QCOMPARE(s.heard(other), heard[other]);
    }
    // The second call asks for what is already there. In the out-of-range rows this also shows
    // that the comparison is made after bounding: 12 dB is bounded to the top again and is no
    // change.
    act(s);
    QCOMPARE(changed.size(), changes ? 1 : 0);
}

void TestMixerSession::repaired_version_by_default_data()
{
    // The JSON is given as raw bytes, and not written through the settings code, so that files
    // without the version_chosen key can be tried too.
    QTest::addColumn<QByteArray>("file");  // the song's settings file; empty: none
    QTest::addColumn<bool>("vocals_b");
    QTest::newRow("no settings yet") << QByteArray() << true;
    QTest::newRow("settings without the row") << QByteArray(R"({"rows": []})") << true;
    // Without version_chosen, an A may just be the default of its day, so B wins. The B on the
    // drums is ignored, because that row has no repaired version.
    QTest::newRow("an older file's A is no choice")
        << QByteArray(R"({"rows": [{"name": "Vocals", "version": "A"}, {"name": "Drums", "version": "B"}]})") << true;
    QTest::newRow("an older file's B") << QByteArray(R"({"rows": [{"name": "Vocals", "version": "B"}]})") << true;
    // Only this pairing, an A together with version_chosen, keeps the vocals on A.
    QTest::newRow("A chosen") << QByteArray(R"({"rows": [{"name": "Vocals", "version": "A", "version_chosen": true}]})")
                              << false;
    QTest::newRow("B chosen") << QByteArray(R"({"rows": [{"name": "Vocals", "version": "B", "version_chosen": true}]})")
                              << true;
}

// A row with a repaired version plays it, as the song's list does, unless
// the user chose A there; a row without one never plays B.
void TestMixerSession::repaired_version_by_default()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, vocals_b);
    QTemporaryDir song;
    // Has to be in place before open(), which is when the song's settings are read.
    if (!file.isEmpty())
        QVERIFY(write_bytes(mix_settings_path(song.path()), file));
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, song.path());
    QCOMPARE(s.controls(0).repaired, vocals_b);
    QCOMPARE(s.engine().controls(0).repaired, vocals_b);
    QVERIFY(!s.controls(1).repaired);
    QVERIFY(!s.controls(2).repaired);
    // Files that lack the newer key, or the row itself, are read without complaint; the status
    // would otherwise carry a message.
    QCOMPARE(s.status(), QString());
}

void TestMixerSession::version_choice_is_remembered()
{
    // Remembered before the vocals were repaired: A then was no choice.
    QList<MixerTrack> before_repair = stems_->tracks;
    // With no repaired path the row has nothing but A to play, so the A that is saved tells
    // nothing about what the user wants.
    before_repair[0].repaired_path.clear();
    {
        Mixer m(before_repair, songs_->folder);
        // Something has to change, or save_settings() would write no file at all.
        m.session.set_level(0, -3.0);
        m.session.save_settings();
    }
    QCOMPARE(row_json(songs_->folder, QStringLiteral("Vocals")).value(QStringLiteral("version")).toString(),
             QStringLiteral("A"));
    {
        Mixer m(stems_->tracks, songs_->folder);
        // The level comes from the file while the version does not: B is on because nobody chose
        // A. The extra brackets keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(m.session.controls(0), (StemControls{false, false, -3.0, true}));
        m.session.set_repaired(0, false);  // the user's choice
        m.session.save_settings();
    }
    // The word saved is "A" as it was the first time; the version_chosen flag is what tells the
    // two cases apart.
    const QJsonObject vocals = row_json(songs_->folder, QStringLiteral("Vocals"));
    QCOMPARE(vocals.value(QStringLiteral("version")).toString(), QStringLiteral("A"));
    QVERIFY(vocals.value(QStringLiteral("version_chosen")).toBool());
    {
        Mixer m(stems_->tracks, songs_->folder);
        QCOMPARE(m.session.controls(0), (StemControls{false, false, -3.0, false}));
        m.session.set_repaired(0, true);
    }  // written as the model goes
    // Nothing called save_settings() after B was put back, so B can be on here only through what
    // the model before wrote when it was destroyed.
    Mixer m(stems_->tracks, songs_->folder);
    QVERIFY(m.session.controls(0).repaired);
}

// ---- Transport ----

void TestMixerSession::play_pause_and_stop_data()
{
    // Positions are given in frames at 48 kHz, so they can be compared exactly; the session itself
    // works in seconds, and the test converts on the way in and out.
    QTest::addColumn<FrameRange>("loop");  // none when empty
    QTest::addColumn<std::int64_t>("seek_to");
    QTest::addColumn<std::int64_t>("plays_from");
    QTest::addColumn<std::int64_t>("stops_at");
    const FrameRange none{};
    const FrameRange loop{24000, 72000};
    QTest::newRow("from the playhead") << none << std::int64_t{30000} << std::int64_t{30000} << std::int64_t{0};
    // 96001 is the song's length, so the playhead stands at the very end with nothing left to
    // play, and play() goes back to 0.
    QTest::newRow("at the end: from the start") << none << std::int64_t{96001} << std::int64_t{0} << std::int64_t{0};
    QTest::newRow("in a loop") << loop << std::int64_t{30000} << std::int64_t{30000} << loop.start;
    // The playhead is past the loop's end at 72000, so play() starts from the loop's start at
    // 24000 and not from the start of the song.
    QTest::newRow("at the end with a loop: from its start") << loop << std::int64_t{96001} << loop.start << loop.start;
}

void TestMixerSession::play_pause_and_stop()
{
    QFETCH(FrameRange, loop);
    QFETCH(std::int64_t, seek_to);
    QFETCH(std::int64_t, plays_from);
    QFETCH(std::int64_t, stops_at);
    Mixer m(stems_->tracks, QString());
    MixerSession& s = m.session;
    // Before the seek, because setting a loop that does not hold the playhead moves the playhead
    // to its start. The other way round, the row that starts at the end would already stand at
    // 24000 before play().
    if (loop.frames() > 0)
        s.set_loop(frames_to_seconds(loop.start), frames_to_seconds(loop.end));
    s.seek(frames_to_seconds(seek_to));
    QSignalSpy playing(&s, &MixerSession::playing_changed);

    s.play();
    QVERIFY(s.is_playing());
    QCOMPARE(seconds_to_frames(s.playhead_s()), plays_from);
    // Playing already, so this changes nothing and sends no second signal.
    s.play();
    QCOMPARE(playing.size(), 1);
    QCOMPARE(playing[0][0].toBool(), true);
    // pull() returns the frames it got: 0.25 s at 48000 a second is 12000, and at normal tempo the
    // playhead moves on by as many.
    QCOMPARE(m.output().pull(0.25), std::int64_t{12000});
    QCOMPARE(seconds_to_frames(s.playhead_s()), plays_from + 12000);
    // While playing, the playhead is reported as it moves.
    QSignalSpy ticks(&s, &MixerSession::position_changed);
    // wait() runs the event loop, where the regular reports are sent. Sound moves only when the
    // test pulls it, so the position reported is still the one after the 12000 frames.
    QVERIFY(ticks.wait());
    QCOMPARE(seconds_to_frames(ticks.last()[0].toDouble()), plays_from + 12000);

    // Pause holds the playhead; nothing is pulled while paused; play goes on.
    s.toggle_play();
    QVERIFY(!s.is_playing());
    QCOMPARE(playing.size(), 2);
    QCOMPARE(seconds_to_frames(s.playhead_s()), plays_from + 12000);
    // A paused output hands out no frames, so the playhead cannot drift during a pause.
    QCOMPARE(m.output().pull(0.25), std::int64_t{0});
    s.toggle_play();
    // 6000 frames more, 18000 in all. From 30000 that reaches 48000, short of the loop's end at
    // 72000, so no row wraps here.
    m.output().pull(0.125);
    QCOMPARE(seconds_to_frames(s.playhead_s()), plays_from + 18000);

    // Stop: back to the start, of the loop when there is one.
    QSignalSpy moved(&s, &MixerSession::position_changed);
    // The spy is made just before this call, so the last position it holds is the one that stop()
    // reports.
    s.stop();
    QVERIFY(!s.is_playing());
    QCOMPARE(seconds_to_frames(s.playhead_s()), stops_at);
    QVERIFY(!moved.isEmpty());
    QCOMPARE(seconds_to_frames(moved.last()[0].toDouble()), stops_at);
}

void TestMixerSession::plays_to_the_end_and_stops()
{
    Mixer m(stems_->tracks, QString());
    MixerSession& s = m.session;
    // At 1.8 s only the vocals still sound, as the drums and the bass have ended.
    s.seek(s.length_s() - 0.2);
    s.play();
    // Asks for 0.5 s where the song has 0.2 s left, so the engine has to fill the rest.
    m.output().pull(0.5);
    QVERIFY(s.engine().at_end());
    // Once the output has played out what it held, playback stops by
    // itself, back at the start.
    QTRY_VERIFY(!s.is_playing());
    QCOMPARE(s.playhead_s(), 0.0);
    // The sound of those last 0.2 s, then silence.
    const std::vector<float>& heard = m.output().pulled();
    // The samples are interleaved stereo, hence the factor 2: this looks at the first 4800 frames,
    // half of the 0.2 s that remained.
    QVERIFY(std::any_of(heard.begin(), heard.begin() + 2 * 4800, [](float v) { return std::fabs(v) > 0.01f; }));
    // The song ends after 0.2 * 48000 = 9600 frames; from frame 9700, a small margin later, every
    // sample must be exactly zero.
    QVERIFY(std::all_of(heard.begin() + 2 * 9700, heard.end(), [](float v) { return v == 0.0f; }));
}

void TestMixerSession::plays_round_a_loop()
{
    Mixer m(stems_->tracks, QString());
    MixerSession& s = m.session;
    const FrameRange loop{24000, 38400};  // 0.5 s to 0.8 s
    // The playhead at 0 lies outside this loop and is taken to 24000, so playing starts at the
    // loop's start.
    s.set_loop(frames_to_seconds(loop.start), frames_to_seconds(loop.end));
    s.play();
    int wraps = 0;
    std::int64_t last = seconds_to_frames(s.playhead_s());
    // Each pull is 0.021 * 48000 = 1008 frames, 70560 in all. The loop is 14400 frames long, so
    // that is four full rounds and 12960 frames of a fifth.
    for (int i = 0; i < 70; ++i) {  // 1.4 s of playing, in 21 ms pulls
        m.output().pull(0.021);
        const std::int64_t now = seconds_to_frames(s.playhead_s());
        // The end itself is allowed: a playhead that has just reached it may be seen there before
        // it goes back.
        QVERIFY2(now >= loop.start && now <= loop.end, qPrintable(QString::number(now)));
        // A playhead that went backwards has wrapped. That count holds because a pull is far
        // shorter than the loop, so no pull can go round it more than once.
        wraps += now < last ? 1 : 0;
        last = now;
    }
    QCOMPARE(wraps, 4);  // 1.4 s round a 0.3 s loop, from its start
    QVERIFY(s.is_playing());
}

// Three quarters of a song second per second of output, the key as it
// was: the playhead keeps to the song's time.
void TestMixerSession::plays_at_75_percent()
{
    Mixer m(songs_->tracks, QString());
    MixerSession& s = m.session;
    s.set_ratios(StretchRatios{0.75, 0.0});
    s.play();
    m.output().pull(0.5);  // past the stretcher's start
    // Measured from here, so that whatever the stretcher needs to get going stays out of the rate.
    const double from = s.playhead_s();
    m.output().pull(4.0);
    // The 4 s of output should take the playhead 3 s further; a rate from 0.74 to 0.76 passes. The
    // song is 12 s long, so its end does not come into it.
    const double rate = (s.playhead_s() - from) / 4.0;
    QVERIFY2(std::fabs(rate - 0.75) < 0.01, qPrintable(QStringLiteral("%1 song seconds per second").arg(rate)));
    QVERIFY(s.engine().stream_error().isEmpty());
    // The playhead alone could move on over silence, so the last 48000 samples, half a second of
    // stereo, must hold sound as well.
    const std::vector<float>& heard = m.output().pulled();
    QVERIFY(std::any_of(heard.end() - 48000, heard.end(), [](float v) { return std::fabs(v) > 0.01f; }));
}

// With the count-in on, a bar of clicks at the playback tempo comes first,
// counted from where play starts; the song waits, then goes on from there.
void TestMixerSession::counts_in_before_the_song()
{
    Mixer m(songs_->tracks, QString());
    MixerSession& s = m.session;
    QVERIFY(s.beat_grid());
    for (int row = 0; row < s.row_count(); ++row)
        s.set_mute(row, true);  // the clicks alone
    // The first pair is the click during the song, left off, and the second pair the count-in,
    // turned on, each with its level. With the rows muted too, whatever is heard comes from the
    // count-in.
    s.set_click(ClickSettings{false, CLICK_DEFAULT_DB, true, CLICK_DEFAULT_DB});
    // A tenth of a second after a beat: the count-in still starts on its
    // first click.
    const BeatGrid grid = *s.beat_grid();
    s.seek(grid.time_of_beat(6.0) + 0.1);
    // Read back from the model and not computed, so that the exact comparison below does not
    // depend on how the seek rounds to frames.
    const double start = s.playhead_s();
    s.play();
    QVERIFY(s.engine().counting_in());
    // Stops 0.05 s short of the bar's end: the count-in must still be running and the playhead
    // must not have moved at all.
    m.output().pull(grid.bar_seconds() - 0.05);
    QVERIFY(s.engine().counting_in());
    QCOMPARE(s.playhead_s(), start);
    const std::vector<float>& heard = m.output().pulled();
    // The highest peak in a stretch of output, given in seconds. Doubling after the cast gives an
    // even index, so the stretch starts on a left sample. The stretch must lie within what has
    // been pulled: the last one asked for ends near 1.54 s of about 1.95 s.
    const auto loudest = [&heard](double from_s, double to_s) {
        float peak = 0.0f;
        const auto to = static_cast<std::size_t>(to_s * MIX_RATE) * 2;
        for (auto i = static_cast<std::size_t>(from_s * MIX_RATE) * 2; i < to; ++i)
            peak = std::max(peak, std::fabs(heard[i]));
        return peak;
    };
    for (int beat = 0; beat < BeatGrid::BEATS_PER_BAR; ++beat) {
        const double at = beat * grid.beat_seconds();  // seconds of output
        // The quiet stretch begins 0.35 s after the previous click, when that has died away, and
        // ends 0.02 s before the next. The first beat has nothing before it, and its stretch would
        // start at a negative index.
        if (beat > 0)
            QVERIFY2(loudest(at - 0.15, at - 0.02) < 1e-3f, qPrintable(QString::number(beat)));
        QVERIFY2(loudest(at, at + 0.04) > 0.05f, qPrintable(QString::number(beat)));
    }
    // Of these 0.6 s the first 0.05 s finish the count-in and the other 0.55 s play the song, so
    // the playhead should stand about 0.55 s past its start, in the middle of the bounds below.
    m.output().pull(0.6);
    QVERIFY(!s.engine().counting_in());
    QVERIFY2(s.playhead_s() > start + 0.5 && s.playhead_s() < start + 0.6, qPrintable(QString::number(s.playhead_s())));
}

void TestMixerSession::play_that_cannot_start_says_why_data()
{
    QTest::addColumn<bool>("output");  // false: the model has no output factory
    QTest::addColumn<QString>("said");
    QTest::newRow("no audio output") << false << "No audio output";
    QTest::newRow("an output that fails") << true << "The audio output could not be started.";
}

void TestMixerSession::play_that_cannot_start_says_why()
{
    QFETCH(bool, output);
    QFETCH(QString, said);
    PulledOutputs outputs;
    // Set in both cases, but it matters only where the session is given the factory.
    outputs.set_play_failure(QStringLiteral("The audio output could not be started."));
    MixerSession s(output ? outputs.factory() : PlaybackOutputFactory{});
    s.open(stems_->tracks, QString());
    // The search is waited for before the spies are attached, so that they count only what play()
    // does.
    QVERIFY(search_ended(s));
    QSignalSpy playing(&s, &MixerSession::playing_changed);
    QSignalSpy status(&s, &MixerSession::status_changed);
    s.play();
    QVERIFY(!s.is_playing());
    QVERIFY(playing.isEmpty());
    QVERIFY2(s.status().contains(said), qPrintable(s.status()));
    // The reason is announced once; the second play() fails with the same words and sends no
    // further signal.
    QCOMPARE(status.size(), 1);
    s.play();  // the same words again
    QCOMPARE(status.size(), 1);
    // Without a factory there is no output that could recover, so the rest is for the failing one.
    if (!output)
        return;
    // The output plays again: so does the model, and its failure is gone.
    outputs.set_play_failure(QString());
    s.play();
    QVERIFY(s.is_playing());
    QCOMPARE(s.status(), QString());
    // The second signal is the status being cleared by the successful start.
    QCOMPARE(status.size(), 2);
}

void TestMixerSession::steps_to_beat_lines_data()
{
    QTest::addColumn<bool>("beats");  // the song with beats, or the one without
    QTest::addColumn<double>("from");  // beats of the grid, or seconds without one
    QTest::addColumn<int>("beats_step");
    QTest::addColumn<int>("bars_step");
    QTest::addColumn<double>("to");
    QTest::newRow("a beat on from between two") << true << 2.3 << 1 << 0 << 3.0;
    QTest::newRow("a beat back from between two") << true << 2.3 << -1 << 0 << 2.0;
    QTest::newRow("a beat on from a beat") << true << 2.0 << 1 << 0 << 3.0;
    QTest::newRow("a beat back from a beat") << true << 2.0 << -1 << 0 << 1.0;
    // The first step goes to the next line, beat 3, and each further step to the line after it, so
    // two steps end on 4 and not on 4.3.
    QTest::newRow("two beats on") << true << 2.3 << 2 << 0 << 4.0;
    // Bar lines are the multiples of four, so from beat 5 the next one is 8 and the one before is
    // 4.
    QTest::newRow("a bar on from inside one") << true << 5.0 << 0 << 1 << 8.0;
    QTest::newRow("a bar back from inside one") << true << 5.0 << 0 << -1 << 4.0;
    // A step back from a line goes to the line before it; without that rule, repeated steps back
    // would stay stuck on the same line.
    QTest::newRow("a bar back from a bar line") << true << 4.0 << 0 << -1 << 0.0;
    QTest::newRow("back before the song: its start") << true << 0.2 << -2 << 0 << SONG_START;
    QTest::newRow("no beats: a second on") << false << 5.4 << 1 << 0 << 6.0;
    QTest::newRow("no beats: a second back") << false << 5.4 << -1 << 0 << 5.0;
    QTest::newRow("no beats: a second back from a whole one") << false << 5.0 << -1 << 0 << 4.0;
    // Without a grid a bar is four steps of a second, not a multiple of four: from 5.4 the steps
    // are 6, 7, 8 and 9, and backwards 5, 4, 3 and 2.
    QTest::newRow("no beats: a bar is four seconds") << false << 5.4 << 0 << 1 << 9.0;
    QTest::newRow("no beats: a bar back") << false << 5.4 << 0 << -1 << 2.0;
    QTest::newRow("no beats: on past the end") << false << 11.5 << 0 << 1 << 12.0;
}

// The playhead steps to the grid's beat and bar lines in that direction;
// without a grid, to whole seconds (four to a bar).
void TestMixerSession::steps_to_beat_lines()
{
    QFETCH(bool, beats);
    QFETCH(double, from);
    QFETCH(int, beats_step);
    QFETCH(int, bars_step);
    QFETCH(double, to);
    Mixer m(beats ? songs_->tracks : songs_->other_tracks, QString());
    MixerSession& s = m.session;
    QCOMPARE(bool(s.beat_grid()), beats);
    // 60 BPM from zero puts beat n at n seconds, so the same conversion serves both songs and the
    // table's numbers are read as seconds in the one without beats.
    const BeatGrid grid = s.beat_grid().value_or(BeatGrid{60.0, 0.0});  // without one: seconds
    s.seek(time_at(grid, from, s.length_s()));
    // Each data row has one of the two steps non-zero, which selects the call to make.
    if (beats_step)
        s.step_beats(beats_step);
    else
        s.step_bars(bars_step);
    // Keeps the expected time inside the song, as the playhead has to stay there too.
    const double expected = std::clamp(time_at(grid, to, s.length_s()), 0.0, s.length_s());
    QVERIFY2(std::fabs(s.playhead_s() - expected) <= FRAME_S,
             qPrintable(QStringLiteral("at %1 s, not %2 s").arg(s.playhead_s()).arg(expected)));
}

// ---- Loop ----

void TestMixerSession::loops_fit_the_music_data()
{
    // Everything is given in beats and turned into seconds with the grid that was found, so a
    // small error in the search shifts the input and the expected value alike.
    QTest::addColumn<QList<double>>("before");  // the loop set first, in beats; none when empty
    QTest::addColumn<bool>("snap");
    QTest::addColumn<double>("playhead");  // in beats
    QTest::addColumn<Act>("act");
    QTest::addColumn<double>("start");  // in beats, or the song's start or end
    QTest::addColumn<double>("end");
    const auto bars = [](int n) { return Act([n](MixerSession& s) { s.loop_bars(n); }); };
    // The grid is read when the action runs, because no session exists yet while the table is
    // being filled.
    const auto drag = [](double from, double to) {
        return Act([from, to](MixerSession& s) {
            const BeatGrid g = *s.beat_grid();
            s.select_loop(g.time_of_beat(from), g.time_of_beat(to));
        });
    };
    const Act start_here = [](MixerSession& s) { s.set_loop_start_here(); };
    const Act end_here = [](MixerSession& s) { s.set_loop_end_here(); };
    const QList<double> none;
    // Bars start from the nearest bar line: 3.9 goes up to 4 and, in the next row, 4.3 goes down
    // to 4. Four bars are 16 beats, so the loop ends on 20, inside the song's 23 beats.
    QTest::newRow("4 bars from the bar line just after") << none << true << 3.9 << bars(4) << 4.0 << 20.0;
    QTest::newRow("2 bars from the bar line just before") << none << true << 4.3 << bars(2) << 4.0 << 12.0;
    QTest::newRow("bars replace the loop") << QList<double>{1.0, 3.0} << true << 8.2 << bars(1) << 8.0 << 12.0;
    QTest::newRow("[ on the nearest beat, the end kept") << QList<double>{4.0, 12.0} << true << 6.2 << start_here << 6.0
                                                         << 12.0;
    // The new start at 13 lies behind the old end at 12, which therefore cannot be kept; the loop
    // runs to the song's end instead.
    QTest::newRow("[ after the loop: to the song's end") << QList<double>{4.0, 12.0} << true << 13.1 << start_here
                                                         << 13.0 << SONG_END;
    QTest::newRow("[ unsnapped: at the playhead") << none << false << 6.2 << start_here << 6.2 << SONG_END;
    QTest::newRow("] on the nearest beat, the start kept") << QList<double>{6.0, 12.0} << true << 9.8 << end_here << 6.0
                                                           << 10.0;
    // The mirror case: an end at 3 lies before the old start at 6, so the loop begins at the
    // song's start.
    QTest::newRow("] before the loop: from the song's start") << QList<double>{6.0, 12.0} << true << 3.2 << end_here
                                                              << SONG_START << 3.0;
    QTest::newRow("a drag, snapped to beats") << none << true << 0.0 << drag(2.3, 7.8) << 2.0 << 8.0;
    // Both ends snap to beat 2, which would leave an empty loop, so it is widened to one beat.
    QTest::newRow("a drag within a beat: one beat") << none << true << 0.0 << drag(2.1, 2.3) << 2.0 << 3.0;
    QTest::newRow("a drag unsnapped") << none << false << 0.0 << drag(2.3, 7.8) << 2.3 << 7.8;
}

// Loops from bars, from the playhead and from a drag, on the song's beats
// when snapping; a loop that does not hold the playhead takes it to its
// start.
void TestMixerSession::loops_fit_the_music()
{
    QFETCH(QList<double>, before);
    QFETCH(bool, snap);
    QFETCH(double, playhead);
    QFETCH(Act, act);
    QFETCH(double, start);
    QFETCH(double, end);
    Mixer m(songs_->tracks, QString());
    MixerSession& s = m.session;
    QVERIFY(s.beat_grid());
    const BeatGrid grid = *s.beat_grid();
    // Set before the seek, since it may move the playhead; its times are exact beats already.
    if (!before.isEmpty())
        s.set_loop(grid.time_of_beat(before[0]), grid.time_of_beat(before[1]));
    s.set_snap(snap);
    s.seek(grid.time_of_beat(playhead));
    // Where the playhead really is after rounding to frames, kept so that the check below can be
    // exact.
    const double here = s.playhead_s();
    QSignalSpy changed(&s, &MixerSession::loop_changed);

    act(s);
    // One signal for the whole change, also where a loop was replaced or the playhead had to move.
    QCOMPARE(changed.size(), 1);
    const std::optional<TimeSpan> loop = s.loop();
    QVERIFY(loop);
    const TimeSpan expected{time_at(grid, start, s.length_s()), time_at(grid, end, s.length_s())};
    QVERIFY2(std::fabs(loop->start - expected.start) <= FRAME_S && std::fabs(loop->end - expected.end) <= FRAME_S,
             qPrintable(QStringLiteral("%1 to %2 s, not %3 to %4 s")
                            .arg(loop->start)
                            .arg(loop->end)
                            .arg(expected.start)
                            .arg(expected.end)));
    // The end does not belong to the loop, so a playhead exactly on it counts as outside. For
    // example, bars from 3.9 give a loop that starts on 4 and the playhead moves there, while ] at
    // 9.8 gives 6 to 10 and it stays.
    const bool held = here >= loop->start && here < loop->end;
    QCOMPARE(s.playhead_s(), held ? here : loop->start);
    QCOMPARE(s.settings().loop_start_s, std::optional<double>(loop->start));
    QCOMPARE(s.settings().loop_end_s, std::optional<double>(loop->end));
}

// Without beats, loop ends lie at the playhead itself and nothing counts
// bars or moves a downbeat.
void TestMixerSession::loops_without_a_beat()
{
    Mixer m(songs_->other_tracks, QString());
    MixerSession& s = m.session;
    QVERIFY(!s.beat_grid());
    QVERIFY(!s.playing_bpm());
    // About 0.694 s, not a round time, so any snapping would show in the exact comparison below.
    s.seek(frames_to_seconds(33333));
    s.set_loop_start_here();
    QCOMPARE(seconds_to_frames(s.loop()->start), std::int64_t{33333});
    QCOMPARE(s.loop()->end, s.length_s());
    // The spies start after the loop was set, so they hear only the two calls that follow, and
    // neither may have any effect without a grid.
    QSignalSpy loop(&s, &MixerSession::loop_changed);
    QSignalSpy beats(&s, &MixerSession::beats_changed);
    s.loop_bars(4);
    s.move_downbeat_here();
    QVERIFY(loop.isEmpty());
    QVERIFY(beats.isEmpty());
    QVERIFY(!s.settings().downbeat_s);
    // Snapping was not turned off here, yet the times stay as dragged, give or take the rounding
    // to frames.
    s.select_loop(1.23, 2.34);  // snapping has no beats to snap to
    QVERIFY(std::fabs(s.loop()->start - 1.23) <= FRAME_S && std::fabs(s.loop()->end - 2.34) <= FRAME_S);
}

void TestMixerSession::loop_signals_once()
{
    Mixer m(stems_->tracks, QString());
    MixerSession& s = m.session;
    QSignalSpy changed(&s, &MixerSession::loop_changed);
    s.set_loop(0.5, 1.0);
    QCOMPARE(changed.size(), 1);
    // The same loop once more is no change, and neither is clearing a loop that has gone, further
    // down.
    s.set_loop(0.5, 1.0);
    QCOMPARE(changed.size(), 1);
    s.clear_loop();
    QVERIFY(!s.loop());
    QCOMPARE(changed.size(), 2);
    s.clear_loop();
    QCOMPARE(changed.size(), 2);
    QVERIFY(!s.settings().loop_start_s && !s.settings().loop_end_s);
    // Setting the loop had taken the playhead to 0.5 s. With the loop cleared, stop() returns to
    // the start of the song and not to where the loop began.
    s.stop();
    QCOMPARE(s.playhead_s(), 0.0);
}

// ---- Tempo and key ----

void TestMixerSession::tempo_and_key_steps_data()
{
    QTest::addColumn<StretchRatios>("from");
    QTest::addColumn<Act>("act");
    QTest::addColumn<StretchRatios>("to");
    const auto tempo = [](int n) { return Act([n](MixerSession& s) { s.step_tempo(n); }); };
    const auto semitones = [](int n) { return Act([n](MixerSession& s) { s.step_semitones(n); }); };
    const auto cents = [](int n) { return Act([n](MixerSession& s) { s.step_cents(n); }); };
    QTest::newRow("tempo up a step") << StretchRatios{1.0, 0.0} << tempo(1) << StretchRatios{1.05, 0.0};
    // Tempo steps lie on multiples of 0.05. From 0.725, between two of them, a step goes to the
    // nearest one in its direction, 0.70 or 0.75, and not to 0.675 or 0.775.
    QTest::newRow("tempo down to the step below") << StretchRatios{0.725, 0.0} << tempo(-1) << StretchRatios{0.7, 0.0};
    QTest::newRow("tempo up to the step above") << StretchRatios{0.725, 0.0} << tempo(1) << StretchRatios{0.75, 0.0};
    // Twenty steps would go below zero; the tempo stops at 0.5.
    QTest::newRow("tempo down to the slowest") << StretchRatios{0.75, 0.0} << tempo(-20) << StretchRatios{0.5, 0.0};
    QTest::newRow("tempo up at the fastest") << StretchRatios{1.5, 0.0} << tempo(1) << StretchRatios{1.5, 0.0};
    QTest::newRow("tempo keeps the key") << StretchRatios{0.8, -2.8} << tempo(1) << StretchRatios{0.85, -2.8};
    QTest::newRow("two semitones up") << StretchRatios{1.0, 0.0} << semitones(2) << StretchRatios{1.0, 2.0};
    QTest::newRow("a semitone down keeps the cents") << StretchRatios{1.0, 1.95} << semitones(-1)
                                                     << StretchRatios{1.0, 0.95};
    QTest::newRow("semitones stop at 12") << StretchRatios{1.0, 12.0} << semitones(1) << StretchRatios{1.0, 12.0};
    // A step that would pass the limit is not taken at all: -12.95 is out of range, and stopping
    // at -12 would lose the cents.
    QTest::newRow("semitones stop at -12, cents and all") << StretchRatios{1.0, -11.95} << semitones(-1)
                                                          << StretchRatios{1.0, -11.95};
    // A step of cents is five of them, 0.05 of a semitone; the next row takes two, from 0.5 to
    // 0.6.
    QTest::newRow("cents down") << StretchRatios{1.0, 2.0} << cents(-1) << StretchRatios{1.0, 1.95};
    QTest::newRow("cents up") << StretchRatios{1.0, 0.5} << cents(2) << StretchRatios{1.0, 0.6};
    // The key is rounded to a hundredth of a semitone, so 1.234 becomes 1.23 and can be saved as
    // whole semitones and cents.
    QTest::newRow("the key in whole cents")
        << StretchRatios{} << Act([](MixerSession& s) { s.set_ratios(StretchRatios{0.9, 1.234}); })
        << StretchRatios{0.9, 1.23};
    QTest::newRow("beyond the ranges") << StretchRatios{}
                                       << Act([](MixerSession& s) { s.set_ratios(StretchRatios{3.0, -20.0}); })
                                       << StretchRatios{1.5, -MAX_TRANSPOSE};
}

void TestMixerSession::tempo_and_key_steps()
{
    QFETCH(StretchRatios, from);
    QFETCH(Act, act);
    QFETCH(StretchRatios, to);
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, QString());
    s.set_ratios(from);
    QSignalSpy changed(&s, &MixerSession::ratios_changed);
    act(s);
    QCOMPARE(s.ratios().tempo, to.tempo);
    // Compared by absolute difference, because sums such as 1.95 - 1 carry rounding errors and the
    // relative comparison in QCOMPARE is of no use near zero.
    QVERIFY2(std::fabs(s.ratios().semitones - to.semitones) < 1e-9, qPrintable(QString::number(s.ratios().semitones)));
    QCOMPARE(s.engine().ratios(), s.ratios());
    // At a limit the values stay as they were, and then no signal may come.
    QCOMPARE(changed.size(), from == to ? 0 : 1);
}

// ---- Beats ----

void TestMixerSession::beat_search_data()
{
    QTest::addColumn<QString>("drums_name");  // the drum row's name; empty: no drums
    QTest::addColumn<bool>("drums_readable");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("said");  // in status(); empty: nothing
    QTest::newRow("in the drums row") << "Drums" << true << true << "";
    // "Kit" is not taken for a drums row, so the beat has to be found in the sum of the rows.
    QTest::newRow("in the mix without a drums row") << "Kit" << true << true << "";
    QTest::newRow("a tone has no steady beat") << "" << true << false << "";
    // The row says why; the beat is sought in the rows that read (here a
    // bass tone, which has none).
    QTest::newRow("a drums row that cannot be read") << "Drums" << false << false << "Cannot read sound file";
}

void TestMixerSession::beat_search()
{
    QFETCH(QString, drums_name);
    QFETCH(bool, drums_readable);
    QFETCH(bool, found);
    QFETCH(QString, said);
    QList<MixerTrack> tracks = songs_->tracks;
    if (drums_name.isEmpty())
        tracks.removeFirst();
    else
        tracks[0].name = drums_name;
    if (!drums_readable)
        tracks[0].original_path = songs_->dir.filePath(QStringLiteral("missing drums.wav"));
    // Built by hand and not through Mixer, which would wait for the search to end: the state
    // during the search is checked here as well.
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    QSignalSpy beats(&s, &MixerSession::beats_changed);
    s.open(tracks, QString());
    QVERIFY(s.searching_beats());
    QVERIFY(!s.beat_grid());
    QVERIFY(search_ended(s));
    // The signal also comes when no beat was found, so that listeners learn that the search is
    // over.
    QVERIFY(!beats.isEmpty());
    QCOMPARE(bool(s.beat_grid()), found);
    if (found) {
        const BeatGrid grid = *s.beat_grid();
        QVERIFY2(std::fabs(grid.bpm - 120.0) < 1.2, qPrintable(QString::number(grid.bpm)));
        // remainder() takes off whole bars, so the first beat of any bar will do: a downbeat at
        // 2.5 s gives 0. One that is a beat off gives 0.5 s and fails, as the limit is 25 ms.
        QVERIFY2(std::fabs(std::remainder(grid.downbeat_s - 0.5, grid.bar_seconds())) < 0.025,
                 qPrintable(QString::number(grid.downbeat_s)));
        QCOMPARE(*s.playing_bpm(), grid.bpm);
        s.set_ratios(StretchRatios{0.8, 0.0});
        // The tempo heard follows the playback speed: 120 BPM at 0.8 is 96 BPM.
        QCOMPARE(*s.playing_bpm(), grid.bpm * 0.8);
    }
    if (said.isEmpty()) {
        QCOMPARE(s.status(), QString());
    } else {
        QVERIFY2(s.status().contains(said), qPrintable(s.status()));
        QVERIFY2(s.status().contains(QStringLiteral("missing drums.wav")), qPrintable(s.status()));
    }
}

// "Downbeat here" makes the beat nearest the playhead the first of a bar,
// and the song remembers it over the beats found.
void TestMixerSession::downbeat_moved_and_remembered()
{
    // Kept outside the block, to be compared with what the second model reads from the file.
    double moved = 0.0;
    {
        Mixer m(songs_->tracks, songs_->folder);
        MixerSession& s = m.session;
        QVERIFY(s.beat_grid());
        const BeatGrid grid = *s.beat_grid();
        QVERIFY(!s.settings().downbeat_s);
        QSignalSpy beats(&s, &MixerSession::beats_changed);
        // Beat 2.1 is nearest to beat 2, about 1.5 s into the song, which was the third beat of
        // its bar until now.
        s.seek(grid.time_of_beat(2.1));
        s.move_downbeat_here();
        moved = grid.time_of_beat(2.0);
        QCOMPARE(s.beat_grid()->downbeat_s, moved);
        QCOMPARE(s.beat_grid()->bpm, grid.bpm);
        QCOMPARE(s.engine().beat_grid(), s.beat_grid());
        QCOMPARE(s.settings().downbeat_s, std::optional<double>(moved));
        QCOMPARE(beats.size(), 1);
        // 1.9 on the old grid rounds to the same beat, now the downbeat already, so no further
        // signal is sent.
        s.seek(grid.time_of_beat(1.9));  // the same beat again
        s.move_downbeat_here();
        QCOMPARE(beats.size(), 1);
        // Bars now count from there.
        s.seek(moved + 0.1);
        // A fifth of a beat after the new downbeat the loop starts on it; on the old grid the
        // nearest bar line would have been beat 4.
        s.loop_bars(1);
        QVERIFY(std::fabs(s.loop()->start - moved) <= FRAME_S);
    }
    // The search runs again for this model and finds the bars of the drums, so the moved downbeat
    // can only come from the saved settings.
    Mixer m(songs_->tracks, songs_->folder);
    QVERIFY(m.session.beat_grid());
    QCOMPARE(m.session.beat_grid()->downbeat_s, moved);
}

// The click and the count-in are set, bounded and remembered; so is snap.
void TestMixerSession::click_count_in_and_snap()
{
    {
        Mixer m(songs_->tracks, songs_->folder);
        MixerSession& s = m.session;
        QCOMPARE(s.click(), ClickSettings{});
        QVERIFY(s.snap());
        QSignalSpy click(&s, &MixerSession::click_changed);
        QSignalSpy snap(&s, &MixerSession::snap_changed);
        // Both levels are out of range, one on each side, and are bounded. Setting the bounded
        // values afterwards is therefore no change, and the spy stays at one signal.
        s.set_click(ClickSettings{true, 20.0, true, -90.0});
        QCOMPARE(s.click(), (ClickSettings{true, CLICK_MAX_DB, true, CLICK_MIN_DB}));
        QCOMPARE(s.engine().click(), s.click());
        s.set_click(ClickSettings{true, CLICK_MAX_DB, true, CLICK_MIN_DB});
        QCOMPARE(click.size(), 1);
        s.set_snap(false);
        s.set_snap(false);
        QCOMPARE(snap.size(), 1);
    }
    Mixer m(songs_->tracks, songs_->folder);
    QCOMPARE(m.session.click(), (ClickSettings{true, CLICK_MAX_DB, true, CLICK_MIN_DB}));
    QCOMPARE(m.session.engine().click(), m.session.click());
    QVERIFY(!m.session.snap());
}

// ---- Settings ----

void TestMixerSession::settings_remembered_per_song()
{
    const QString file = mix_settings_path(songs_->folder);
    double loop_start = 0.0;
    {
        Mixer m(songs_->tracks, songs_->folder);
        MixerSession& s = m.session;
        // Even an explicit save writes nothing while the settings are as they were on opening, so
        // just looking at a song leaves no file in its folder.
        s.save_settings();
        QVERIFY(!QFile::exists(file));  // opening changes nothing to write
        s.set_ratios(StretchRatios{0.85, -2.8});
        s.set_mute(0, true);
        s.set_level(1, -7.5);
        // 4.3 s is beat 7.6, so the loop starts on the bar line at beat 8, about 4.5 s, and its
        // two bars last 4 s.
        s.seek(4.3);
        s.loop_bars(2);
        loop_start = s.loop()->start;
        // Waited for inside the block, while the model is alive, so that the file must come from
        // the delayed save and not from the one made when the model goes.
        QTRY_VERIFY(QFile::exists(file));  // a moment after the changes
    }
    const std::optional<SongMixSettings> saved = read_mix_settings(file);
    QVERIFY(saved);
    QCOMPARE(saved->tempo_percent, 85.0);
    // The key is stored as the nearest whole semitone and the cents left over: -2.8 is -3
    // semitones and +20 cents.
    QCOMPARE(saved->semitones, -3);
    QCOMPARE(saved->cents, 20);
    QVERIFY(saved->row(QStringLiteral("Drums"))->mute);
    QCOMPARE(saved->row(QStringLiteral("Bass"))->level_db, -7.5);
    QCOMPARE(saved->loop_start_s, std::optional<double>(loop_start));

    Mixer m(songs_->tracks, songs_->folder);
    MixerSession& s = m.session;
    QCOMPARE(s.ratios().tempo, 0.85);
    QVERIFY(std::fabs(s.ratios().semitones + 2.8) < 1e-9);
    QCOMPARE(s.controls(0), (StemControls{true, false, 0.0, false}));
    QCOMPARE(s.controls(1), (StemControls{false, false, -7.5, false}));
    QVERIFY(s.loop());
    QVERIFY(std::fabs(s.loop()->start - loop_start) <= FRAME_S);
    QVERIFY(std::fabs(s.loop()->end - s.loop()->start - 2 * s.beat_grid()->bar_seconds()) <= FRAME_S);
    QCOMPARE(s.status(), QString());
    // Reading the file back and applying it must lose nothing, or each opening would shift the
    // settings a little.
    QCOMPARE(s.settings(), *saved);
}

// A file that is no settings file gives the defaults and says so; the next
// save replaces it, and the words go.
void TestMixerSession::damaged_settings_give_defaults()
{
    const QString file = mix_settings_path(songs_->folder);
    QVERIFY(write_bytes(file, "{ not json"));
    Mixer m(songs_->tracks, songs_->folder);
    MixerSession& s = m.session;
    QCOMPARE(s.ratios(), StretchRatios{});
    QCOMPARE(s.controls(0), StemControls{});
    QVERIFY2(s.status().contains(QStringLiteral("were not used")), qPrintable(s.status()));
    QVERIFY(s.status().contains(QDir::toNativeSeparators(file)));
    QSignalSpy status(&s, &MixerSession::status_changed);
    // Gives the model something to save; without a change the damaged file would be left as it is.
    s.set_ratios(StretchRatios{0.9, 0.0});
    s.save_settings();
    QCOMPARE(s.status(), QString());
    // The complaint was made on opening, before the spy, so the one signal counted is the message
    // going away.
    QCOMPARE(status.size(), 1);
    QCOMPARE(read_mix_settings(file)->tempo_percent, 90.0);
}

void TestMixerSession::settings_never_written_through_a_link_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("a link to another file") << false;
    QTest::newRow("a link to nothing yet") << true;
}

// The song's settings file is a link: it is never written through, and the
// model says why.
void TestMixerSession::settings_never_written_through_a_link()
{
    QFETCH(bool, dangling);
    const QString elsewhere = songs_->dir.filePath(QStringLiteral("elsewhere/notes.txt"));
    // The target's folder is there even for the dangling link, so a write through it could succeed
    // and would be noticed below.
    QVERIFY(QDir().mkpath(QFileInfo(elsewhere).path()));
    if (!dangling)
        QVERIFY(write_bytes(elsewhere, "my notes"));
    const QString file = mix_settings_path(songs_->folder);
    QVERIFY(QFile::link(elsewhere, file));

    Mixer m(songs_->tracks, songs_->folder);
    MixerSession& s = m.session;
    s.set_ratios(StretchRatios{0.8, 0.0});
    s.save_settings();
    QVERIFY2(s.status().contains(QStringLiteral("symbolic link")), qPrintable(s.status()));
    QVERIFY(s.status().contains(QDir::toNativeSeparators(file)));
    // The link itself must survive as well: the save may neither follow it nor put a file in its
    // place.
    QVERIFY(QFileInfo(file).isSymLink());
    if (dangling) {
        QVERIFY(!QFileInfo::exists(elsewhere));
    } else {
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("my notes"));
    }
}

void TestMixerSession::rows_replaced_for_the_same_song_and_another()
{
    Mixer m(songs_->tracks, songs_->folder);
    MixerSession& s = m.session;
    s.set_ratios(StretchRatios{0.7, 0.0});
    s.set_solo(1, true);
    s.set_loop(1.0, 3.0);
    // About 2.08 s, inside the loop from 1 to 3 s, so play() starts here and does not jump to the
    // loop's start.
    s.seek(frames_to_seconds(100000));
    const std::optional<BeatGrid> grid = s.beat_grid();
    QVERIFY(grid);
    s.play();
    QSignalSpy opened(&s, &MixerSession::song_opened);

    // The same song with a guitar row more: the transport and the bass stay,
    // it plays on, and the drums did not change: no new search.
    QList<MixerTrack> more = songs_->tracks;
    // The guitar goes last, so the rows before it keep their numbers and row 1 is still the bass.
    more.append(songs_->guitar());
    s.open(more, songs_->folder);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(s.row_count(), 3);
    QCOMPARE(s.tracks()[2].name, QStringLiteral("Guitar"));
    QCOMPARE(s.ratios().tempo, 0.7);
    QCOMPARE(s.loop(), (std::optional<TimeSpan>{TimeSpan{1.0, 3.0}}));
    QCOMPARE(seconds_to_frames(s.playhead_s()), std::int64_t{100000});
    QVERIFY(s.controls(1).solo);
    QCOMPARE(s.controls(2), StemControls{});
    QCOMPARE(s.beat_grid(), grid);
    // Checked with no wait in between: a new search would still be running at this point.
    QVERIFY(!s.searching_beats());
    QVERIFY(s.is_playing());
    // output() looks up the newest output, the one made for the longer list of rows; playback has
    // to have been handed over to it.
    QVERIFY(m.output().is_playing());  // the new rows' output
    m.output().pull(0.1);
    QVERIFY(s.playhead_s() > frames_to_seconds(100000));

    // Another song: stopped, its own settings, its own beats.
    SongMixSettings other;
    other.tempo_percent = 90.0;
    // Written before the song is opened, with a tempo unlike the first song's 0.7, so that 0.9
    // afterwards can only have come from this file.
    write_mix_settings(mix_settings_path(songs_->other_folder), other);
    s.open(songs_->other_tracks, songs_->other_folder);
    QCOMPARE(opened.size(), 2);
    QVERIFY(!s.is_playing());
    QCOMPARE(s.song_folder(), songs_->other_folder);
    QCOMPARE(s.row_count(), 1);
    QCOMPARE(s.ratios(), (StretchRatios{0.9, 0.0}));
    QVERIFY(!s.loop());
    QCOMPARE(s.playhead_s(), 0.0);
    QVERIFY(search_ended(s));
    QVERIFY(!s.beat_grid());
    // The first song's settings were written when it went.
    const std::optional<SongMixSettings> first = read_mix_settings(mix_settings_path(songs_->folder));
    QVERIFY(first);
    QCOMPARE(first->tempo_percent, 70.0);
    QVERIFY(first->row(QStringLiteral("Bass"))->solo);
}

// A row that goes from the song and comes back has what it had, even when
// it went before its settings were written.
void TestMixerSession::rows_that_went_keep_their_settings()
{
    QList<MixerTrack> with_guitar = songs_->tracks;
    with_guitar.append(songs_->guitar());
    Mixer m(with_guitar, songs_->folder);
    MixerSession& s = m.session;
    s.set_solo(2, true);
    s.set_level(2, -5.0);
    s.open(songs_->tracks, songs_->folder);  // at once, within the save delay
    QCOMPARE(s.row_count(), 2);
    // Row 1 is the bass, which must not take over anything from the guitar that left.
    QCOMPARE(s.controls(1), StemControls{});
    s.save_settings();
    // The row is no longer in the song, yet it is still written, which is what lets it return with
    // its solo and its level.
    QVERIFY(read_mix_settings(mix_settings_path(songs_->folder))->row(QStringLiteral("Guitar")));
    s.open(with_guitar, songs_->folder);
    QCOMPARE(s.controls(2), (StemControls{false, true, -5.0, false}));
}

// ---- Export ----

void TestMixerSession::export_writes_the_mix_as_heard_data()
{
    QTest::addColumn<FrameRange>("loop");  // none when empty
    QTest::addColumn<ExportScope>("scope");
    QTest::addColumn<bool>("vocals_b");
    QTest::addColumn<FrameRange>("written");
    const FrameRange none{};
    const FrameRange loop{24000, 48000};
    const FrameRange song{0, 96001};
    QTest::newRow("the whole song") << none << ExportScope::whole_song << true << song;
    QTest::newRow("the whole song with a loop set") << loop << ExportScope::whole_song << true << song;
    QTest::newRow("the loop only") << loop << ExportScope::loop_only << true << loop;
    // Asking for the loop when none is set is no error: the whole song is written.
    QTest::newRow("the loop only without a loop: all") << none << ExportScope::loop_only << true << song;
    QTest::newRow("the original where A is chosen") << loop << ExportScope::loop_only << false << loop;
}

// The vocals alone, as heard (the repaired version unless A is chosen),
// over the whole song or the loop, in a 24-bit file of their frames.
void TestMixerSession::export_writes_the_mix_as_heard()
{
    QFETCH(FrameRange, loop);
    QFETCH(ExportScope, scope);
    QFETCH(bool, vocals_b);
    QFETCH(FrameRange, written);
    QTemporaryDir out;
    // A dash and Japanese letters in the name show that the path is not squeezed through a
    // narrower character set on its way to the file writer.
    const QString path = out.filePath(QStringLiteral("Practice mix — ボーカル.wav"));
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, QString());
    // With the vocals alone, what is expected is simply one stem at the mix rate, and no mixing
    // has to be repeated in the test.
    s.set_solo(0, true);
    s.set_repaired(0, vocals_b);
    if (loop.frames() > 0)
        s.set_loop(frames_to_seconds(loop.start), frames_to_seconds(loop.end));
    QSignalSpy progress(&s, &MixerSession::export_progress);
    QSignalSpy finished(&s, &MixerSession::export_finished);

    QVERIFY(s.start_export(path, scope));
    QVERIFY(s.exporting());
    // The first report, at 0 percent, is sent from within start_export(), before any event loop
    // has run.
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress[0], (QList<QVariant>{path, 0}));
    QVERIFY(finished.wait(EXPORT_MS));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toString(), path);
    // The second argument is the error, and empty means that the export succeeded.
    QCOMPARE(finished[0][1].toString(), QString());
    QVERIFY(!s.exporting());

    SoundFileReader reader(path);
    QCOMPARE(reader.sample_rate(), MIX_RATE);
    QCOMPARE(reader.channels(), 2);
    QCOMPARE(static_cast<std::int64_t>(reader.frames()), written.frames());
    // Two samples for each frame, left and right interleaved, while the reader counts in frames.
    std::vector<double> stored(reader.frames() * 2);
    QCOMPARE(reader.read(stored.data(), reader.frames()), reader.frames());
    const MixerTrack& vocals = stems_->tracks[0];
    // Taken from the version that was chosen and cut to the frames the export should hold. For the
    // loop these are 24000 frames from frame 24000 on, so a file that starts in the wrong place
    // fails too.
    const std::vector<float> expected =
        frames_of(whole_at_mix_rate(vocals.path(vocals_b)), written.start, written.frames());
    const QString diff = compare_samples(std::vector<float>(stored.begin(), stored.end()), expected, PCM24_TOL);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMixerSession::export_failure_says_why()
{
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("no such folder/mix.wav"));
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, QString());
    QSignalSpy finished(&s, &MixerSession::export_finished);
    // Accepted although the folder does not exist: start_export() refuses nothing on that ground,
    // and the failure arrives with the finished signal.
    QVERIFY(s.start_export(path, ExportScope::whole_song));
    QVERIFY(finished.wait(EXPORT_MS));
    QCOMPARE(finished[0][0].toString(), path);
    QVERIFY(!finished[0][1].toString().isEmpty());
    QVERIFY(!s.exporting());
    // Neither the missing folder nor a partly written file may be left behind.
    QVERIFY(QDir(out.path()).isEmpty());
}

void TestMixerSession::one_export_at_a_time()
{
    QTemporaryDir out;
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, QString());
    QSignalSpy finished(&s, &MixerSession::export_finished);
    const QString first = out.filePath(QStringLiteral("first.wav"));
    const QString second = out.filePath(QStringLiteral("second.wav"));
    QVERIFY(s.start_export(first, ExportScope::whole_song));
    // Refused while the first one runs. It sends no finished signal of its own, so the count below
    // stays at one.
    QVERIFY(!s.start_export(second, ExportScope::whole_song));
    QVERIFY(finished.wait(EXPORT_MS));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toString(), first);
    QVERIFY(!QFile::exists(second));
    QVERIFY(s.start_export(second, ExportScope::whole_song));  // once the first has ended
    QVERIFY(finished.wait(EXPORT_MS));
    // Index 1, because the spy still holds the signal of the first export.
    QCOMPARE(finished[1][0].toString(), second);
    QVERIFY(QFile::exists(second));
}

void TestMixerSession::export_name_says_what_it_holds_data()
{
    QTest::addColumn<bool>("song_folder");  // false: the song has none
    QTest::newRow("named after the song's folder") << true;
    QTest::newRow("else after the stems' folder") << false;
}

void TestMixerSession::export_name_says_what_it_holds()
{
    QFETCH(bool, song_folder);
    PulledOutputs outputs;
    MixerSession s(outputs.factory());
    s.open(stems_->tracks, song_folder ? songs_->folder : QString());
    // A muted row is named in the file name as left out, and a changed tempo is given in percent;
    // the key is unchanged, so the name says nothing of it.
    s.set_mute(1, true);
    s.set_ratios(StretchRatios{0.85, 0.0});
    // Without a song folder the name comes from the folder the stems lie in, here the random name
    // of the temporary one.
    const QString song = song_folder ? QStringLiteral("One") : QFileInfo(stems_->dir.path()).fileName();
    QCOMPARE(s.suggested_export_name(QStringLiteral("flac")), song + QStringLiteral(" - no drums - 85%.flac"));
}

// Runs the tests with a core application: timers and queued signals get the event loop they need,
// but no display is required.
QTEST_GUILESS_MAIN(TestMixerSession)
#include "test_mixer_session.moc"
