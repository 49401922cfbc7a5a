#pragma once

// Waveform overviews: the lowest and highest sample (over all channels) of
// each bucket of a file's frames, read from disk block by block. A file
// has at most MAX_BUCKETS buckets whatever its length, so an overview
// stays small (about 130 KB at most).

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/task.h"

namespace stemdesk {

struct WaveformOverview {
    int sample_rate = 0;
    std::int64_t frames = 0;         // the file's frames, at its own rate
    std::int64_t bucket_frames = 1;  // file frames per bucket (the last may hold fewer)
    std::vector<float> mins;
    std::vector<float> maxs;

    double seconds() const { return sample_rate > 0 ? static_cast<double>(frames) / sample_rate : 0.0; }
    // The lowest and highest sample between two times in seconds (at least
    // one bucket); {0, 0} outside the file.
    std::pair<float, float> range(double from_s, double to_s) const;
};

inline constexpr std::int64_t MAX_BUCKETS = 16384;

// Reads `path` to its real end, whatever its header says (an MP3 without a
// frame count, which libsndfile reads only in part, through ffmpeg when
// HAS_FFMPEG), and computes its overview: buckets of the smallest power of
// two of at least 16 frames that keeps their count within MAX_BUCKETS.
// Returns nullptr when `cancel` became true; throws std::runtime_error
// naming the file when it cannot be read.
std::shared_ptr<const WaveformOverview> compute_overview(const QString& path,
                                                         const std::atomic<bool>* cancel = nullptr);

// Computes overviews on background Tasks (as many as there are processors,
// each taking the next file asked for) and hands each back on the thread
// this object lives in; it is used from that thread only. Destroying it cancels what is still
// running and waits for it (a block of reading at most).
class OverviewLoader : public QObject {
    Q_OBJECT
public:
    explicit OverviewLoader(QObject* parent = nullptr);
    ~OverviewLoader() override;

    // Starts computing the overview of `path`; `id` comes back with it.
    void load(int id, const QString& path);
    // Waits until everything started has finished (the results may still
    // be on their way through the event loop).
    void wait();

Q_SIGNALS:
    void ready(int id, std::shared_ptr<const stemdesk::WaveformOverview> overview);
    void failed(int id, const QString& reason);

private:
    void compute_waiting();

    std::shared_ptr<std::atomic<bool>> cancel_;
    std::mutex mutex_;
    std::deque<std::pair<int, QString>> waiting_;  // under mutex_
    std::size_t computing_ = 0;                    // Tasks taking from waiting_, under mutex_
    std::vector<Task<void>> tasks_;

};

}  // namespace stemdesk
