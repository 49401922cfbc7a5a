#pragma once

// The one way a long job runs off the window's thread: a worker object moved
// to a QThread of its own, reporting only through queued signals.
//
// A worker type W must offer:
//   using Config = ...;                      its request record
//   W(Config cfg, std::stop_token stop);     holds both; `stop` is requested
//                                            when the job is to end early
//   void run();                              the whole job, on the job's thread
//   signals progress(int, QString), finished(...), error(...)
// run() ends with exactly one finished or error, also when it stops early
// because its stop token was requested.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace stemdesk {

class JobTracker {
public:
    JobTracker() = default;
    JobTracker(const JobTracker&) = delete;
    JobTracker& operator=(const JobTracker&) = delete;

    // The start sequence. Window's thread only. Creates a thread and a worker
    // holding `cfg`, both without a parent, stores them in the owner's two
    // fields (before anything else can delete them), connects thread and
    // worker to the owner's slots and to their own teardown, and starts the
    // thread. Once the worker has sent finished or error it is deleted on its
    // thread, the thread quits, and the thread object is deleted on the
    // window's thread; the fields then read null.
    //
    // `connect_more`, when given, is called with the worker before its thread
    // starts, to connect the worker's other signals with nothing missed.
    //
    // Answers the job's stop source: requesting a stop ends the job early
    // (its child processes with it); it still ends with finished or error.
    template <typename Worker, typename Owner, typename ProgressSlot, typename FinishedSlot, typename ErrorSlot>
    std::stop_source start(Owner* owner, QPointer<QThread>& thread_field, QPointer<Worker>& worker_field,
        typename Worker::Config cfg, ProgressSlot on_progress, FinishedSlot on_finished, ErrorSlot on_error,
        const std::function<void(Worker*)>& connect_more = {})
    {
        auto* thread = new QThread;
        std::stop_source stop;
        auto* worker = new Worker(std::move(cfg), stop.get_token());
        thread_field = thread;
        worker_field = worker;
        worker->moveToThread(thread);

        QObject::connect(thread, &QThread::started, worker, &Worker::run);
        QObject::connect(worker, &Worker::progress, owner, on_progress);
        QObject::connect(worker, &Worker::finished, owner, on_finished);
        QObject::connect(worker, &Worker::error, owner, on_error);
        QObject::connect(worker, &Worker::finished, thread, &QThread::quit);
        QObject::connect(worker, &Worker::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &Worker::error, thread, &QThread::quit);
        QObject::connect(worker, &Worker::error, worker, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // Counted on the job's thread, as it happens, before the window
        // sees the result.
        QObject::connect(worker, &Worker::finished, worker, [ended = ended_] { ++*ended; }, Qt::DirectConnection);
        QObject::connect(worker, &Worker::error, worker, [ended = ended_] { ++*ended; }, Qt::DirectConnection);
        if (connect_more)
            connect_more(worker);

        forget_ended_jobs();
        jobs_.push_back({thread, stop});
        thread->start();
        return stop;
    }

    // Asks every job still running to stop (which ends its child process),
    // makes its thread quit and waits for it, at most `limit` in all.
    // Window's thread only; the owner's slots see nothing of this, since no
    // event is processed meanwhile. Answers whether every thread ended.
    bool stop_all_and_wait(std::chrono::milliseconds limit);

    // Threads started here that have not ended yet.
    int running_count() const;
    // Jobs whose worker has sent its finished or error, whether the window
    // has taken the result or not. Safe from any thread.
    int ended_count() const { return ended_->load(); }

    // How long the window waits for its jobs when it goes away: ending a
    // child takes at most about two seconds (SIGTERM, then SIGKILL); this
    // leaves room for several jobs and a busy machine.
    static constexpr std::chrono::milliseconds TEARDOWN_LIMIT{10000};

private:
    struct Job {
        QPointer<QThread> thread;
        std::stop_source stop;
    };
    void forget_ended_jobs();
    std::vector<Job> jobs_;
    std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace stemdesk
