// The set-up of Demucs's environment with the real python3, venv and pip,
// against package indexes on loopback that refuse or never answer: what
// pip's output says of the download, PyPI that cannot be reached, a stop
// in the middle, the leftovers of a set-up that was killed, and a working
// environment that a failed set-up never replaces. (Its success is the
// tests' own set-up, which scripts/test.sh runs with the same command.)

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "separator/demucs_setup.h"
#include "core/job_failure.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// A package index on loopback that takes connections and never answers.
class SilentServer {
public:
    // Runs a small Python server in a process of its own. Binding to port 0 lets the system choose
    // a free port, which the script prints and flushes at once so that it can be read here. The
    // accepted sockets are kept in a list: if they were dropped, Python would close them and pip
    // would see a broken connection instead of silence.
    SilentServer()
    {
        proc_.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import socket, time\n"
                                    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(16)\n"
                                    "print(s.getsockname()[1], flush=True)\n"
                                    "held = []\n"
                                    "while True:\n"
                                    "    held.append(s.accept()[0])\n")});
        // Waits at most ten seconds for the port. If python3 does not start, or prints something
        // that is not a number, port_ is 0 and ok() is false, so a test must check ok() before
        // using url().
        if (proc_.waitForReadyRead(10000))
            port_ = QString::fromLatin1(proc_.readLine()).trimmed().toInt();
    }
    ~SilentServer()
    {
        // The script loops forever, so it has to be killed; waiting afterwards lets the process
        // end before its QProcess is destroyed.
        proc_.kill();
        proc_.waitForFinished();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/simple").arg(port_); }
    bool ok() const { return port_ > 0; }

private:
    QProcess proc_;
    int port_ = 0;
};

// What a folder holds, hidden files included, sorted by name so that it can be compared with a
// fixed list. A folder that does not exist gives an empty list, the same as an empty folder.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Two tests feed pip's lines straight to PipProgress; the others run set_up_demucs in a temporary
// folder and then look at what is left on the disk. The environment variables go through env_,
// which init() makes anew before each test function and each data row, so use_index() can count on
// it.
class TestDemucsSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> env_;

    // pip against `index` only: no other index, no local wheels, no
    // retries, a short wait.
    void use_index(const QString& index)
    {
        env_->set("PIP_INDEX_URL", index);
        // With /dev/null as its configuration file pip reads no configuration at all, so an index
        // set on the machine cannot slip in.
        env_->set("PIP_CONFIG_FILE", QStringLiteral("/dev/null"));
        env_->unset("PIP_FIND_LINKS");
        env_->unset("PIP_EXTRA_INDEX_URL");
        env_->set("PIP_RETRIES", QStringLiteral("0"));
        env_->set("PIP_TIMEOUT", QStringLiteral("3"));
    }

