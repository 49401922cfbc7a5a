// Local media intake with the real ffmpeg: loading (extraction, trimming,
// conversion and their failures), choosing, dropping and saving a copy.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

#include "core/file_names.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Names with a leading dash, blanks and accents, as users have them.
const QString LONG_MP3 = QStringLiteral("-Caf\u00e9 del Mar (live).mp3");
// Both six-second files are shorter than the default 0:00 to 0:10 range, so they show the end
// being cut to the length. They share a base name, which is why drop_data() expects the subfolder
// "six_seconds" for either one.
const QString SIX_WAV = QStringLiteral("six seconds.wav");
const QString SIX_FLAC = QStringLiteral("six seconds.flac");
const QString VIDEO = QStringLiteral("clip \u00e0 1.mp4");
const QString TEXT = QStringLiteral("notes.txt");
const QString BROKEN = QStringLiteral("broken.mp3");
// Longer than the default ten-second range, as is the 12-second video, so the length of a result
// tells whether it was trimmed: 10 s against 30 s or 12 s.
constexpr double LONG_SECONDS = 30.0;
constexpr double VIDEO_SECONDS = 12.0;

// Hands a synthetic left-button copy drop straight to the dialog's handler, with no drag-enter
// before it. The event only borrows mime, so the caller keeps ownership and must keep it alive
// during the call. The test slot of the same name hides this function inside the class, hence the
// calls written as ::drop.
void drop(URLDemucsDialog& dlg, QMimeData* mime)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    dlg.dropEvent(&event);
}

}  // namespace

// The media files are made once in initTestCase() and shared by the tests, while each test builds
// its own dialog so that no session state carries over. Qt calls the _data() functions after
// initTestCase(), so they can already build paths with media() and temp().
class TestLocalIntake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void load_data();
    void load();
    void choose_file_data();
    void choose_file();
    void drag_enter();
    void drop_data();
    void drop();
    void save_copy_data();
    void save_copy();
    void refuses_what_is_not_a_file_data();
    void refuses_what_is_not_a_file();

private:
    QString media(const QString& name) const { return QDir(media_).filePath(name); }
    QString temp(const QString& name) const { return QDir(tmp_).filePath(name); }

    // Declared first and therefore destroyed last: the folder tree is still there while env_ and
    // home_ are torn down.
    QTemporaryDir root_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedEnv> env_;
    QString media_;
    QString tmp_;
};

