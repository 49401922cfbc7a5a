#pragma once

// SIGINT and SIGTERM caught instead of ending the program at once, so that a
// long command can end its child processes (which run in process groups of
// their own and so never see the terminal's Ctrl+C) before it exits.

#include <chrono>
#include <functional>
#include <stop_token>

namespace stemdesk {

// Catches SIGINT and SIGTERM for its lifetime and restores the earlier
// handling when it goes. The handler only records the signal's number (an
// atomic store, safe in a handler); whoever waits polls caught() and acts.
// At most one exists at a time; create and destroy it on one thread.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The number of the first signal caught since this watch began; 0 while
    // none. Safe from any thread.
    int caught() const;
    // How many signals were caught since this watch began. Safe from any
    // thread.
    int times_caught() const;
};

// How long the work may take to end after a stop request before the
// command ends without it.
inline constexpr std::chrono::seconds INTERRUPT_GRACE{60};

// Runs `work` on a Task of its own to its end while this thread watches for
// SIGINT and SIGTERM (through a watch that the caller holds) and turns the
// first into a stop request on `stop`; should the work not end, a second
// signal, or `grace` after the first, makes the process exit with 128 +
// the signal. Whatever
// `work` throws is rethrown.
void run_until_interrupted(const InterruptWatch& interrupts, std::stop_source& stop, const std::function<void()>& work,
                           std::chrono::milliseconds grace = INTERRUPT_GRACE);

}  // namespace stemdesk
