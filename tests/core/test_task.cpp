// The one way work leaves the calling thread: a Task's result and failure,
// its stop on destruction, and parallel_for and run_together's failures.

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/interrupt_watch.h"
#include "core/task.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace stemdesk;

class TestTask : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_task_gives_its_result_or_its_failure()
    {
        Task<std::string> fine([](std::stop_token) { return std::string("stems"); });
        QCOMPARE(fine.get(), std::string("stems"));

        Task<int> failing([](std::stop_token) -> int { throw std::runtime_error("no drums"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing.get());
    }

    // A task that waits for its stop is ended, not left behind, when it
    // goes; wait_for tells a running task from an ended one.
    void a_task_is_stopped_and_joined_when_it_goes()
    {
        std::atomic<bool> ended{false};
        {
            Task<void> waiting([&](std::stop_token stop) {
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ended = true;
            });
            QVERIFY(!waiting.wait_for(std::chrono::milliseconds(20)));
        }
        QVERIFY(ended);
    }

    void parallel_for_runs_every_index_once_and_rethrows_the_first_failure_data()
    {
        QTest::addColumn<std::size_t>("threads");
        QTest::newRow("one thread") << std::size_t{1};
        QTest::newRow("the processors") << worker_count();
        QTest::newRow("more than indexes") << std::size_t{64};
    }
    void parallel_for_runs_every_index_once_and_rethrows_the_first_failure()
    {
        QFETCH(std::size_t, threads);
        std::vector<std::atomic<int>> runs(40);
        std::set<std::size_t> workers;
        std::mutex mutex;
        parallel_for(
            runs.size(),
            [&](std::size_t i, std::size_t worker) {
                ++runs[i];
                const std::lock_guard<std::mutex> lock(mutex);
                workers.insert(worker);
            },
            threads);
        for (const std::atomic<int>& r : runs)
            QCOMPARE(r.load(), 1);
        QVERIFY(*workers.rbegin() < std::max<std::size_t>(threads, 1));

        try {
            parallel_for(
                10,
                [](std::size_t i, std::size_t) {
                    if (i == 3 || i == 7)
                        throw std::runtime_error(std::to_string(i));
                },
                threads);
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QCOMPARE(std::string(e.what()), std::string("3"));
        }
    }

    // Stages that wait on each other: one failing stops the others, and its
    // failure is the one told.
    void run_together_stops_the_others_when_one_fails()
    {
        std::atomic<bool> stopped{false};
        const auto wait_for_stop = [&] {
            while (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        try {
            run_together({wait_for_stop, [] { throw std::runtime_error("decoder"); }, wait_for_stop},
                         [&] { stopped = true; });
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QCOMPARE(std::string(e.what()), std::string("decoder"));
        }
        QVERIFY(stopped);
    }

    // Ctrl+C ends a command whose work stops at once, and one whose work
    // never returns (a library call that loops) after the grace period or
    // at a second Ctrl+C.
    void an_interrupted_command_ends_data()
    {
        QTest::addColumn<bool>("work_stops");
        QTest::addColumn<int>("signals");
        QTest::addColumn<int>("grace_ms");
        QTest::addColumn<int>("status");
        QTest::newRow("work that stops") << true << 1 << 60000 << 0;
        QTest::newRow("work that never returns") << false << 1 << 200 << 128 + SIGINT;
        QTest::newRow("Ctrl+C twice") << false << 2 << 60000 << 128 + SIGINT;
    }
    void an_interrupted_command_ends()
    {
        QFETCH(bool, work_stops);
        QFETCH(int, signals);
        QFETCH(int, grace_ms);
        QFETCH(int, status);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const InterruptWatch interrupts;
            std::stop_source stop;
            for (int i = 0; i < signals; ++i)
                ::kill(::getpid(), SIGINT);
            run_until_interrupted(
                interrupts, stop,
                [&] {
                    while (!work_stops || !stop.stop_requested())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                },
                std::chrono::milliseconds(grace_ms));
            std::_Exit(0);
        }
        int wait_status = 0;
        QCOMPARE(::waitpid(child, &wait_status, 0), child);
        QVERIFY(WIFEXITED(wait_status));
        QCOMPARE(WEXITSTATUS(wait_status), status);
    }
};

QTEST_GUILESS_MAIN(TestTask)
#include "test_task.moc"
