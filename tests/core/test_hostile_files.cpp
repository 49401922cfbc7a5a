// Files in the way of our writes: links where a partial file, a repaired
// folder or a repaired stem goes, what a killed run left behind, and a full
// disk under the repair, the drum details and a copy. Full disks are small
// tmpfs mounts (root only; the tests skip elsewhere).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/file_copy.h"
#include "core/folder_lock.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/work_folder.h"
#include "core/safe_write.h"
#include "core/tools.h"
#include "jobs/drum_detail_job.h"
#include "jobs/drum_details.h"
#include "mixer/mix_render.h"
#include "repair/ducking_repair.h"
#include "support/duck_fixtures.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

const QByteArray OUTSIDE_BYTES = QByteArrayLiteral("a file of someone else's");

QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The kick detail of `drums`, as the window and the command line run it.
DrumDetailResult kick_detail(const QString& drums)
{
    const DrumDetailKind kind = *drum_detail_kind(QStringLiteral("kick"));
    return run_drum_detail({drums, kind.role, kind.filter_chain,
                            drum_detail_output_path(drums, kind.role, QString())});
}

QString notices_text(const DrumDetailResult& result)
{
    QStringList texts;
    for (const JobNotice& notice : result.notices)
        texts.append(notice.text);
    return texts.join(QLatin1Char('\n'));
}

// The repair of drums and vocals in `folder` into `folder`/repaired; the
// failure's text, empty on success.
QString repair_in(const QString& folder)
{
    try {
        run_ducking_repair({{{QStringLiteral("drums"), QDir(folder).filePath(QStringLiteral("drums.wav"))},
                             {QStringLiteral("vocals"), QDir(folder).filePath(QStringLiteral("vocals.wav"))}},
                            folder,
                            48000});
    } catch (const std::exception& e) {
        return ducking_fix_error_text(e);
    }
    return QString();
}

void write_stems(const QString& folder, std::size_t frames)
{
    write_sound(QDir(folder).filePath(QStringLiteral("drums.wav")), kick_signal(frames, 2, 48000, 0.25), 48000);
    write_sound(QDir(folder).filePath(QStringLiteral("vocals.wav")), sine_signal(frames, 2, 48000, 500, 0.4), 48000);
}

}  // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QString path(const QString& relative) const { return root_.filePath(relative); }