void TestLocalIntake::initTestCase()
{
    init_system_for_tests();
    // A failure here makes Qt run none of the tests, so a machine without ffmpeg reports a failure
    // rather than a skip.
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    home_ = std::make_unique<TempHome>();
    env_ = std::make_unique<ScopedEnv>();
    media_ = root_.filePath(QStringLiteral("media"));
    tmp_ = root_.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(QDir().mkpath(tmp_));
    // Qt takes its temporary folder from TMPDIR on Unix. Pointing it at tmp_ makes the working
    // copies, such as local_slice.wav, land where temp() looks for them.
    env_->set("TMPDIR", tmp_);

    QVERIFY(make_tone_mp3(media(LONG_MP3), LONG_SECONDS));
    write_tone_wav(media(SIX_WAV), 6.0, 44100);
    // Converted from the WAV, so the WAV has to be written first.
    QVERIFY(run_ffmpeg({QStringLiteral("-i"), media(SIX_WAV), media(SIX_FLAC)}));
    QVERIFY(make_test_video(media(VIDEO), VIDEO_SECONDS));
    // Two files without audio: one whose extension says nothing about media, and one that is named
    // like an MP3 but holds 4096 equal bytes. They show that a refusal depends on the content and
    // not just on the name.
    for (const auto& [name, bytes] : {std::pair{TEXT, QByteArray("just some words\n")},
                                      std::pair{BROKEN, QByteArray(4096, '\x5a')}}) {
        QFile f(media(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
}

// Each row gives the controls as set before the load and the whole outcome after it. An empty
// result means the load ended early and the earlier source must survive. An empty codec means the
// result is not probed, so seconds is then ignored.
void TestLocalIntake::load_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("use_range");
    QTest::addColumn<QString>("convert");  // "" for none
    QTest::addColumn<QString>("ffmpeg");   // "present", "missing" (flag off), "removed" (gone from PATH)
    QTest::addColumn<QString>("result");   // name of the new source; "" when the load ends early
    QTest::addColumn<QString>("codec");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("titles");
    // Runs parallel to titles: entry i is the text of dialog i, and "*" accepts whatever text is
    // there.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("bar");
    // The length of the new source in whole seconds, for example 7 for a slice from 0:05 to 0:12.
    // Rows that end early, and the text file taken as it is, expect 600.
    QTest::addColumn<int>("slider_max");
    QTest::addColumn<QString>("start");    // typed before loading
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("blocked");     // folders stand where ffmpeg would write

    const QStringList none;
    QTest::newRow("long mp3, defaults: its first ten seconds")
        << LONG_MP3 << true << "" << "present" << "local_slice.wav" << "pcm_s16le" << 10.0 << none << none
        << "Local ready: local_slice.wav" << 10 << "0:00" << "0:10" << false;
    QTest::newRow("range off, no conversion: the file itself")
        << LONG_MP3 << false << "" << "present" << LONG_MP3 << "mp3" << LONG_SECONDS << none << none
        << "Local ready: " + LONG_MP3 << 30 << "0:00" << "0:10" << false;
    // The typed end of 0:10 lies past the six seconds, so the slice runs from 0 to 6 and the end
    // field is rewritten to match.
    QTest::newRow("six-second file: range 0:00 to 0:06")
        << SIX_WAV << true << "" << "present" << "local_slice.wav" << "pcm_s16le" << 6.0 << none << none
        << "Local ready: local_slice.wav" << 6 << "0:00" << "0:10" << false;
    QTest::newRow("video, range off, MP3 forced")
        << VIDEO << false << "mp3" << "present" << "local_converted.mp3" << "mp3" << VIDEO_SECONDS << none << none
        << "Local ready: local_converted.mp3" << 12 << "0:00" << "0:10" << false;
    QTest::newRow("video with the range: extracted, then trimmed")
        << VIDEO << true << "" << "present" << "local_slice.wav" << "pcm_s16le" << 10.0 << none << none
        << "Local ready: local_slice.wav" << 10 << "0:00" << "0:10" << false;
    // The input is already a WAV, yet forcing WAV still makes a new file instead of keeping the
    // source.
    QTest::newRow("WAV forced") << SIX_WAV << false << "wav" << "present" << "local_converted.wav" << "pcm_s16le"
                                << 6.0 << none << none << "Local ready: local_converted.wav" << 6 << "0:00" << "0:10" << false;
    // With the flag off the load stops before any extraction, so the bar still shows the first
    // loading text. Compare the next row, where the flag is on and the failure comes one stage
    // later with a longer message.
    QTest::newRow("video without ffmpeg") << VIDEO << true << "" << "missing" << "" << "" << 0.0
                                          << QStringList{"FFmpeg required"} << QStringList{"ffmpeg.exe not found."}
                                          << "Loading local media\u2026" << 600 << "0:00" << "0:10" << false;
    QTest::newRow("ffmpeg gone since start")
        << VIDEO << true << "" << "removed" << "" << "" << 0.0 << QStringList{"FFmpeg required"}
        << QStringList{"ffmpeg.exe not found. Make sure it is bundled with the app."}
        << "Extracting audio (ffmpeg)\u2026" << 600 << "0:00" << "0:10" << false;
    QTest::newRow("unknown kind that holds no audio: refused")
        << TEXT << true << "" << "present" << "" << "" << 0.0 << QStringList{"No Audio"}
        << QStringList{"No audio found in notes.txt."} << "Idle" << 600 << "0:00" << "0:10" << false;
    // Without ffmpeg the content cannot be checked, so the file is accepted, and the forced MP3
    // conversion is passed over without a dialog.
    QTest::newRow("unknown kind without ffmpeg: the file as it is")
        << TEXT << true << "mp3" << "missing" << TEXT << "" << 0.0 << none << none << "Local ready: " + TEXT << 600 << "0:00" << "0:10" << false;
    QTest::newRow("unreadable mp3: refused")
        << BROKEN << true << "mp3" << "present" << "" << "" << 0.0 << QStringList{"No Audio"}
        << QStringList{"No audio found in broken.mp3."} << "Idle" << 600 << "0:00" << "0:10" << false;
    // Each failed step shows two dialogs, ffmpeg's own error and then the fallback taken, which
    // makes four in all. The load still ends with a new source, the untouched WAV.
    QTest::newRow("trimming and conversion fail: both fall back")
        << SIX_WAV << true << "mp3" << "present" << SIX_WAV << "pcm_s16le" << 6.0
        << QStringList{"FFmpeg Error", "Trim Failed", "FFmpeg Error", "Convert Failed"}
        << QStringList{"*", "Could not trim audio, using full file.", "*", "Could not convert, using previous."}
        << "Local ready: " + SIX_WAV << 6 << "0:00" << "0:10" << true;
    // The end is typed as plain seconds and the start as minutes and seconds; both are understood,
    // and 12 - 5 gives 7 seconds.
    QTest::newRow("the typed range is the one applied")
        << LONG_MP3 << true << "" << "present" << "local_slice.wav" << "pcm_s16le" << 7.0 << none << none
        << "Local ready: local_slice.wav" << 7 << "0:05" << "12" << false;
    // The end is cut from 1e9 to 30, so 30 - 25 leaves 5 seconds.
    QTest::newRow("an end beyond the file is cut to its length")
        << LONG_MP3 << true << "" << "present" << "local_slice.wav" << "pcm_s16le" << 5.0 << none << none
        << "Local ready: local_slice.wav" << 5 << "0:25" << "1e9" << false;
    QTest::newRow("a start beyond the file: refused")
        << LONG_MP3 << true << "" << "present" << "" << "" << 0.0 << QStringList{"Invalid Range"}
        << QStringList{"The range starts at 0:40, after the end of " + LONG_MP3 + " (0:30)."} << "Idle" << 600
        << "0:40" << "0:50" << false;
}

// Fills the dialog with an earlier source, stem and preview item, then loads the row's file. An
// early end must leave the source, the list and the typed range alone; a success must replace the
// source and empty the list. The stem stays in both cases.
void TestLocalIntake::load()
{
    QFETCH(QString, file);
    QFETCH(bool, use_range);
    QFETCH(QString, convert);
    QFETCH(QString, ffmpeg);
    QFETCH(QString, result);
    QFETCH(QString, codec);
    QFETCH(double, seconds);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, messages);
    QFETCH(QString, bar);
    QFETCH(int, slider_max);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, blocked);

    ScopedCapabilities caps;
    ScopedEnv env;
    // Assigned in each row, so a row never inherits the "missing" of the one before.
    HAS_FFMPEG = ffmpeg != QLatin1String("missing");
    // The flag stays on while PATH points to a folder that is never created, so the load gets as
    // far as starting ffmpeg and fails there.
    if (ffmpeg == QLatin1String("removed"))
        env.set("PATH", root_.filePath(QStringLiteral("empty-bin")));
    DialogUnderTest d;
    // Some rows load this same file, and the fallback row even ends with the same path. There the
    // source path alone proves nothing; the nonce and the emptied preview list show that a new
    // load took place.
    const QString earlier = media(SIX_WAV);
    d.dlg.session().set_source(earlier, QString());
    set_separated_stems(d.dlg, {{QStringLiteral("drums"), earlier}});
    d.dlg.preview_panel().add_items({earlier});
    range_ui(d.dlg).use_range_chk->setChecked(use_range);
    source_ui(d.dlg).force_local_convert_chk->setChecked(!convert.isEmpty());
    if (!convert.isEmpty())
        source_ui(d.dlg).fmt_cb->setCurrentText(convert);
    // Typed before the load, when the length of the new file is not yet known, so the range can
    // only be checked against it during the load.
    range_ui(d.dlg).dl_start_edit->setText(start);
    range_ui(d.dlg).dl_end_edit->setText(end);
    // A folder with the output's name keeps ffmpeg from writing the file there. Any file left by
    // an earlier row is removed first, because mkpath() fails on a name taken by a file and a
    // stale output could pass for a new one.
    const QStringList in_the_way = {temp(QStringLiteral("local_slice.wav")), temp(QStringLiteral("local_converted.mp3"))};
    for (const QString& dir : in_the_way) {
        QFile::remove(dir);
        if (blocked)
            QVERIFY(QDir().mkpath(dir));
    }

    // Read after the set_source() call above, so that only the load itself is counted.
    const int nonce = d.dlg.session().source_nonce();
    QVERIFY(load_and_wait(d.dlg, media(file)));
    // Clears the blocking folders before the checks, so a failed comparison does not leave them
    // for later rows. In other rows the name belongs to a regular file, which QDir does not see as
    // a folder, so the output stays for probing.
    for (const QString& dir : in_the_way)
        QDir(dir).removeRecursively();

    // Compared before the texts: a missing dialog fails here, ahead of the indexing into shown
    // below.
    QCOMPARE(d.log.titles(), titles);
    const QStringList shown = shown_texts(d.log);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i] != QLatin1String("*"))  // "*": ffmpeg's own wording
            QCOMPARE(shown[i], messages[i]);
    }
    // Only a load that gives a new source makes a running separation stale.
    QCOMPARE(d.dlg.session().source_nonce(), nonce + (result.isEmpty() ? 0 : 1));
    QCOMPARE(source_ui(d.dlg).dl_prog->format(), bar);
    QCOMPARE(range_ui(d.dlg).dl_end_slider->maximum(), slider_max);
    QCOMPARE(d.dlg.session().stems().value(QStringLiteral("drums")), earlier);  // never touched by a load
    if (result.isEmpty()) {
        QCOMPARE(d.dlg.session().source_path(), earlier);
        // A QProgressBar with minimum 0 has the value -1 after reset(), which goes with "Idle".
        // The two ffmpeg failures leave the bar at 5 with the text of the stage they reached.
        QCOMPARE(source_ui(d.dlg).dl_prog->value(), bar == QLatin1String("Idle") ? -1 : 5);
        QCOMPARE(preview_ui(d.dlg).preview_list->count(), 1);
        // The range stays as the user typed it.
        QCOMPARE(range_ui(d.dlg).dl_start_edit->text(), start);
        QCOMPARE(range_ui(d.dlg).dl_end_edit->text(), end);
        return;
    }

    // The prefix tells where the result lives: working copies are in the temporary folder, and a
    // source used as it is stays in the media folder.
    const QString expected = result.startsWith(QLatin1String("local_")) ? temp(result) : media(result);
    QCOMPARE(d.dlg.session().source_path(), expected);
    QCOMPARE(source_ui(d.dlg).dl_prog->value(), 100);
    QCOMPARE(preview_ui(d.dlg).preview_list->count(), 0);
    // Named after the song, whatever working copy it became.
    QCOMPARE(stems_ui(d.dlg).output_subfolder_edit->text(), subfolder_name_from(base_name_without_ext(file)));
    QVERIFY(stems_ui(d.dlg).sep_btn->isEnabled());
    QVERIFY(source_ui(d.dlg).save_copy_btn->isEnabled());
    if (codec.isEmpty())
        return;
    const auto info = probe_media(expected);
    QVERIFY(info);
    QCOMPARE(info->codec, codec);
    // Allows a tenth of a second, since MP3 audio comes in whole frames and rarely matches the
    // wanted length exactly.
    QVERIFY2(qAbs(info->duration_s - seconds) < 0.1, qPrintable(QString::number(info->duration_s)));
    QVERIFY(!info->has_video);
    // Working copies are 48 kHz whatever the input; six seconds.wav, for one, is written at 44100
    // Hz.
    if (expected.startsWith(tmp_))
        QCOMPARE(info->sample_rate, 48000);
    if (file == VIDEO)
        QVERIFY(QFileInfo::exists(temp(QStringLiteral("local_extracted.wav"))));
    // After a load the end field refers to the new source and not to the old typing: the 5 to 12
    // second slice is 7 seconds long, so the end becomes 7 seconds, while a 30-second file gets
    // 10.
    QCOMPARE(range_ui(d.dlg).dl_end_edit->text(), fmt_hms_from_seconds(std::min(10, slider_max)));
}

