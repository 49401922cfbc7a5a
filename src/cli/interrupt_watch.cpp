#include "cli/interrupt_watch.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <iterator>

#include "core/task.h"

namespace stemdesk {

namespace {

// Only lock-free atomics may be touched in a signal handler.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void record_signal(int sig)
{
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

void run_until_interrupted(const InterruptWatch& interrupts, std::stop_source& stop, const std::function<void()>& work)
{
    Task<void> worker([&work](std::stop_token) { work(); });
    while (!worker.wait_for(std::chrono::milliseconds(50))) {
        if (interrupts.caught() != 0)
            stop.request_stop();
    }
    worker.get();
}

}  // namespace stemdesk
