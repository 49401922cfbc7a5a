// A whole session as a musician works through it: a local song is loaded,
// separated by the stand-in separator, repaired, its drum details are
// extracted, and the pads find everything. Checks where every file lies and
// at which rate and bit depth, and that no working file is left behind.

#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QtTest>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "support/duck_fixtures.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/ui/dialog_fixture.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int JOB_LIMIT_MS = 90000;

}  // namespace

class TestStemSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void song_to_drum_details();
};

void TestStemSession::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    if (!sound_files_supported())
        QSKIP("built without libsndfile: the repair is not available");
}

void TestStemSession::song_to_drum_details()
{
    ScopedCapabilities caps;
    ScopedEnv env;
    WindowUnderTest w;
    URLDemucsDialog& dlg = w.dlg;
    const WindowDriver& ui = w.ui;
    const QString tmp = QDir(w.home.path()).filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    env.set("TMPDIR", tmp);
    use_standin_command(env);

    // A 30-second song, taken whole; with the default range a separation
    // keeps its first ten seconds.
    const QString song = QDir(w.home.path()).filePath(QStringLiteral("Mi Canción (demo).mp3"));
    QVERIFY(make_tone_mp3(song, 30.0));
    QVERIFY(load_and_wait(dlg, song));
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(ui.bar_text(QStringLiteral("Intake progress")),
             QStringLiteral("Local ready: Mi Canción (demo).mp3 \u2014 keeping 0:00\u20130:10 of 0:30"));

    QVERIFY(ui.click(QStringLiteral("Extract Stems")));
    QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
    QCOMPARE(messages(w.log), QStringList());
    // Named after the song.
    const QDir stems(QDir(w.home.recordings()).filePath(QStringLiteral("Mi_Canci\u00f3n__demo_/htdemucs/Mi_Canci\u00f3n__demo_")));
    QCOMPARE(dlg.session().stems_dir(), stems.path());

    QVERIFY(ui.click(QStringLiteral("Fix Kick Ducking")));
    QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(ui.bar_text(QStringLiteral("Stems progress")), QStringLiteral("Repair complete. Preview list updated."));

    for (const char* button : {"Extract Kick", "Extract Snare", "Extract Hi-Hats", "Extract Percussion"})
        QVERIFY2(ui.click(QString::fromUtf8(button)), button);
    // The kick runs alone; the three asked for meanwhile run as one pass.
    QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(ui.bar_text(QStringLiteral("Stems progress")),
             QStringLiteral("Created drums_snare.wav, drums_hihat.wav, drums_percussion.wav"));
    // Each stem once, by its role, with its repaired file.
    QCOMPARE(ui.rows(), (QStringList{"Vocals — vocals_repaired.wav", "Drums — drums.wav", "Bass — bass_repaired.wav",
                                     "Melody — melody_repaired.wav", "Kick — drums_kick.wav",
                                     "Snare — drums_snare.wav", "Hi-Hats — drums_hihat.wav",
                                     "Percussion — drums_percussion.wav"}));

    // Every pad is usable and plays the file a musician expects.
    const std::pair<const char*, QString> pads[] = {
        {"Drums", stems.filePath(QStringLiteral("drums.wav"))},
        {"Bass", stems.filePath(QStringLiteral("repaired/bass_repaired.wav"))},
        {"Vocals", stems.filePath(QStringLiteral("repaired/vocals_repaired.wav"))},
        {"Melody", stems.filePath(QStringLiteral("repaired/melody_repaired.wav"))},
        {"Kick", stems.filePath(QStringLiteral("drums_kick.wav"))},
        {"Snare", stems.filePath(QStringLiteral("drums_snare.wav"))},
        {"Hi-Hats", stems.filePath(QStringLiteral("drums_hihat.wav"))},
        {"Percussion", stems.filePath(QStringLiteral("drums_percussion.wav"))}};
    for (const auto& [pad, file] : pads) {
        QVERIFY2(ui.click(QStringLiteral("Play ") + QLatin1String(pad)), pad);
        QCOMPARE(dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(file));
    }
    dlg.preview_panel().stop_playback();
    QCOMPARE(messages(w.log), QStringList());

    // Where the files lie, at which rate and depth.
    for (const char* name : {"vocals_repaired.wav", "bass_repaired.wav", "melody_repaired.wav"}) {
        const QString path = stems.filePath(QStringLiteral("repaired/") + QLatin1String(name));
        const auto info = probe_media(path);
        QVERIFY2(info, name);
        QCOMPARE(info->sample_rate, 48000);
        QCOMPARE(info->channels, 2);
        QCOMPARE(wav_bits_per_sample(path), 24);
        QVERIFY(std::abs(info->duration_s - 10.0) < 0.05);
    }
    for (const char* name : {"drums_kick.wav", "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"}) {
        const QString path = stems.filePath(QLatin1String(name));
        const auto info = probe_media(path);
        QVERIFY2(info, name);
        QCOMPARE(info->sample_rate, 48000);
        QCOMPARE(info->channels, 2);
        QCOMPARE(wav_bits_per_sample(path), 16);
    }
    QCOMPARE(folder_entries(stems.path()),
             (QStringList{"bass.wav", "drums.wav", "drums_hihat.wav", "drums_kick.wav", "drums_percussion.wav",
                          "drums_snare.wav", "mix.flac", "other.wav", "repaired", "stemdesk-remainder.json",
                          "stemdesk-song.json", "vocals.wav"}));
    // Nothing half-made beside the song's folder, and the cut the separator
    // read went with its run.
    QCOMPARE(folder_entries(QFileInfo(stems.path()).path()), QStringList{QStringLiteral("Mi_Canci\u00f3n__demo_")});
    QCOMPARE(QDir(tmp).entryList({QStringLiteral("stemdesk-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestStemSession)
#include "test_stem_session.moc"
