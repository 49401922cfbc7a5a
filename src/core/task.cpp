#include "core/task.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace stemdesk {

std::size_t worker_count()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallel_for(std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& fn,
                  std::size_t threads)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::size_t failed_index = count;
    std::exception_ptr failure;

    auto work = [&](std::size_t worker) {
        for (;;) {
            if (failed.load())
                return;
            const std::size_t index = next.fetch_add(1);
            if (index >= count)
                return;
            try {
                fn(index, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_mutex);
                if (index < failed_index) {
                    failed_index = index;
                    failure = std::current_exception();
                }
                failed.store(true);
            }
        }
    };

    threads = std::min(std::max<std::size_t>(threads, 1), count);
    std::vector<Task<void>> helpers;
    helpers.reserve(threads);
    for (std::size_t w = 1; w < threads; ++w) {
        try {
            helpers.emplace_back([&work, w](std::stop_token) { work(w); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the others share the work
        }
    }
    work(0);
    for (Task<void>& t : helpers)
        t.get();
    if (failure)
        std::rethrow_exception(failure);
}

void run_together(const std::vector<std::function<void()>>& tasks, const std::function<void()>& stop)
{
    std::mutex failure_mutex;
    std::size_t failed_index = tasks.size();
    std::exception_ptr failure;
    auto fail = [&](std::size_t index, std::exception_ptr e) {
        bool first = false;
        {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            first = !failure;
            if (index < failed_index) {
                failed_index = index;
                failure = std::move(e);
            }
        }
        if (first)
            stop();
    };
    auto run = [&](std::size_t index) {
        try {
            tasks[index]();
        } catch (...) {
            fail(index, std::current_exception());
        }
    };

    std::vector<Task<void>> threads;
    threads.reserve(tasks.size());
    bool all_started = true;
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        try {
            threads.emplace_back([&run, i](std::stop_token) { run(i); });
        } catch (...) {
            // The stages wait on each other: without this one the others
            // cannot finish, so they are stopped.
            fail(i, std::current_exception());
            all_started = false;
            break;
        }
    }
    if (!tasks.empty() && all_started)
        run(0);
    for (Task<void>& t : threads)
        t.get();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace stemdesk
