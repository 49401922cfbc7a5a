#pragma once

// A bounded hand-over of blocks between two threads: one puts, the other
// gets, and neither runs more than `capacity` blocks ahead of the other.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace stemdesk {

// Blocks of values handed from one thread to another, at most `capacity`
// waiting. The vectors go round: put() gives back an emptied one that get()
// left, so that their storage is reused rather than allocated anew. After
// abort(), every call returns false at once.
template <class T>
class BlockPipe {
public:
    explicit BlockPipe(std::size_t capacity) : capacity_(capacity) {}

    // Hands `block` on (waiting while the pipe is full) and leaves an empty
    // one in its place; false when aborted.
    bool put(std::vector<T>& block)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return aborted_ || full_.size() < capacity_; });
        if (aborted_)
            return false;
        full_.push_back(std::move(block));
        block.clear();
        if (!spares_.empty()) {
            block = std::move(spares_.back());
            spares_.pop_back();
        }
        filled_.notify_one();
        return true;
    }

    // Takes the next block into `block` (waiting while none is there);
    // false at the end (after close()) or when aborted.
    bool get(std::vector<T>& block)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [&] { return aborted_ || closed_ || !full_.empty(); });
        if (aborted_ || full_.empty())
            return false;
        block.clear();
        spares_.push_back(std::move(block));
        block = std::move(full_.front());
        full_.pop_front();
        space_.notify_one();
        return true;
    }

    // No more blocks will come.
    void close()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        filled_.notify_all();
    }

    void abort()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        filled_.notify_all();
        space_.notify_all();
    }

    bool aborted() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return aborted_;
    }

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::condition_variable filled_;
    std::deque<std::vector<T>> full_;
    std::vector<std::vector<T>> spares_;
    bool closed_ = false;
    bool aborted_ = false;
};

// Aborts a pipe when it goes out of scope, so that a thread waiting on it
// ends (declared after that thread, it is destroyed before it is joined).
template <class T>
class AbortOnExit {
public:
    explicit AbortOnExit(BlockPipe<T>& pipe) : pipe_(pipe) {}
    ~AbortOnExit() { pipe_.abort(); }
    AbortOnExit(const AbortOnExit&) = delete;
    AbortOnExit& operator=(const AbortOnExit&) = delete;

private:
    BlockPipe<T>& pipe_;
};

}  // namespace stemdesk