private Q_SLOTS:
    void init() { env_ = std::make_unique<ScopedEnv>(); }
    void cleanup() { env_.reset(); }

    // The expected percents follow 4 + 84 × received / 1000, cut to whole numbers: 0 bytes give 4,
    // 250 give 25, 500 give 46 and 1,000 give 88. The install starts at 90.
    void pip_progress_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("percents");  // after each line that shows anything
        QTest::addColumn<QString>("last_text");
        // 1,000 bytes expected in all.
        QTest::newRow("a file's bytes") << QStringList{"  Downloading torch-2.16.0-cp311-cp311-manylinux_2_28_x86_64.whl (0.5 kB)",
                                                       "Progress 0 of 500", "Progress 250 of 500", "Progress 500 of 500"}
                                        << QList<int>{4, 4, 25, 46}
                                        << "Downloading torch (1 kB): 1 kB of about 1 kB";
        // A cached file brings no Progress lines, so its 500 bytes are counted as soon as it is
        // named: 4 + 42 = 46.
        QTest::newRow("a cached file counts whole")
            << QStringList{"  Using cached numpy-2.4.6-cp311-cp311-manylinux_2_28_x86_64.whl (0.5 kB)"} << QList<int>{46}
            << "Downloading numpy: 1 kB of about 1 kB";
        // The byte count that comes after the install has begun must not take the bar from 90 back
        // to 88, though its text is still that of the download.
        QTest::newRow("the install after the download, and bytes after it")
            << QStringList{"  Downloading a-1.0-py3-none-any.whl (1.0 kB)", "Progress 1000 of 1000",
                           "Installing collected packages: a", "Progress 1000 of 1000"}
            << QList<int>{4, 88, 90, 90} << "Downloading a (1 kB): 1 kB of about 1 kB";
        // 5,000 bytes against 1,000 expected would give far more than 100, so the percent stops at
        // 88. The text still tells the real amount.
        QTest::newRow("more than expected stays below the install")
            << QStringList{"  Downloading big-1.0-py3-none-any.whl (5.0 kB)", "Progress 5000 of 5000"}
            << QList<int>{4, 88} << "Downloading big (5 kB): 5 kB of about 1 kB";
    }

    void pip_progress()
    {
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, percents);
        QFETCH(QString, last_text);
        PipProgress pip(1000.0);
        QList<int> got;
        QString text;
        for (const QString& line : lines) {
            // A line with nothing to show adds no entry, so the comparison below checks how many
            // lines reported as well as their percents.
            if (const auto now = pip.feed(line)) {
                got.append(now->percent);
                text = now->text;
            }
        }
        QCOMPARE(got, percents);
        QCOMPARE(text, last_text);
    }

    void pip_failures_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kind");  // "network", "disk", "diffq"
        QTest::newRow("no route") << "WARNING: Retrying (Retry(total=0)) after connection broken by "
                                     "'NewConnectionError(\"Failed to establish a new connection: [Errno 111] "
                                     "Connection refused\")': /simple/demucs/"
                                  << "network";
        QTest::newRow("no name service") << "ERROR: Could not find a version that satisfies the requirement demucs "
                                            "(Temporary failure in name resolution)"
                                         << "network";
        // Having found no version at all counts as a network failure too, though the line names no
        // connection.
        QTest::newRow("nothing found") << "ERROR: No matching distribution found for demucs<5,>=4.1" << "network";
        QTest::newRow("a full disk") << "ERROR: Could not install packages due to an OSError: [Errno 28] No space "
                                        "left on device"
                                     << "disk";
        QTest::newRow("diffq not built") << "  ERROR: Failed building wheel for diffq" << "diffq";
    }

    void pip_failures()
    {
        QFETCH(QString, line);
        QFETCH(QString, kind);
        PipProgress pip(1000.0);
        pip.feed(line);
        // All three flags are checked for each line, so a line that sets the right one and also
        // another fails.
        QCOMPARE(pip.network_failed(), kind == QLatin1String("network"));
        QCOMPARE(pip.disk_full(), kind == QLatin1String("disk"));
        QCOMPARE(pip.diffq_failed(), kind == QLatin1String("diffq"));
        // The row for diffq begins with spaces, hence the trimming; the tail is what the set-up
        // can quote as pip's words.
        QVERIFY(pip.tail().contains(line.trimmed()));
    }

    // Where PyPI cannot be reached the set-up says so, and leaves nothing:
    // no environment, no link, and the one a killed set-up left is gone,
    // while the one a running set-up makes stays.
    void unreachable_pypi_leaves_nothing()
    {
        QTemporaryDir data;
        // The cast makes the product 64 bits wide: 6,500,000,000 does not fit in a 32-bit int.
        if (QStorageInfo(data.path()).bytesAvailable() < qint64(6500) * 1000 * 1000)
            QSKIP("less than 6.5 GB free: the set-up refuses before it starts");
        // Nothing is expected to listen on port 9 of loopback, so connections are refused at once
        // and pip fails without a long wait.
        use_index(QStringLiteral("http://127.0.0.1:9/simple"));
        const QString envs = data.filePath(QStringLiteral("demucs-envs"));
        const QString killed = QDir(envs).filePath(QStringLiteral("20261231-235959-kIlLeD"));
        const QString running = QDir(envs).filePath(QStringLiteral("20261231-235959-RuNnIn"));
        // Both folders get the same content, an empty bin and a lock file. Only the lock taken
        // below tells the running set-up from the killed one.
        for (const QString& folder : {killed, running}) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/bin")));
            QFile lock(QDir(folder).filePath(QStringLiteral(".stemdesk-owner.lock")));
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }
#ifdef Q_OS_UNIX
        // The running set-up's lock is held, as its process holds it.
        const int held = ::open(QFile::encodeName(QDir(running).filePath(QStringLiteral(".stemdesk-owner.lock"))).constData(),
                                O_RDWR | O_CLOEXEC);
        // A flock belongs to the opened file, not to the process, so another open of the same lock
        // file conflicts with it even inside this test. The descriptor must stay open until the
        // set-up has returned, since closing it gives the lock up.
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
#endif
        DemucsSetupConfig cfg;
        cfg.env_link = data.filePath(QStringLiteral("demucs"));
        QStringList steps;
        bool failed = false;
        try {
            set_up_demucs(cfg, [&](int, const QString& text) { steps.append(text); });
        } catch (const JobStopped&) {
            QFAIL("stopped");
        } catch (const std::exception& e) {
            failed = true;
            const QString said = QString::fromUtf8(e.what());
            QVERIFY2(said.startsWith(QStringLiteral("PyPI could not be reached, so Demucs could not be downloaded.\n"
                                                    "stemdesk needs the network once")),
                     qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("pip said:")), qPrintable(said));
        }
#ifdef Q_OS_UNIX
        ::close(held);
