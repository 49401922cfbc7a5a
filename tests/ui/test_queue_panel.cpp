// The window's queue: songs dropped on the window run one after another
// beside the current song (which stays on screen), a failure shows its
// reason and the rest go on, a done song appears in the library and opens
// as the current one, rows reordered by drag, links pasted with lines that
// are not links named, and a window closed while a song runs leaves it
// waiting for the next.

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_queue.h"
#include "session/stem_session.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/queue_panel.h"
#include "ui/songs_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int QUEUE_LIMIT_MS = 120000;

QStringList queue_rows(URLDemucsDialog& dlg)
{
    return WindowDriver(&dlg).rows(QStringLiteral("Queue list"));
}

bool rows_end_with(URLDemucsDialog& dlg, const QStringList& endings)
{
    const QStringList rows = queue_rows(dlg);
    if (rows.size() != endings.size())
        return false;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!rows[i].contains(QStringLiteral(" \u2014 ") + endings[i]))
            return false;
    return true;
}

QStringList library_names(URLDemucsDialog& dlg, bool say_repaired = false)
{
    QStringList names;
    for (const LibrarySong& song : dlg.songs_panel().listed())
        names.append(say_repaired && song.repaired ? song.name + QStringLiteral(" (repaired)") : song.name);
    names.sort();
    return names;
}

void drop_files(URLDemucsDialog& dlg, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime.setUrls(urls);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    dlg.dropEvent(&drop);
}

void choose_row(URLDemucsDialog& dlg, int row)
{
    WindowDriver(&dlg).select_row(row, QStringLiteral("Queue list"));
}

}  // namespace

class TestQueuePanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void dropped_songs_run_beside_the_current_song();
    void reorder_and_paste_before_running();
    void a_closed_window_leaves_the_running_song_waiting();
    void what_cannot_be_queued_data();
    void what_cannot_be_queued();

private:
    QTemporaryDir media_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;
};

