/*
 * Counts the processors this process may keep busy and runs functions on several threads at once.
 * The count starts from the CPU affinity mask and is lowered by the tightest control group quota
 * found. Both runners put their helpers on Tasks and use the calling thread as one more worker.
 * The helpers capture locals by reference, so each runner joins them before it looks at the
 * recorded failure or returns; after that join the failure can be read without its mutex.
 */
#include "core/task.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace stemdesk {

namespace {

// No value when the file cannot be opened, which the quota readers take as no limit from that
// file. Reading through the stream buffer needs no size beforehand; files under /proc report a
// size of 0.
std::optional<std::string> file_text(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t affinity_cores()
{
    // A set sized for the machine's processor count, grown while the
    // kernel's mask is larger than it (EINVAL).
    for (std::size_t cpus = std::max<std::size_t>(std::thread::hardware_concurrency(), 64); cpus <= 1u << 16;
         cpus *= 2) {
        const auto count = static_cast<int>(cpus);
        cpu_set_t* set = CPU_ALLOC(count);
        if (!set)
            break;
        // The set is allocated in whole words, so its size in bytes comes from the macro, and the
        // _S macros must be given the same size.
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int cores = got == 0 ? CPU_COUNT_S(size, set) : 0;
        // Kept before CPU_FREE, which may overwrite errno.
        const int error = errno;
        CPU_FREE(set);
        if (got == 0)
            return static_cast<std::size_t>(cores);
        // Only a set that is too small is cured by doubling it; any other error would come back on
        // each round.
        if (error != EINVAL)
            break;
    }
    // hardware_concurrency() may answer 0 when it does not know.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The smallest quota of the control group `group` ("/a/b") and the groups
// above it, in the hierarchy mounted at `root`; `quota_of` reads one
// group's folder.
std::optional<std::size_t> tightest_quota(const std::string& root, std::string group,
                                          const std::function<std::optional<std::size_t>(const std::string&)>& quota_of)
{
    std::optional<std::size_t> tightest;
    for (;;) {
        // For "/a/b" this reads root/a/b, root/a and then root itself. A limit on a parent binds
        // its children too, so the smallest of them counts.
        const std::optional<std::size_t> here = quota_of(root + group);
        if (here && (!tightest || *here < *tightest))
            tightest = here;
        if (group.empty() || group == "/")
            return tightest;
        const std::size_t slash = group.find_last_of('/');
        // Cutting at the last slash turns "/a" into "", the round that reads the root and returns.
        // A name without a slash is emptied too, so the loop always ends.
        group.resize(slash == std::string::npos ? 0 : slash);
    }
}

// The quota of this process's control groups, v2 and v1 alike
// (/proc/self/cgroup: "0::/path" for v2, "4:cpu,cpuacct:/path" for v1).
std::optional<std::size_t> cgroup_cores()
{
    const std::optional<std::string> groups = file_text("/proc/self/cgroup");
    if (!groups)
        return std::nullopt;
    const auto v2 = [](const std::string& folder) -> std::optional<std::size_t> {
        const std::optional<std::string> limit = file_text(folder + "/cpu.max");
        return limit ? cores_of_cpu_max(*limit) : std::nullopt;
    };
    const auto v1 = [](const std::string& folder) -> std::optional<std::size_t> {
        const std::optional<std::string> quota = file_text(folder + "/cpu.cfs_quota_us");
        const std::optional<std::string> period = file_text(folder + "/cpu.cfs_period_us");
        if (!quota || !period)
            return std::nullopt;
        // Puts the two v1 files into the "quota period" form of cpu.max, so that one parser serves
        // both; the newline after the quota is skipped as white space.
        return cores_of_cpu_max(*quota + " " + *period);
    };
    std::optional<std::size_t> tightest;
    const auto take = [&](std::optional<std::size_t> found) {
        if (found && (!tightest || *found < *tightest))
            tightest = found;
    };
    std::istringstream lines(*groups);
    for (std::string line; std::getline(lines, line);) {
        // In "4:cpu,cpuacct:/path" the colons at 1 and 13 give the controllers "cpu,cpuacct" and
        // the group "/path". Only the first two colons split, so a group's name may hold more of
        // them.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        // An empty controller list marks the v2 line. Its hierarchy is mounted at the top, or
        // under "unified" where v1 is mounted beside it; a folder that is not there gives no
        // limit.
        if (controllers.empty()) {
            take(tightest_quota("/sys/fs/cgroup", group, v2));
            take(tightest_quota("/sys/fs/cgroup/unified", group, v2));
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            // Whole names are compared, so that "cpuacct" or "cpuset" alone does not pass for
            // "cpu".
            if (name == "cpu") {
                take(tightest_quota("/sys/fs/cgroup/" + controllers, group, v1));
                if (controllers != "cpu")
                    take(tightest_quota("/sys/fs/cgroup/cpu", group, v1));
            }
        }
    }
    return tightest;
}

}  // namespace

std::optional<std::size_t> cores_of_cpu_max(std::string_view text)
{
    std::istringstream in{std::string(text)};
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max")
        return std::nullopt;
    long long micros = 0;
    const auto [end, fault] = std::from_chars(quota.data(), quota.data() + quota.size(), micros);
    // The whole word must be a number: from_chars alone would accept the leading digits of "15x".
    if (fault != std::errc() || end != quota.data() + quota.size() || micros <= 0)
        return std::nullopt;  // v1 writes -1 for no limit
    // Rounded up: 150000 over 100000 gives 249999 / 100000 = 2, and 50000 over 100000 gives 1.
    return static_cast<std::size_t>(std::max<long long>(1, (micros + period - 1) / period));
}

std::size_t usable_cores()
{
    // At least 1, because std::clamp needs its lower bound not to exceed the upper. With 8
    // allowed, a quota of 2 gives 2 and a quota of 16 gives 8.
    const std::size_t allowed = std::max<std::size_t>(1, affinity_cores());
    const std::optional<std::size_t> quota = cgroup_cores();
    return quota ? std::clamp<std::size_t>(*quota, 1, allowed) : allowed;
}

std::size_t worker_count()
{
    return usable_cores();
}

void parallel_for(std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& fn,
                  std::size_t threads)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    // Above every real index, so the first failure is always recorded.
    std::size_t failed_index = count;
    std::exception_ptr failure;

    auto work = [&](std::size_t worker) {
        for (;;) {
            if (failed.load())
                return;
            // Taken after the check of `failed`, and an index once taken is run. So all indexes
            // below a failed one have been run too, and the lowest failure is the one a plain loop
            // would meet.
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

    // A count of 0 gives 0 threads: no helper starts, and work(0) returns at its first index.
    threads = std::min(std::max<std::size_t>(threads, 1), count);
    std::vector<Task<void>> helpers;
    helpers.reserve(threads);
    for (std::size_t w = 1; w < threads; ++w) {
        try {
            // `w` is copied because the loop goes on changing it; `work` is shared by reference.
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
    // Records the failure of the lowest index. `stop` is called for the first failure only, and
    // after the lock is released, so that a task it wakes can record its own failure meanwhile.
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
    // Skipped when a thread could not be started: the first task might wait forever for the
    // missing one.
    if (!tasks.empty() && all_started)
        run(0);
    for (Task<void>& t : threads)
        t.get();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace stemdesk
