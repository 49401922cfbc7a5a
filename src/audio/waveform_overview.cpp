#include "audio/waveform_overview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "audio/ffmpeg_pcm.h"
#include "audio/mp3_header.h"
#include "audio/sample_faults.h"
#include "audio/sound_file.h"

namespace stemdesk {

namespace {

constexpr std::size_t READ_FRAMES = 1 << 15;
constexpr std::int64_t MIN_BUCKET_FRAMES = 16;

}  // namespace

std::pair<float, float> WaveformOverview::range(double from_s, double to_s) const
{
    const auto count = static_cast<std::int64_t>(mins.size());
    if (count == 0 || sample_rate <= 0)
        return {0.0f, 0.0f};
    const double per_second = static_cast<double>(sample_rate) / static_cast<double>(bucket_frames);
    const auto first = static_cast<std::int64_t>(std::floor(from_s * per_second));
    auto last = static_cast<std::int64_t>(std::ceil(to_s * per_second));
    last = std::max(last, first + 1);
    if (last <= 0 || first >= count)
        return {0.0f, 0.0f};
    const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(first, 0));
    const auto hi = static_cast<std::size_t>(std::min(last, count));
    return {*std::min_element(mins.begin() + static_cast<std::ptrdiff_t>(lo), mins.begin() + static_cast<std::ptrdiff_t>(hi)),
            *std::max_element(maxs.begin() + static_cast<std::ptrdiff_t>(lo), maxs.begin() + static_cast<std::ptrdiff_t>(hi))};
}

std::shared_ptr<const WaveformOverview> compute_overview(const QString& path, const std::atomic<bool>* cancel)
{
    SoundFileReader reader(path);
    auto overview = std::make_shared<WaveformOverview>();
    overview->sample_rate = reader.sample_rate();
    overview->bucket_frames = MIN_BUCKET_FRAMES;
    const auto channels = static_cast<std::size_t>(reader.channels());

    // libsndfile ends an MP3 without a frame count where its estimate of
    // the length ends, which may be a small part of the song: ffmpeg
    // decodes such a file whole, at the rate and with the channels
    // libsndfile found.
    std::unique_ptr<FfmpegPcmReader> decoder;
    if (reader.is_mp3() && !mp3_counts_its_frames(path))
        decoder = FfmpegPcmReader::start(path, reader.channels(), reader.sample_rate());
    std::vector<float> decoded(decoder ? READ_FRAMES * channels : 0);
    const auto read = [&](double* out) {
        if (!decoder)
            return reader.read(out, READ_FRAMES);
        const std::size_t got = decoder->read(decoded.data(), READ_FRAMES);
        std::copy_n(decoded.begin(), got * channels, out);
        return got;
    };
    overview->mins.reserve(static_cast<std::size_t>(MAX_BUCKETS));
    overview->maxs.reserve(static_cast<std::size_t>(MAX_BUCKETS));

    // The header's length is not trusted (it may be missing or lie): the
    // buckets start small, and whenever there are MAX_BUCKETS of them,
    // neighbours merge and the bucket size doubles. The count is even
    // then, so the bucket being filled starts on a boundary of the new size.
    const auto merge_pairs = [&overview] {
        std::vector<float>& mins = overview->mins;
        std::vector<float>& maxs = overview->maxs;
        for (std::size_t i = 0; 2 * i + 1 < mins.size(); ++i) {
            mins[i] = std::min(mins[2 * i], mins[2 * i + 1]);
            maxs[i] = std::max(maxs[2 * i], maxs[2 * i + 1]);
        }
        mins.resize(mins.size() / 2);
        maxs.resize(maxs.size() / 2);
        overview->bucket_frames *= 2;
    };

    std::vector<double> buffer(READ_FRAMES * channels);
    float lo = std::numeric_limits<float>::max();
    float hi = std::numeric_limits<float>::lowest();
    std::size_t in_bucket = 0;  // samples of the current bucket seen so far
    std::int64_t frames = 0;
    for (;;) {
        if (cancel && cancel->load())
            return nullptr;
        const std::size_t got = read(buffer.data());
        if (got == 0)
            break;
        frames += static_cast<std::int64_t>(got);
        const std::size_t samples = got * channels;
        // Drawn as they are played: NaN and wild samples are silence, not
        // a block of full scale.
        SampleFaults faults;
        silence_wild_samples(buffer.data(), samples, channels, got, faults);
        for (std::size_t i = 0; i < samples;) {
            const std::size_t bucket_samples = static_cast<std::size_t>(overview->bucket_frames) * channels;
            const std::size_t end = std::min(samples, i + (bucket_samples - in_bucket));
            double bucket_lo = lo;
            double bucket_hi = hi;
            for (std::size_t j = i; j < end; ++j) {
                bucket_lo = std::min(bucket_lo, buffer[j]);
                bucket_hi = std::max(bucket_hi, buffer[j]);
            }
            lo = static_cast<float>(bucket_lo);
            hi = static_cast<float>(bucket_hi);
            in_bucket += end - i;
            i = end;
            if (in_bucket == bucket_samples) {
                overview->mins.push_back(lo);
                overview->maxs.push_back(hi);
                lo = std::numeric_limits<float>::max();
                hi = std::numeric_limits<float>::lowest();
                in_bucket = 0;
                if (overview->mins.size() == static_cast<std::size_t>(MAX_BUCKETS))
                    merge_pairs();
            }
        }
    }
    if (in_bucket > 0) {
        overview->mins.push_back(lo);
        overview->maxs.push_back(hi);
    }
    overview->frames = frames;
    return overview;
}

OverviewLoader::OverviewLoader(QObject* parent) : QObject(parent), cancel_(std::make_shared<std::atomic<bool>>(false)) {}

OverviewLoader::~OverviewLoader()
{
    cancel_->store(true);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_.clear();
    }
    tasks_.clear();  // each ends within a block of reading
}

void OverviewLoader::wait()
{
    for (Task<void>& task : tasks_)
        task.get();
    tasks_.clear();
}

void OverviewLoader::load(int id, const QString& path)
{
    std::erase_if(tasks_, [](Task<void>& task) { return task.wait_for(std::chrono::milliseconds(0)); });
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_.emplace_back(id, path);
        if (computing_ >= worker_count())
            return;  // a running Task takes it
        ++computing_;
    }
    tasks_.emplace_back([this](std::stop_token) { compute_waiting(); });
}

// On a Task: computes what is waiting until nothing is. The destructor
// ends every Task before `this` goes; results posted to it and not yet
// delivered are dropped with it.
void OverviewLoader::compute_waiting()
{
    for (;;) {
        std::pair<int, QString> next;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) {
                --computing_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        const int id = next.first;
        try {
            auto overview = compute_overview(next.second, cancel_.get());
            if (overview)
                QMetaObject::invokeMethod(this, [this, id, overview] { Q_EMIT ready(id, overview); }, Qt::QueuedConnection);
        } catch (const std::exception& e) {
            QMetaObject::invokeMethod(
                this, [this, id, reason = QString::fromUtf8(e.what())] { Q_EMIT failed(id, reason); },
                Qt::QueuedConnection);
        }
    }
}

}  // namespace stemdesk
