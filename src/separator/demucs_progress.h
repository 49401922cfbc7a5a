#pragma once

// Reading Demucs's merged output for progress. Demucs draws one tqdm bar per
// model of its bag and per shift ("Selected model is a bag of 4 models. You
// will see that many progress bars per track."), each counting the song's
// pieces in seconds; a model's first use also draws the download's bars
// (the Hugging Face hub's, or PyTorch's for Demucs's older place). The
// overall percentage counts finished bars against those expected, so it
// never goes backwards, and the time left covers the bars still to come.
// Plain values; one DemucsProgress per run, on the thread that reads the
// output.

#include <QString>

#include <optional>

namespace stemdesk {

// What one line of a tqdm bar says: its percentage and, once known, the
// time it expects to need still.
struct SeparatorProgress {
    int percent = 0;
    std::optional<qint64> remaining_s;
    std::optional<qint64> elapsed_s;
    // A bar of the separation (its unit is seconds of the song), not of a
    // download.
    bool separation = true;
};
// No value for a line that is not a progress bar's (escapes already removed).
std::optional<SeparatorProgress> parse_separator_progress(const QString& line);

// How many bars a bag of `bag_size` models draws per track with `shifts`
// (0 and 1 both make one pass).
int expected_bars(int bag_size, int shifts);

// The bag size Demucs announces ("Selected model is a bag of 4 models."),
// or no value for another line.
std::optional<int> announced_bag_size(const QString& line);

class DemucsProgress {
public:
    // `model` names the download ("Downloading htdemucs…"); `bag_size` is
    // what the model is known to hold (1 when unknown: Demucs says so
    // before its first bar), `shifts` the run's.
    DemucsProgress(QString model, int bag_size, int shifts);

    // What the stems bar shows after one line of output, escapes removed:
    // the whole run's percentage, a download's, or one of Demucs's own
    // notices ("Separating track …"); other lines leave it as it was.
    struct Report {
        int percent = 0;
        QString text;
    };
    Report feed(const QString& line);

    // The bar's value before the first line and while nothing has moved.
    static constexpr int FIRST_PCT = 5;
    // The highest value while the separator runs (100 is for the stems
    // collected).
    static constexpr int LAST_RUNNING_PCT = 99;

    int percent() const { return percent_; }
    int bars_seen() const { return bars_done_ + (in_bar_ ? 1 : 0); }
    int bars_expected() const { return expected_; }

private:
    QString model_;
    int shifts_;
    int expected_;
    int bars_done_ = 0;
    bool in_bar_ = false;
    int bar_percent_ = 0;
    int percent_ = FIRST_PCT;
    QString text_ = QStringLiteral("Processing... ");
};

}  // namespace stemdesk
