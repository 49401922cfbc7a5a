// A whole session as a musician works through it: a local song is loaded,
// separated by the stand-in separator, repaired, its drum details are
// extracted, and the pads find everything. Checks where every file lies and
// at which rate and bit depth.

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "core/tools.h"
#include "support/ui/dialog_fixture.h"
#include "support/duck_fixtures.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/ui/list_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"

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
    const QString tmp = QDir(w.home.path()).filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    env.set("TMPDIR", tmp);
    use_standin_command(env);

    // A 30-second song; with the default range the first ten seconds are used.
    const QString song = QDir(w.home.path()).filePath(QStringLiteral("Mi Canción (demo).mp3"));
    QVERIFY(make_tone_mp3(song, 30.0));
    QVERIFY(load_and_wait(dlg, song));
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(dlg.session().source_path(), QDir(tmp).filePath(QStringLiteral("local_slice.wav")));

    stems_ui(dlg).sep_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().separating(), JOB_LIMIT_MS);
    QCOMPARE(messages(w.log), QStringList());
    // Named after the song, not after the trimmed working copy.
    const QDir stems(QDir(w.home.recordings()).filePath(QStringLiteral("Mi_Canci\u00f3n__demo_/htdemucs/Mi_Canci\u00f3n__demo_")));
    QCOMPARE(dlg.session().stems_dir(), stems.path());

    QVERIFY(stems_ui(dlg).fix_ducking_btn->isEnabled());
    stems_ui(dlg).fix_ducking_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().repairing(), JOB_LIMIT_MS);
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Repair complete. Preview list updated."));

    for (QPushButton* b : {preview_ui(dlg).kick_extract_btn, preview_ui(dlg).snare_extract_btn, preview_ui(dlg).hh_extract_btn, preview_ui(dlg).perc_extract_btn}) {
        QVERIFY(b->isEnabled());
        b->click();
    }
    QVERIFY(wait_for_details(dlg));  // one after the other, in the order asked for
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Created drums_percussion.wav"));
    QCOMPARE(item_texts(preview_ui(dlg).preview_list),
             (QStringList{"Vocals — vocals_repaired.wav", "Drums — drums.wav", "Bass — bass_repaired.wav",
                          "Melody — melody_repaired.wav", "Other — other.wav", "drums_kick.wav", "drums_snare.wav",
                          "drums_hihat.wav", "drums_percussion.wav"}));

    // Every pad is usable and plays the file a musician expects.
    const std::pair<QPushButton*, QString> pads[] = {
        {preview_ui(dlg).drum.play_btn, stems.filePath(QStringLiteral("drums.wav"))},
        {preview_ui(dlg).bass.play_btn, stems.filePath(QStringLiteral("repaired/bass_repaired.wav"))},
        {preview_ui(dlg).voc.play_btn, stems.filePath(QStringLiteral("repaired/vocals_repaired.wav"))},
        {preview_ui(dlg).melody.play_btn, stems.filePath(QStringLiteral("repaired/melody_repaired.wav"))},
        {preview_ui(dlg).kick.play_btn, stems.filePath(QStringLiteral("drums_kick.wav"))},
        {preview_ui(dlg).snare.play_btn, stems.filePath(QStringLiteral("drums_snare.wav"))},
        {preview_ui(dlg).hh.play_btn, stems.filePath(QStringLiteral("drums_hihat.wav"))},
        {preview_ui(dlg).perc.play_btn, stems.filePath(QStringLiteral("drums_percussion.wav"))}};
    for (const auto& [pad, file] : pads) {
        QVERIFY(pad->isEnabled());
        pad->click();
        QCOMPARE(dlg.preview_panel().player().media_player()->source(), QUrl::fromLocalFile(file));
    }
    preview_ui(dlg).stop_btn->click();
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
                          "drums_snare.wav", "other.wav", "repaired", "vocals.wav"}));
}

QTEST_MAIN(TestStemSession)
#include "test_stem_session.moc"
