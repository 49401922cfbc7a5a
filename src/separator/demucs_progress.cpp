#include "separator/demucs_progress.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "core/time_text.h"

namespace stemdesk {

namespace {

// A time field of tqdm ("02:03" or "1:02:03"), in seconds; hours and
// minutes of any length are read (in 64 bits, with at most nine digits
// each); longer ones give none.
std::optional<qint64> clock_seconds(const QRegularExpressionMatch& m, int first)
{
    if (!m.hasMatch() || m.capturedLength(first) > 9 || m.capturedLength(first + 1) > 9)
        return std::nullopt;
    return m.captured(first).toLongLong() * 3600 + m.captured(first + 1).toLongLong() * 60 +
           m.captured(first + 2).toLongLong();
}

QString percent_text(int percent)
{
    return QStringLiteral("%1%").arg(percent);
}

}  // namespace

std::optional<SeparatorProgress> parse_separator_progress(const QString& line)
{
    // Demucs's own bar: " 45%|████▌     | 5.85/11.7 [00:02<00:03,  1.50seconds/s]";
    // a download's: "htdemucs.yaml: 100%|██████| 1.2k/1.2k [00:00<00:00, 4.1MB/s]"
    // or PyTorch's " 45%|████▌     | 37.6M/84.1M [00:02<00:03, 15.2MB/s]".
    static const QRegularExpression bar(QStringLiteral("^(?:[^|]{0,200}?:\\s*)?(\\d{1,3})%\\|"));
    static const QRegularExpression times(
        QStringLiteral("\\[(?:(\\d+):)?(\\d+):(\\d{2})<(?:(?:(\\d+):)?(\\d+):(\\d{2}))?[^\\]]*\\]"));
    static const QRegularExpression seconds_unit(QStringLiteral("seconds/s\\]|s/seconds\\]"));
    const QString text = line.trimmed();
    const QRegularExpressionMatch m = bar.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    SeparatorProgress progress;
    progress.percent = std::min(100, m.captured(1).toInt());
    progress.separation = seconds_unit.match(text).hasMatch();
    const QRegularExpressionMatch t = times.match(text);
    if (t.hasMatch()) {
        progress.elapsed_s = clock_seconds(t, 1);
        if (t.capturedLength(6) > 0)
            progress.remaining_s = clock_seconds(t, 4);
    }
    return progress;
}

int expected_bars(int bag_size, int shifts)
{
    return std::max(1, bag_size) * std::max(1, shifts);
}

std::optional<int> announced_bag_size(const QString& line)
{
    static const QRegularExpression announce(QStringLiteral("Selected model is a bag of (\\d{1,4}) models"));
    const QRegularExpressionMatch m = announce.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return std::max(1, m.captured(1).toInt());
}

DemucsProgress::DemucsProgress(QString model, int bag_size, int shifts)
    : model_(std::move(model)), shifts_(shifts), expected_(expected_bars(bag_size, shifts))
{
}

DemucsProgress::Report DemucsProgress::feed(const QString& line)
{
    if (const auto bag = announced_bag_size(line)) {
        expected_ = std::max(expected_bars(*bag, shifts_), bars_seen());
        return {percent_, text_ = QStringLiteral("Processing... ") + line};
    }
    const auto bar = parse_separator_progress(line);
    if (!bar) {
        // Demucs's own notices are shown; anything else it prints (a
        // traceback, a library's warning) says nothing of its progress and
        // reaches the user with a failure.
        // (Where Demucs stores the stems is the run's own staging folder.)
        static const QRegularExpression separating(QStringLiteral("^Separating track (.+)$"));
        if (const QRegularExpressionMatch m = separating.match(line); m.hasMatch())
            text_ = QStringLiteral("Processing... Separating %1").arg(QFileInfo(m.captured(1)).fileName());
        else if (line.startsWith(QLatin1String("Selected model ")))
            text_ = QStringLiteral("Processing... ") + line.section(QLatin1Char('.'), 0, 0) + QLatin1Char('.');
        else if (line.startsWith(QLatin1String("Downloading: ")))
            text_ = QStringLiteral("Downloading %1\u2026").arg(model_);
        return {percent_, text_};
    }
    if (!bar->separation) {
        // A model's first use: its weights come before any separating.
        return {percent_, text_ = QStringLiteral("Downloading %1\u2026 %2").arg(model_, percent_text(bar->percent))};
    }
    // Every bar starts at 0 %: a lower percentage than the last one is the
    // next bar (a bar's last redraw repeats its 100 %).
    if (in_bar_ && bar->percent < bar_percent_)
        ++bars_done_;
    in_bar_ = true;
    bar_percent_ = bar->percent;
    // More bars than were expected (a bag that did not say so) stay below
    // the end: the value never goes backwards.
    expected_ = std::max(expected_, bars_seen());
    const double whole = (bars_done_ + bar->percent / 100.0) / expected_;
    const int pct = FIRST_PCT + static_cast<int>(whole * (LAST_RUNNING_PCT - FIRST_PCT));
    percent_ = std::clamp(pct, percent_, LAST_RUNNING_PCT);

    QString text = QStringLiteral("Processing... ") + percent_text(static_cast<int>(whole * 100.0));
    if (bar->remaining_s) {
        // The bars still to come take as long as this one takes in all.
        const qint64 per_bar = bar->elapsed_s.value_or(0) + *bar->remaining_s;
        const qint64 later = expected_ - bars_done_ - 1;
        // A bar's claim may be any size: the sum saturates.
        const qint64 left = later > 0 && per_bar > (INT64_MAX - *bar->remaining_s) / later
                                ? INT64_MAX
                                : *bar->remaining_s + later * per_bar;
        if (left < INT64_MAX)
            text += QStringLiteral(" \u2014 about %1 left").arg(fmt_hms_from_seconds(static_cast<double>(left)));
    }
    text_ = text;
    return {percent_, text};
}

}  // namespace stemdesk
