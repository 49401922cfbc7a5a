#include "cli/interrupt_watch.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "core/task.h"

namespace stemdesk {

namespace {

// Only lock-free atomics may be touched in a signal handler.
std::atomic<int> caught_signal{0};
std::atomic<int> caught_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

void record_signal(int sig)
{
    // Counted first: whoever sees the signal sees it counted.
    caught_count.fetch_add(1);
    int none = 0;
    caught_signal.compare_exchange_strong(none, sig);
}

constexpr int WATCHED[] = {SIGINT, SIGTERM};

#ifdef Q_OS_UNIX
struct sigaction previous[std::size(WATCHED)];
#else
void (*previous[std::size(WATCHED)])(int);
#endif

}  // namespace

InterruptWatch::InterruptWatch()
{
    caught_signal.store(0);
    caught_count.store(0);
    for (std::size_t i = 0; i < std::size(WATCHED); ++i) {
#ifdef Q_OS_UNIX
        struct sigaction action = {};
        action.sa_handler = record_signal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls resume: the handler asks nothing of them.
        action.sa_flags = SA_RESTART;
        ::sigaction(WATCHED[i], &action, &previous[i]);
#else
        previous[i] = std::signal(WATCHED[i], record_signal);
#endif
    }
}

InterruptWatch::~InterruptWatch()
{
    for (std::size_t i = 0; i < std::size(WATCHED); ++i) {
#ifdef Q_OS_UNIX
        ::sigaction(WATCHED[i], &previous[i], nullptr);
#else
        std::signal(WATCHED[i], previous[i]);
#endif
    }
}

int InterruptWatch::caught() const
{
    return caught_signal.load();
}

int InterruptWatch::times_caught() const
{
    return caught_count.load();
}

void run_until_interrupted(const InterruptWatch& interrupts, std::stop_source& stop, const std::function<void()>& work,
                           std::chrono::milliseconds grace)
{
    Task<void> worker([&work](std::stop_token) { work(); });
    std::optional<std::chrono::steady_clock::time_point> asked;
    while (!worker.wait_for(std::chrono::milliseconds(50))) {
        const int sig = interrupts.caught();
        if (sig == 0)
            continue;
        stop.request_stop();
        if (!asked)
            asked = std::chrono::steady_clock::now();
        // The work ends within moments of a stop, unless a library call it
        // waits in never returns (a file that makes a decoder loop): then
        // a second signal, or the first after `grace`, still ends the
        // command. Its child processes end with it (their keepers see to
        // that); nothing of the user's is open for writing but through a
        // temporary file.
        if (interrupts.times_caught() > 1 || std::chrono::steady_clock::now() - *asked > grace) {
            std::fputs("stemdesk-cli: interrupted; the work did not stop, so it was left unfinished.\n", stderr);
            std::fflush(stderr);
            std::_Exit(128 + sig);
        }
    }
    worker.get();
}

}  // namespace stemdesk
