#pragma once

// The one way work leaves the calling thread, besides the window's jobs
// (jobs/job_tracker, whose workers are QObjects on QThreads of their own):
// a Task runs one function on a thread of its own, hands it a stop token,
// and gives back its result or its failure; run_together() and
// parallel_for() run several at once on Tasks. Nothing outlives its Task:
// the destructor requests the stop and joins.
//
// What a task reads of its caller it gets as its own copy, or reads only:
// Qt's implicitly shared containers (QList, QString) may be read from
// several threads, but a non-const call on a shared one (operator[],
// detach) from two threads at once corrupts it.
//
// A Task is used by the thread that made it (start, stop, wait, get).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace stemdesk {

template <typename R>
class Task {
public:
    // Starts `fn(std::stop_token)` on a thread of its own. Throws
    // std::system_error when no thread can be had.
    template <typename F>
    explicit Task(F&& fn) : state_(std::make_shared<State>())
    {
        thread_ = std::jthread([state = state_, fn = std::forward<F>(fn)](std::stop_token stop) mutable {
            try {
                if constexpr (std::is_void_v<R>)
                    fn(stop);
                else
                    state->value.emplace(fn(stop));
            } catch (...) {
                state->failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
            }
            state->ended.notify_all();
        });
    }

    // Requests the stop and waits for the function's end.
    ~Task()
    {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;  // ends the task it held first

    void request_stop() { thread_.request_stop(); }
    std::stop_source stop_source() { return thread_.get_stop_source(); }

    // Whether the function has ended, waiting up to `limit` for it.
    bool wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->ended.wait_for(lock, limit, [&] { return state_->done; });
    }

    // Waits for the end; the function's result, or its failure rethrown.
    R get()
    {
        if (thread_.joinable())
            thread_.join();
        if (state_->failure)
            std::rethrow_exception(state_->failure);
        if constexpr (!std::is_void_v<R>)
            return std::move(*state_->value);
    }

private:
    struct Empty {};
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<R>, Empty, R>> value;
    };
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

// The processors this process may keep busy at once: those its CPU
// affinity allows (sched_getaffinity, which taskset and container
// runtimes set), fewer where its control group's CPU quota allows fewer
// (cgroup v2's cpu.max, or v1's cpu.cfs_quota_us over cpu.cfs_period_us,
// rounded up), and at least 1. std::thread::hardware_concurrency() counts
// the machine's processors, whichever of them the process may use. Read
// anew on every call (a few small files).
std::size_t usable_cores();

// The processors a quota allows: cgroup v2's cpu.max text ("150000 100000":
// quota and period in microseconds, rounded up: 2), or no value when it
// sets no limit ("max 100000") or cannot be read. usable_cores()'s reading
// of the file, apart for its tests.
std::optional<std::size_t> cores_of_cpu_max(std::string_view text);

// How many threads parallel_for uses at most: usable_cores().
std::size_t worker_count();

// Calls fn(index, worker) once for every index in [0, count), on up to
// `threads` threads (the processor count unless told; more for work that
// mostly waits on a disk), the calling thread being one of them; `worker`
// is in [0, threads) and no two calls with the same worker run at the
// same time, so it can select per-thread scratch memory. Indexes are handed
// out in increasing order. After the first failure no new index starts;
// when all have ended, the failure of the lowest index is rethrown, which
// is the failure a plain loop in index order would have met first.
void parallel_for(std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& fn,
                  std::size_t threads = worker_count());

// Runs every task at once, each on a thread of its own (the calling thread
// runs the first), for stages of a pipeline that wait on each other. When a
// task fails, `stop` is called once, on the failing thread, to make the
// others return (a task that is told to stop returns without failing).
// When all have ended, the failure of the lowest index is rethrown. The
// thread count is the task count, whatever the processor count.
void run_together(const std::vector<std::function<void()>>& tasks, const std::function<void()>& stop);

}  // namespace stemdesk