void TestLocalIntake::choose_file_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("source");
    QTest::newRow("a WAV chosen is loaded and trimmed") << media(SIX_WAV) << temp(QStringLiteral("local_slice.wav"));
    QTest::newRow("cancel") << "" << "";
}

void TestLocalIntake::choose_file()
{
    QFETCH(QString, answer);
    QFETCH(QString, source);
    DialogUnderTest d;
    // Queued before the click, because the click is what opens the file dialog that takes this
    // answer.
    d.log.file_answers.push_back(answer);
    source_ui(d.dlg).load_local_btn->click();
    // The load goes on after click() returns. After a cancel nothing is loading, so the wait ends
    // at once.
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.source_panel().loading(), 60000);

    QCOMPARE(d.log.asked.size(), 1);
    QCOMPARE(d.log.asked[0].what, QStringLiteral("open_file"));
    QCOMPARE(d.log.asked[0].title, QStringLiteral("Choose Audio/Video File"));
    QCOMPARE(d.log.asked[0].dir_or_name, d.dlg.session().recordings_dir());
    QCOMPARE(d.log.asked[0].filter,
             QStringLiteral("Media Files (*.wav *.flac *.mp3 *.m4a *.ogg *.opus *.webm *.mp4 *.mov *.mkv *.avi *.wma "
                            "*.aif *.aiff);;All Files (*)"));
    QCOMPARE(d.dlg.session().source_path(), source);
    // A new dialog starts at 0, so a cancel must leave it there and one load must raise it to 1.
    QCOMPARE(d.dlg.session().source_nonce(), source.isEmpty() ? 0 : 1);
}