void TestQueuePanel::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    write_tone_wav(media_.filePath(QStringLiteral("Current song.wav")), 4.0, 44100);
    write_tone_wav(media_.filePath(QStringLiteral("Premi\u00e8re chanson.wav")), 3.0, 44100);
    write_tone_wav(media_.filePath(QStringLiteral("Last one.wav")), 3.0, 44100);
    QFile broken(media_.filePath(QStringLiteral("Broken.flac")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not audio");
}

void TestQueuePanel::init()
{
    caps_ = std::make_unique<ScopedCapabilities>();
    env_ = std::make_unique<ScopedEnv>();
    use_standin_command(*env_);
}

void TestQueuePanel::cleanup()
{
    env_.reset();
    caps_.reset();
}

void TestQueuePanel::dropped_songs_run_beside_the_current_song()
{
    WindowUnderTest w;
    QVERIFY(load_and_wait(w.dlg, media_.filePath(QStringLiteral("Current song.wav"))));
    const QString current = w.dlg.session().source_path();

    w.ui.set_checked(QStringLiteral("Fix kick ducking"), true);
    drop_files(w.dlg, {media_.filePath(QStringLiteral("Premi\u00e8re chanson.wav")),
                       media_.filePath(QStringLiteral("Broken.flac")), media_.filePath(QStringLiteral("Last one.wav"))});
    QCOMPARE(queue_rows(w.dlg).size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(rows_end_with(w.dlg, {"done", "failed: ", "done"}), QUEUE_LIMIT_MS);

    // The song on screen stayed the current one throughout.
    QCOMPARE(w.dlg.session().source_path(), current);
    QVERIFY(w.dlg.session().items().isEmpty());
    // The done songs are in the library, repaired as they were queued
    // (a listing made while the last was still repairing is followed by
    // the one made when it was done).
    QTRY_COMPARE_WITH_TIMEOUT(library_names(w.dlg, true),
                              (QStringList{"Last_one (repaired)", "Premi\u00e8re_chanson (repaired)"}), 20000);

    // The failed one says why in its row; "Retry" and "Remove" are offered.
    choose_row(w.dlg, 1);
    QVERIFY(w.ui.can_click(QStringLiteral("Retry")));
    QVERIFY(!w.ui.can_click(QStringLiteral("Open")));
    QVERIFY(w.ui.click("Remove"));
    QCOMPARE(queue_rows(w.dlg).size(), 2);

    // A done song opens as the current one.
    choose_row(w.dlg, 0);
    QVERIFY(w.ui.click("Open"));
    QCOMPARE(w.dlg.session().stems_dir(), w.dlg.queue().songs()[0].stems_dir);
    QVERIFY(w.dlg.session().items().size() >= 4);
    QVERIFY2(w.ui.status().startsWith(QStringLiteral("Opened %1: ").arg(w.dlg.queue().songs()[0].name)),
             qPrintable(w.ui.status()));
}

void TestQueuePanel::reorder_and_paste_before_running()
{
    WindowUnderTest w;
    w.dlg.queue().set_running_allowed(false);
    drop_files(w.dlg, {media_.path()});  // a folder of songs: its media files, by name
    QCOMPARE(queue_rows(w.dlg).size(), 4);
    QVERIFY(queue_rows(w.dlg)[0].startsWith(QStringLiteral("Broken.flac \u2014 waiting")));

    // A drag puts the last row first; the queue follows the list.
    QListWidget* list = w.ui.list(QStringLiteral("Queue list"));
    QVERIFY(list->model()->moveRow(QModelIndex(), 3, QModelIndex(), 0));
    QTRY_COMPARE(w.dlg.queue().songs()[0].source, media_.filePath(QStringLiteral("Premi\u00e8re chanson.wav")));
    QVERIFY(queue_rows(w.dlg)[0].startsWith(QStringLiteral("Premi\u00e8re chanson.wav")));

    // Waiting songs can be cancelled and taken off.
    choose_row(w.dlg, 1);
    QVERIFY(w.ui.click("Cancel Song"));
    QVERIFY(queue_rows(w.dlg)[1].endsWith(QStringLiteral("cancelled")));
    QVERIFY(w.ui.click("Remove"));
    QCOMPARE(queue_rows(w.dlg).size(), 3);

    QApplication::clipboard()->setText(QStringLiteral("https://example.com/one\nnot a link\n\nhttp://example.com/two\n"));
    QVERIFY(w.ui.click("Paste Links"));
    const QStringList rows = queue_rows(w.dlg);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[3], QStringLiteral("https://example.com/one \u2014 waiting"));
    QCOMPARE(rows[4], QStringLiteral("http://example.com/two \u2014 waiting"));
    QCOMPARE(w.log.shown.size(), 1);
    QCOMPARE(w.log.shown[0].title, QStringLiteral("Not Links"));
    QVERIFY(w.log.shown[0].text.contains(QStringLiteral("not a link")));
}

void TestQueuePanel::what_cannot_be_queued_data()
{
    QTest::addColumn<QString>("stems");
    QTest::addColumn<QString>("range_end");  // typed into the range's End
    QTest::addColumn<QString>("text");       // how the refusal begins
    QTest::newRow("a repair without a drums stem")
        << "Vocals / No vocals" << "0:10" << "Fix kick ducking needs a drums stem, and \"Vocals / No vocals\"";
    QTest::newRow("a range whose end is no time") << "All stems" << "soon" << "Need Start/End times";
    QTest::newRow("an inverted range") << "All stems" << "0:00" << "End must be > Start";
}

// A song is not queued with choices it cannot be separated with (an
// unreadable or inverted range was dropped, and the whole song queued).
void TestQueuePanel::what_cannot_be_queued()
{
    QFETCH(QString, stems);
    QFETCH(QString, range_end);
    QFETCH(QString, text);
    WindowUnderTest w;
    w.dlg.queue().set_running_allowed(false);
    w.ui.choose("Stems", stems);
    w.ui.set_checked(QStringLiteral("Use only this range"), true);
    w.ui.type("Range start", QStringLiteral("0:05"));
    w.ui.type("Range end", range_end);
    w.ui.set_checked(QStringLiteral("Only the range above"), true);
    w.ui.set_checked(QStringLiteral("Fix kick ducking"), true);
    drop_files(w.dlg, {media_.filePath(QStringLiteral("Last one.wav")),
                       media_.filePath(QStringLiteral("Premi\u00e8re chanson.wav"))});
    QCOMPARE(queue_rows(w.dlg), QStringList());
    QCOMPARE(w.log.titles(), QStringList{QStringLiteral("Cannot Queue")});
    QVERIFY2(w.log.shown[0].text.startsWith(text), qPrintable(w.log.shown[0].text));
}

void TestQueuePanel::a_closed_window_leaves_the_running_song_waiting()
{
    HomeFolder home;
    const QString store = QDir(home.home.path()).filePath(QStringLiteral("data/queue.json"));
    env_->set("STEMDESK_STANDIN_DELAY", "0.5");
    {
        DialogUnderTest d;
        QCOMPARE(d.dlg.keep_queue_in(store), QString());
        drop_files(d.dlg, {media_.filePath(QStringLiteral("Last one.wav")),
                           media_.filePath(QStringLiteral("Premi\u00e8re chanson.wav"))});
        QTRY_VERIFY_WITH_TIMEOUT(queue_rows(d.dlg)[0].contains(QStringLiteral("separating")), QUEUE_LIMIT_MS);
    }
    env_->set("STEMDESK_STANDIN_DELAY", "0");
    DialogUnderTest again;
    again.dlg.queue().set_running_allowed(false);
    QCOMPARE(again.dlg.keep_queue_in(store), QString());
    QCOMPARE(queue_rows(again.dlg), (QStringList{"Last one.wav \u2014 waiting", "Premi\u00e8re chanson.wav \u2014 waiting"}));
    // Nothing of the stopped run is left in the recordings.
    QCOMPARE(library_names(again.dlg), QStringList());
    again.dlg.queue().set_running_allowed(true);
    QTRY_VERIFY_WITH_TIMEOUT(rows_end_with(again.dlg, {"done", "done"}), QUEUE_LIMIT_MS);
}

QTEST_MAIN(TestQueuePanel)
#include "test_queue_panel.moc"
