#pragma once

// A minimal fork-join helper for the repair's whole-song loops: no pool is
// kept between calls, so nothing outlives the call that started it.

#include <cstddef>
#include <functional>
#include <vector>

namespace stemdesk {

// How many threads parallel_for uses at most: the processor count, at least 1.
std::size_t worker_count();

// Calls fn(index, worker) once for every index in [0, count), on up to
// worker_count() threads, the calling thread being one of them; `worker` is
// in [0, worker_count()) and no two calls with the same worker run at the
// same time, so it can select per-thread scratch memory. Indexes are handed
// out in increasing order. After the first failure no new index starts;
// when all have ended, the failure of the lowest index is rethrown, which
// is the failure a plain loop in index order would have met first.
void parallel_for(std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& fn);

// Runs every task at once, each on a thread of its own (the calling thread
// runs the first), for stages of a pipeline that wait on each other. When a
// task fails, `stop` is called once, on the failing thread, to make the
// others return (a task that is told to stop returns without failing).
// When all have ended, the failure of the lowest index is rethrown. The
// thread count is the task count, whatever the processor count.
void run_together(const std::vector<std::function<void()>>& tasks, const std::function<void()>& stop);

}  // namespace stemdesk