void TestLocalIntake::drag_enter()
{
    DialogUnderTest d;
    for (const bool with_urls : {true, false}) {
        QMimeData mime;
        if (with_urls)
            mime.setUrls({QUrl::fromLocalFile(media(SIX_WAV))});
        else
            mime.setText(QStringLiteral("plain text"));
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starts as the opposite of what is expected, so the handler has to set the flag itself: a
        // drag with URLs begins refused and text begins accepted.
        event.setAccepted(!with_urls);
        d.dlg.dragEnterEvent(&event);
        QCOMPARE(event.isAccepted(), with_urls);
    }
}

// A dropped MP3 becomes the source, while a dropped WAV or FLAC only joins the preview list and
// names the output subfolder. Where nothing is taken, the subfolder keeps its initial "Session".
void TestLocalIntake::drop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("source");      // "" when the source does not change
    QTest::addColumn<QStringList>("listed");  // preview item texts afterwards
    QTest::addColumn<QString>("subfolder");

    // The list stays empty although the second file is a WAV that would be listed if dropped
    // alone. The source is a slice because the range is left at its default.
    QTest::newRow("three files: only the first is loaded")
        << QList<QUrl>{QUrl::fromLocalFile(media(LONG_MP3)), QUrl::fromLocalFile(media(SIX_WAV)),
                       QUrl::fromLocalFile(media(TEXT))}
        << temp(QStringLiteral("local_slice.wav")) << QStringList{} << subfolder_name_from(base_name_without_ext(LONG_MP3));
    QTest::newRow("a WAV goes to the list") << QList<QUrl>{QUrl::fromLocalFile(media(SIX_WAV))} << ""
                                            << QStringList{SIX_WAV} << "six_seconds";
    QTest::newRow("a FLAC goes to the list") << QList<QUrl>{QUrl::fromLocalFile(media(SIX_FLAC))} << ""
                                             << QStringList{SIX_FLAC} << "six_seconds";
    QTest::newRow("a folder: nothing") << QList<QUrl>{QUrl::fromLocalFile(media_)} << "" << QStringList{}
                                       << "Session";
    QTest::newRow("a web link: nothing") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.mp3"))} << ""
                                         << QStringList{} << "Session";
}