#endif
        // Also catches a set-up that returned without throwing, in which case none of the checks
        // on the message ran.
        QVERIFY(failed);
        // The first step names the versions and the size of the download, so the user hears of the
        // 3.2 GB before it begins.
        QVERIFY2(steps.first().startsWith(QStringLiteral("Setting up Demucs 4.1 with PyTorch in ")) &&
                     steps.first().contains(QStringLiteral("about 3.2 GB to download")),
                 qPrintable(steps.first()));
        // No "demucs" link beside the folder: it would be listed here if it led to an environment.
        QCOMPARE(entries(data.path()), QStringList{"demucs-envs"});
        // Both the killed set-up's folder and the one this run made are gone.
        QCOMPARE(entries(envs), QStringList{"20261231-235959-RuNnIn"});
    }

    // A stop while pip waits on the index ends pip and leaves nothing.
    void a_stop_leaves_nothing()
    {
        QTemporaryDir data;
        if (QStorageInfo(data.path()).bytesAvailable() < qint64(6500) * 1000 * 1000)
            QSKIP("less than 6.5 GB free: the set-up refuses before it starts");
        SilentServer index;
        QVERIFY(index.ok());
        use_index(index.url());
        // Replaces the 3 seconds of use_index(). With so short a wait pip could give up by itself,
        // and the set-up would end as a network failure instead of a stop.
        env_->set("PIP_TIMEOUT", QStringLiteral("120"));
        DemucsSetupConfig cfg;
        cfg.env_link = data.filePath(QStringLiteral("demucs"));
        std::stop_source stop;
        bool stopped = false;
        QString reached;
        // The set-up runs on a thread of its own, and the lambda only records what happened: the
        // Qt Test checks wait until after the join. Both handlers are needed, because an exception
        // leaving the thread's function would end the whole program. Any failure other than a stop
        // leaves stopped false.
        std::thread run([&] {
            try {
                set_up_demucs(cfg, [&](int, const QString& text) {
                    reached = text;
                    // The stop is asked for from inside the progress callback, as the step that
                    // sends pip to the silent index is announced. Rewording that step means
                    // changing this text as well, or the stop is not requested.
                    if (text.startsWith(QStringLiteral("Updating pip")))
                        stop.request_stop();
                }, stop.get_token());
            } catch (const JobStopped&) {
                stopped = true;
            } catch (const std::exception&) {
            }
        });
        // After the join, stopped and reached can be read without a race. The last step reached is
        // shown if the stop did not come through.
        run.join();
        QVERIFY2(stopped, qPrintable(reached));
        QCOMPARE(entries(data.filePath(QStringLiteral("demucs-envs"))), QStringList());
        // exists() follows a link and is false for one that leads nowhere, so isSymLink() is asked
        // as well.
        QVERIFY(!QFileInfo(cfg.env_link).exists() && !QFileInfo(cfg.env_link).isSymLink());
    }

    // A failed set-up leaves the environment that works where it is.
    void a_working_environment_is_kept()
    {
        QTemporaryDir data;
        if (QStorageInfo(data.path()).bytesAvailable() < qint64(6500) * 1000 * 1000)
            QSKIP("less than 6.5 GB free: the set-up refuses before it starts");
        use_index(QStringLiteral("http://127.0.0.1:9/simple"));
        const QString good = data.filePath(QStringLiteral("demucs-envs/20261130-120000-gOoD00"));
        QVERIFY(QDir().mkpath(good + QStringLiteral("/bin")));
        QFile marker(good + QStringLiteral("/bin/demucs"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        const QString link = data.filePath(QStringLiteral("demucs"));
        std::error_code ec;
        // The target is relative to the folder the link lies in. symLinkTarget() gives it back as
        // an absolute path, which is why it is compared with good below.
        std::filesystem::create_directory_symlink("demucs-envs/20261130-120000-gOoD00", link.toStdString(), ec);
        QVERIFY(!ec);
        DemucsSetupConfig cfg;
        cfg.env_link = link;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, set_up_demucs(cfg));
        QCOMPARE(QFileInfo(link).symLinkTarget(), good);
        QVERIFY(QFileInfo::exists(good + QStringLiteral("/bin/demucs")));
        // The old environment is the only one left, so the failed run has removed its own folder.
        QCOMPARE(entries(data.filePath(QStringLiteral("demucs-envs"))), QStringList{"20261130-120000-gOoD00"});
    }

    // A folder in the environment's place that the set-up did not make is
    // never replaced: said before anything is downloaded.
    void a_folder_of_someone_elses_stays()
    {
        QTemporaryDir data;
        // A real folder with a file in it, where the set-up would put its link.
        const QString theirs = data.filePath(QStringLiteral("demucs"));
        QVERIFY(QDir().mkpath(theirs));
        QFile kept(QDir(theirs).filePath(QStringLiteral("notes.txt")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("mine");
        kept.close();
        DemucsSetupConfig cfg;
        cfg.env_link = theirs;
        QString said;
        QStringList steps;
        try {
            set_up_demucs(cfg, [&](int, const QString& text) { steps.append(text); });
        } catch (const std::exception& e) {
            // If nothing is thrown, said stays empty and the check below fails.
            said = QString::fromUtf8(e.what());
        }
        QVERIFY2(said.startsWith(theirs + QStringLiteral(" is there already and was not made by stemdesk's set-up")),
                 qPrintable(said));
        // The text must match the set-up's own step letter for letter, the ellipsis included, for
        // this check to mean anything.
        QVERIFY(!steps.contains(QStringLiteral("Making the environment\u2026")));
        // Not even demucs-envs has been made, so the refusal comes before any folder is created.
        QCOMPARE(entries(data.path()), QStringList{"demucs"});
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(TestDemucsSetup)
#include "test_demucs_setup.moc"