private Q_SLOTS:
    void initTestCase()
    {
        initialize_capabilities();
        QVERIFY2(HAS_FFMPEG, "ffmpeg is needed");
        QVERIFY(root_.isValid());
    }

    void fresh_file_data()
    {
        QTest::addColumn<QString>("there");  // what is in the way: "", "file", "link", "folder"
        QTest::addColumn<bool>("made");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a partial file a killed run left") << "file" << true;
        QTest::newRow("a link to someone else's file") << "link" << true;
        QTest::newRow("a folder") << "folder" << false;
    }

    // The partial file a writer hands to ffmpeg is always a new one of its
    // own: whatever was in its place goes, and a link is never followed.
    void fresh_file()
    {
        QFETCH(QString, there);
        QFETCH(bool, made);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString outside = path(tag + QStringLiteral(" outside"));
        QVERIFY(write_bytes(outside, OUTSIDE_BYTES));
        const QString partial = path(tag + QStringLiteral(".wav.part"));
        if (there == QLatin1String("file"))
            QVERIFY(write_bytes(partial, "half a file"));
        else if (there == QLatin1String("link"))
            QVERIFY(QFile::link(outside, partial));
        else if (there == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(partial));

        const QString problem = make_fresh_file(partial);
        QCOMPARE(problem.isEmpty(), made);
        if (made) {
            const QFileInfo info(partial);
            QVERIFY(info.isFile() && !info.isSymLink());
            QCOMPARE(info.size(), 0);
        } else {
            QVERIFY2(problem.contains(partial), qPrintable(problem));
        }
        QCOMPARE(bytes_of(outside), OUTSIDE_BYTES);
    }

    // A copy onto a link replaces the link; it never writes where it leads.
    void copy_onto_a_link()
    {
        const QString outside = path(QStringLiteral("copy outside"));
        const QString source = path(QStringLiteral("copy source"));
        const QString target = path(QStringLiteral("copy target"));
        QVERIFY(write_bytes(outside, OUTSIDE_BYTES) && write_bytes(source, "the copy"));
        QVERIFY(QFile::link(outside, target));
        QCOMPARE(copy_file_preserving(source, target), QString());
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(bytes_of(target), QByteArray("the copy"));
        QCOMPARE(bytes_of(outside), OUTSIDE_BYTES);
    }

    void drum_detail_leftovers_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("partial file of a killed run") << false;
        QTest::newRow("partial file replaced by a link") << true;
    }

    // What a killed drum detail left beside the drums goes with the next
    // run of it; a link in its place never receives ffmpeg's output.
    void drum_detail_leftovers()
    {
        QFETCH(bool, link);
        const QString folder = path(QStringLiteral("details %1").arg(link));
        QVERIFY(QDir().mkpath(folder));
        const QString drums = QDir(folder).filePath(QStringLiteral("drums.wav"));
        write_tone_wav(drums, 0.5, 44100, 1, 80.0);
        const QString output = QDir(folder).filePath(QStringLiteral("drums_kick.wav"));
        const QString outside = path(QStringLiteral("details outside %1").arg(link));
        QVERIFY(write_bytes(outside, OUTSIDE_BYTES));
        if (link)
            QVERIFY(QFile::link(outside, drum_detail_partial_path(output)));
        else
            QVERIFY(write_bytes(drum_detail_partial_path(output), "RIFF and then nothing"));

        const DrumDetailResult got = kick_detail(drums);
        QVERIFY2(!got.failed, qPrintable(notices_text(got)));
        QCOMPARE(got.output, output);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("drums.wav"), QStringLiteral("drums_kick.wav")}));
        QVERIFY(bytes_of(output).startsWith("RIFF"));
        QCOMPARE(bytes_of(outside), OUTSIDE_BYTES);
    }

    void repair_refuses_links_data()
    {
        QTest::addColumn<QString>("link");  // below the stems folder
        QTest::newRow("repaired folder") << "repaired";
        QTest::newRow("repaired stem") << "repaired/vocals_repaired.wav";
    }

    // The repair writes into its own folder only: a "repaired" that is a
    // link, or a repaired stem that is one, is refused by name and nothing
    // lands where it leads.
    void repair_refuses_links()
    {
        QFETCH(QString, link);
        const QString folder = path(QStringLiteral("linked ") + QString::fromLatin1(QTest::currentDataTag()));
        const QString outside = folder + QStringLiteral(" outside");
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(outside));
        write_stems(folder, 48000);
        QString target = outside;
        if (link != QLatin1String("repaired")) {
            QVERIFY(QDir(folder).mkdir(QStringLiteral("repaired")));
            target = QDir(outside).filePath(QStringLiteral("elsewhere.wav"));
            QVERIFY(write_bytes(target, OUTSIDE_BYTES));
        }
        QVERIFY(QFile::link(target, QDir(folder).filePath(link)));

        const QString error = repair_in(folder);
        QVERIFY2(error.contains(QDir(folder).filePath(link) + QStringLiteral("'")) &&
                     error.contains(QStringLiteral("symbolic link")),
                 qPrintable(error));
        QCOMPARE(folder_entries(outside),
                 target == outside ? QStringList() : QStringList{QStringLiteral("elsewhere.wav")});
        if (target != outside)
            QCOMPARE(bytes_of(target), OUTSIDE_BYTES);
    }

    void full_disk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("file");  // the file the message names, on the disk
        QTest::newRow("repair") << "repair" << "repaired/vocals_repaired.wav";
        QTest::newRow("drum detail") << "drum detail" << "drums_kick.wav";
        QTest::newRow("copy") << "copy" << "copy.wav";
        QTest::newRow("practice mix, slowed") << "mix" << "mix.flac";
    }

    // On a full disk each writer says so, names the file, and leaves
    // nothing half-written behind.
    void full_disk()
    {
        QFETCH(QString, writer);
        QFETCH(QString, file);
        SmallDisk disk(2 << 20);
        if (!disk.active())
            QSKIP("a small disk needs a tmpfs mount (root)");
        write_stems(disk.path(), 48000);
        const QString big = path(QStringLiteral("big.wav"));
        write_tone_wav(big, 2.0);
        QVERIFY(disk.fill_leaving(32 * 1024));
        const QStringList before = folder_entries(disk.path());

        QString message;
        if (writer == QLatin1String("repair")) {
            message = repair_in(disk.path());
        } else if (writer == QLatin1String("drum detail")) {
            const DrumDetailResult got = kick_detail(disk.file_path(QStringLiteral("drums.wav")));
            QVERIFY2(got.failed && got.output.isEmpty(), qPrintable(got.output + notices_text(got)));
            message = notices_text(got);
        } else if (writer == QLatin1String("mix")) {
            RenderSettings slower;
            slower.ratios.tempo = 0.8;
            const StemControls plain;
            try {
                export_mix(disk.file_path(file), {{QStringLiteral("Drums"), disk.file_path(QStringLiteral("drums.wav")), {}}},
                           std::span(&plain, 1), FrameRange{0, 48000}, slower);
            } catch (const std::runtime_error& e) {
                message = QString::fromUtf8(e.what());
            }
        } else {
            message = copy_file_preserving(big, disk.file_path(file));
        }
        QVERIFY2(message.contains(FULL_DISK_TEXT) && message.contains(disk.file_path(file)), qPrintable(message));
        QStringList after = folder_entries(disk.path());
        after.removeAll(QStringLiteral("repaired"));  // made empty before the first write
        QCOMPARE(after, before);
        QCOMPARE(folder_entries(disk.file_path(QStringLiteral("repaired"))), QStringList());
    }

    // The working folders that a killed run left in the temporary folder
    // go at the next start; those of running processes, and anything not
    // ours, stay.
    void stale_working_folders()
    {
        QTemporaryDir tmp;
        ScopedEnv env;
        env.set("TMPDIR", tmp.path());
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForStarted());
        const qint64 gone = ended.processId();
        QVERIFY(ended.waitForFinished());

        const QString outside = path(QStringLiteral("stale outside"));
        QVERIFY(QDir().mkpath(outside) && write_bytes(outside + QStringLiteral("/keep.wav"), OUTSIDE_BYTES));
        const QString dead = QStringLiteral("stemdesk-separate-%1-a1B2c3").arg(gone);
        const QString dead_link = QStringLiteral("stemdesk-fetch-%1-x9Y8z7").arg(gone);
        const WorkFolderPtr running = WorkFolder::make(QStringLiteral("fetch"));
        const QString mine = QFileInfo(running->path()).fileName();
        for (const QString& folder : {dead, QStringLiteral("stemdesk-pulse-4d2f"), QStringLiteral("other-1-x")})
            QVERIFY(QDir(tmp.path()).mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(write_bytes(tmp.filePath(dead + QStringLiteral("/sub/grabbed_audio.wav")), "partial"));
        QVERIFY(QFile::link(outside, tmp.filePath(dead + QStringLiteral("/sub/link"))));
        QVERIFY(QFile::link(outside, tmp.filePath(dead_link)));
        // A run in another PID namespace: its id means nothing here, but it
        // holds its folder's lock, and its folder stays. One whose lock was
        // left free by a killed run goes.
        const QString elsewhere = QStringLiteral("stemdesk-separate-%1-nS0th3").arg(gone);
        const QString killed = QStringLiteral("stemdesk-fetch-%1-k1lLed").arg(gone);
        QVERIFY(QDir(tmp.path()).mkpath(elsewhere) && QDir(tmp.path()).mkpath(killed));
        const FolderOwnerLock alive(tmp.filePath(elsewhere));
        QVERIFY(alive.held());
        { const FolderOwnerLock ended_run(tmp.filePath(killed)); }

        QCOMPARE(remove_stale_work_folders(), 2);
        QStringList kept{QStringLiteral("other-1-x"), mine, dead_link, QStringLiteral("stemdesk-pulse-4d2f"), elsewhere};
        kept.sort();
        QCOMPARE(folder_entries(tmp.path()), kept);
        QCOMPARE(folder_entries(outside), QStringList{QStringLiteral("keep.wav")});
    }
};

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "test_hostile_files.moc"