void TestLocalIntake::drop()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, source);
    QFETCH(QStringList, listed);
    QFETCH(QString, subfolder);
    DialogUnderTest d;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    // Keeps the data alive until the test ends, past the wait for the load, since the drop event
    // does not own it.
    const std::unique_ptr<QMimeData> owner(mime);
    ::drop(d.dlg, mime);
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.source_panel().loading(), 60000);

    QCOMPARE(d.dlg.session().source_path(), source);
    QCOMPARE(d.dlg.session().source_nonce(), source.isEmpty() ? 0 : 1);
    QStringList items;
    for (int row = 0; row < preview_ui(d.dlg).preview_list->count(); ++row)
        items.append(preview_ui(d.dlg).preview_list->item(row)->text());
    QCOMPARE(items, listed);
    QCOMPARE(stems_ui(d.dlg).output_subfolder_edit->text(), subfolder);
    // Holds for the ignored folder and web link too: they are passed over without a dialog.
    QCOMPARE(d.log.titles(), QStringList());
}

void TestLocalIntake::save_copy_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("answer");  // the chosen target: "" cancels, "source" is the source itself
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("copied");

    QTest::newRow("nothing loaded") << false << "" << QStringList{"Nothing to Save"} << false;
    QTest::newRow("cancelled") << true << "" << QStringList{} << false;
    QTest::newRow("copied") << true << root_.filePath(QStringLiteral("out/kept \u00e9.mp3")) << QStringList{"Saved"}
                            << true;
    QTest::newRow("onto the source itself") << true << "source" << QStringList{"Save Error"} << false;
}

