#pragma once

// SIGINT and SIGTERM caught instead of ending the program at once, so that a
// long command can end its child processes (which run in process groups of
// their own and so never see the terminal's Ctrl+C) before it exits.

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
};

}  // namespace stemdesk
