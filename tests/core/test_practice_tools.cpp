// What the Mixer's model offers a player beyond the mix, without a window:
// playing along as a part (its rows muted, the count-in on, and back to the
// mix before), the speed trainer on a loop (its steps shown and kept), the
// song's key found in the background and the key it sounds in when
// transposed, and silent stems left out of what the analyses read.

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "mixer/mix_engine.h"
#include "mixer/mix_settings.h"
#include "mixer/song_remainder.h"
#include "practice/mixer_session.h"
#include "session/song_record.h"
#include "support/harmony_songs.h"
#include "support/mix_stems.h"
#include "support/pulled_output.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int SEARCH_MS = 60000;

bool searches_ended(const MixerSession& s)
{
    return QTest::qWaitFor([&s] { return !s.searching_beats() && !s.searching_key(); }, SEARCH_MS);
}

// A song in A minor, 90 BPM, with its drums, a kick detail beside them, and
// its record in its folder.
struct Song {
    QTemporaryDir dir;
    QString folder;
    QList<MixerTrack> tracks;

    Song() : folder(dir.filePath(QStringLiteral("Song/htdemucs/Song")))
    {
        QDir().mkpath(folder);
        HarmonySong song;
        song.progression = Progression::minor;
        song.tonic = 9;
        song.bpm = 90.0;
        tracks = write_harmony_song(folder, song);
        tracks.append({QStringLiteral("Kick"),
                       write_stem(folder, StemFile{QStringLiteral("drums_kick.wav"), 48000, 1, 2.0}), QString()});
    }

    int row(const QString& name) const
    {
        for (int i = 0; i < tracks.size(); ++i) {
            if (tracks[i].name == name)
                return i;
        }
        return -1;
    }
};

}  // namespace

class TestPracticeTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void play_along_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("muted");
        QTest::newRow("as the bass player") << "bass" << QStringList{"Bass"};
        QTest::newRow("as the drummer, the kick too") << "drums" << QStringList{"Drums", "Kick"};
        QTest::newRow("as the singer") << "vocals" << QStringList{"Vocals"};
    }

    void play_along()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, muted);
        Song song;
        PulledOutputs outputs;
        MixerSession s(outputs.factory());
        s.open(song.tracks, song.folder);
        QVERIFY(s.play_along_roles().contains(role));
        QVERIFY(!s.play_along_roles().contains(QStringLiteral("guitar")));  // the song has none
        s.set_level(song.row(QStringLiteral("Vocals")), -6.0);
        const std::vector<StemControls> before = s.all_controls();
        const ClickSettings click_before = s.click();

        QSignalSpy along(&s, &MixerSession::play_along_changed);
        s.play_along(role, false);
        QCOMPARE(along.size(), 1);
        QCOMPARE(s.playing_along(), role);
        for (int i = 0; i < s.row_count(); ++i)
            QCOMPARE(s.controls(i).mute, muted.contains(s.tracks()[i].name));
        QVERIFY(s.click().count_in);
        QVERIFY(!s.click().click);
        // The song keeps the mix it returns to.
        QCOMPARE(s.settings().rows.first().controls, before.front());
        QCOMPARE(s.settings().click, click_before);

        s.play_along(role, false);  // again: back to the mix before
        QCOMPARE(along.size(), 2);
        QVERIFY(s.playing_along().isEmpty());
        QCOMPARE(s.all_controls(), before);
        QCOMPARE(s.click(), click_before);
    }

    // The trainer from the model: its start at once, its steps told as the
    // loop goes round, the tempo reached kept when it goes off or when the
    // user sets one, its plan remembered with the song.
    void trainer_steps_and_keeps_its_tempo()
    {
        Song song;
        PulledOutputs outputs;
        auto s = std::make_unique<MixerSession>(outputs.factory());
        s->open(song.tracks, song.folder);
        QVERIFY(searches_ended(*s));
        s->set_loop(0.5, 0.75);
        s->set_trainer_plan(SpeedTrainer{0.7, 0.1, 0.9, 1});
        QSignalSpy tempos(s.get(), &MixerSession::ratios_changed);
        s->set_training(true);
        QCOMPARE(s->ratios().tempo, 0.7);
        QCOMPARE(tempos.size(), 1);
        s->play();
        QVERIFY(s->is_playing());
        QVERIFY(QTest::qWaitFor(
            [&] {
                outputs.last()->pull(0.05);
                return s->ratios().tempo == 0.9 && tempos.size() >= 3;
            },
            SEARCH_MS));
        QVERIFY(s->trainer_passes() >= 2);
        s->set_training(false);
        QCOMPARE(s->ratios().tempo, 0.9);
        s->set_training(true);  // from its start again
        QCOMPARE(s->ratios().tempo, 0.7);
        s->set_ratios({0.85, 0.0});  // the user's own tempo ends it
        QVERIFY(!s->training());
        QCOMPARE(s->ratios().tempo, 0.85);
        s.reset();  // writes the song's settings
        MixerSession again(outputs.factory());
        again.open(song.tracks, song.folder);
        QCOMPARE(again.trainer_plan(), (SpeedTrainer{0.7, 0.1, 0.9, 1}));
        QVERIFY(!again.training());
        QCOMPARE(again.ratios().tempo, 0.85);
    }

    void the_key_and_the_key_it_sounds_in()
    {
        Song song;
        MixerSession s;
        QSignalSpy keys(&s, &MixerSession::key_changed);
        s.open(song.tracks, song.folder);
        QVERIFY(searches_ended(s));
        QVERIFY(keys.size() >= 2);  // began, ended
        QVERIFY(s.song_key());
        QCOMPARE(key_name(*s.song_key()), QStringLiteral("A minor"));
        QVERIFY(s.song_key()->is_clear());
        s.set_ratios({1.0, -2.0});
        QCOMPARE(key_name(*s.sounding_key()), QStringLiteral("G minor"));
        s.set_ratios({1.0, 0.3});  // cents alone: the same key
        QCOMPARE(key_name(*s.sounding_key()), QStringLiteral("A minor"));
    }

    // With the song kept beside the stems the rows end with the Remainder's,
    // which is a row like the others: muted, its setting is remembered with
    // the song by its name, and the export starts from the song.
    void the_remainder_is_a_row()
    {
        Song song;
        const QString kept = write_stem(song.folder, StemFile{KEPT_SONG_FILE, 44100, 2, 2.0, SoundFileFormat::flac_pcm_24});
        write_remainder_level(song.folder, -31.24);
        const MixerSong with_song{song.tracks, kept, {}};
        auto s = std::make_unique<MixerSession>();
        s->open(with_song, song.folder);
        QCOMPARE(s->row_count(), song.tracks.size() + 1);
        const int remainder = s->row_count() - 1;
        QVERIFY(s->is_remainder(remainder));
        QCOMPARE(s->row_name(remainder), QStringLiteral("Remainder"));
        QCOMPARE(remainder_text(s->remainder_db()), remainder_text(-31.2));
        s->set_mute(remainder, true);
        QVERIFY(!s->heard(remainder));
        s.reset();
        const std::optional<SongMixSettings> saved = read_mix_settings(mix_settings_path(song.folder));
        QVERIFY(saved && saved->row(QStringLiteral("Remainder")));
        QVERIFY(saved->row(QStringLiteral("Remainder"))->mute);
        // Without the song there is no such row.
        MixerSession plain;
        plain.open(song.tracks, song.folder);
        QCOMPARE(plain.row_count(), song.tracks.size());
    }

    // The chords come once the beats are there, in the grid's beats, and a
    // dragged loop snaps to a chord change near its ends.
    void chords_and_loops_that_snap_to_them()
    {
        Song song;
        MixerSession s;
        s.open(song.tracks, song.folder);
        QVERIFY(QTest::qWaitFor([&] { return !s.searching_beats() && !s.searching_chords(); }, SEARCH_MS));
        QVERIFY(s.beat_grid());
        QVERIFY(s.chords().size() >= 4);
        QCOMPARE(chord_name(*chord_at(s.chords(), s.beat_grid()->time_of_beat(1.5))), QStringLiteral("Am"));
        // A change is the start of a span after the first.
        const double change = s.chords()[1].start_s;
        const double beat = s.beat_grid()->beat_seconds();
        s.select_loop(change + 0.3 * beat, change + 8.4 * beat);
        QVERIFY(s.loop());
        QVERIFY2(std::abs(s.loop()->start - change) < 0.01, qPrintable(QString::number(s.loop()->start - change)));
    }

    // A silent stem (as the song's record says) is marked, and the beat
    // search and the key leave it out.
    void silent_rows_are_left_out()
    {
        Song song;
        SongRecord record;
        record.silent = {QStringLiteral("vocals")};
        QCOMPARE(write_song_record(song.folder, record), QString());
        MixerSession s;
        s.open(song.tracks, song.folder);
        QVERIFY(searches_ended(s));
        QVERIFY(s.silent(song.row(QStringLiteral("Vocals"))));
        QVERIFY(!s.silent(song.row(QStringLiteral("Bass"))));
        QVERIFY(s.song_key());
        QCOMPARE(key_name(*s.song_key()), QStringLiteral("A minor"));
    }
};

QTEST_GUILESS_MAIN(TestPracticeTools)
#include "test_practice_tools.moc"