// Gives the source an old time stamp and narrow permissions, saves a copy through the dialog, and
// checks that the copy has the same bytes, time and permissions. The source is read back in every
// row, which matters most when it is also the target.
void TestLocalIntake::save_copy()
{
    QFETCH(bool, loaded);
    QFETCH(QString, answer);
    QFETCH(QStringList, titles);
    QFETCH(bool, copied);

    const QString source = media(LONG_MP3);
    QFile src(source);
    const QByteArray bytes = [&] {
        QFile f(source);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // setFileTime() needs an open file, and ReadWrite keeps the content where WriteOnly alone
    // would truncate it.
    QVERIFY(src.open(QIODevice::ReadWrite));
    // Far in the past, so a copy that merely got the time of writing cannot pass. Whole seconds
    // avoid differences in file system precision.
    const QDateTime stamp(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QVERIFY(src.setFileTime(stamp, QFileDevice::FileModificationTime));
    src.close();
    // This is mode 0640. A new file under the common umask 022 would get 0644, so a match shows
    // that the permissions were carried over.
    QVERIFY(src.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("out"))));

    DialogUnderTest d;
    if (loaded) {
        // With the range on, the source would become a trimmed working copy, and the path check
        // below and the byte comparison would fail.
        range_ui(d.dlg).use_range_chk->setChecked(false);
        QVERIFY(load_and_wait(d.dlg, source));
        QCOMPARE(d.dlg.session().source_path(), source);
    }
    // The word "source" from the data row is turned into the real path here; an empty answer
    // passes through as a cancel.
    const QString target = answer == QLatin1String("source") ? source : answer;
    d.log.file_answers.push_back(target);
    d.dlg.source_panel().save_download_copy();

    QCOMPARE(d.log.titles(), titles);
    if (loaded) {
        QCOMPARE(d.log.asked.size(), 1);
        QCOMPARE(d.log.asked[0].title, QStringLiteral("Save Chosen Audio"));
        QCOMPARE(d.log.asked[0].dir_or_name, LONG_MP3);
        QCOMPARE(d.log.asked[0].filter,
                 QStringLiteral("Audio Files (*.wav *.mp3 *.m4a *.webm *.opus *.flac);;All Files (*)"));
    }
    QFile again(source);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), bytes);  // the source is never harmed
    if (!copied)
        return;
    QCOMPARE(d.log.shown[0].text, QStringLiteral("Copied to:\n") + target);
    QFile out(target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), bytes);
    const QFileInfo info(target);
    QCOMPARE(info.lastModified().toUTC(), stamp);
    QCOMPARE(info.permissions(), QFileInfo(source).permissions());
}

// One row for each way a path can enter the dialog; all three must give the same warning and
// change nothing.
void TestLocalIntake::refuses_what_is_not_a_file_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("dropped") << "drop";
    QTest::newRow("chosen as the source") << "choose";
    QTest::newRow("added to the list") << "add";
}

// A FIFO never ends: nothing may wait on it, and the user is told why.
void TestLocalIntake::refuses_what_is_not_a_file()
{
    QFETCH(QString, how);
    // The .wav ending makes the name look like audio, so only the kind of file can be the reason
    // for the refusal.
    const QString fifo = root_.filePath(QStringLiteral("pipe.wav"));
    // The pipe is shared by the three rows, and mkfifo() fails on an existing name. The existence
    // test does not open the pipe, so it cannot block.
    if (!QFileInfo::exists(fifo))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    DialogUnderTest d;
    if (how == QLatin1String("drop")) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(fifo)});
        ::drop(d.dlg, &mime);
    } else if (how == QLatin1String("choose")) {
        d.log.file_answers.push_back(fifo);
        source_ui(d.dlg).load_local_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.source_panel().loading(), 60000);
    } else {
        // A separate queue from file_answers: this dialog returns several files, so one answer is
        // a list.
        d.log.files_answers.push_back({fifo});
        preview_ui(d.dlg).add_wav_btn->click();
    }
    QCOMPARE(messages(d.log), QStringList{QStringLiteral("warning: Not a File: %1 is not a regular file.").arg(fifo)});
    QVERIFY(d.dlg.session().source_path().isEmpty());
    QCOMPARE(preview_ui(d.dlg).preview_list->count(), 0);
    QCOMPARE(d.dlg.session().source_nonce(), 0);
}

// Creates the QApplication the widgets need and runs the test slots in the order they are
// declared.
QTEST_MAIN(TestLocalIntake)
#include "test_local_intake.moc"
