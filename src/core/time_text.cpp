/*
 * Reads typed numbers and times into values and writes values back as text. parse_decimal() is the
 * one gate for text: times go through it part by part, and to_number() falls back on it. Times are
 * worked out as doubles and then brought into the range of qint64, because casting a double
 * outside that range is undefined.
 */
#include "core/time_text.h"

#include <algorithm>

#include <QRegularExpression>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

namespace stemdesk {

std::optional<double> parse_decimal(const QString& text)
{
    // Accepts "5." and ".5" but not a lone ".". The end is \z and not $, which would also match
    // before a final newline.
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // toDouble reports overflow as failure; an out-of-range exponent is
    // infinity as far as the callers are concerned.
    if (!ok)
        return std::numeric_limits<double>::infinity();
    return v;
}

std::optional<qint64> parse_time_to_ms(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;

    double total = 0.0;
    if (!t.contains(QLatin1Char(':'))) {
        const auto v = parse_decimal(t);
        if (!v)
            return std::nullopt;
        total = *v;
    } else {
        const QStringList parts = t.split(QLatin1Char(':'));
        if (parts.size() != 2 && parts.size() != 3)
            return std::nullopt;
        // The parts are not held below 60: "1:90" is 150 seconds.
        std::vector<double> values;
        for (const QString& part : parts) {
            const auto v = parse_decimal(part.trimmed());
            if (!v)
                return std::nullopt;
            values.push_back(*v);
        }
        if (values.size() == 2)
            total = values[0] * 60.0 + values[1];
        else
            total = values[0] * 3600.0 + values[1] * 60.0 + values[2];
    }

    // Cut, not rounded, to whole milliseconds: "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5 seconds,
    // so 3723500.
    const double ms = std::trunc(total * 1000.0);
    // An overflowing number such as "1e999" arrives here as infinity and counts as unreadable.
    if (!std::isfinite(ms))
        return std::nullopt;
    if (ms <= 0.0)
        return 0;
    // As a double the largest qint64 rounds up to 2^63, which no longer fits, so equality must be
    // caught as well.
    if (ms >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(ms);
}

std::optional<double> ms_to_seconds(std::optional<qint64> ms)
{
    if (!ms)
        return std::nullopt;
    const double s = static_cast<double>(*ms) / 1000.0;
    return s < 0.0 ? 0.0 : s;
}

QString fmt_hms_from_seconds(double seconds)
{
    // Stays 0 for negative, infinite and NaN input, which all print as "0:00".
    qint64 total = 0;
    if (std::isfinite(seconds) && seconds > 0.0)
        total = seconds >= 9.0e18 ? std::numeric_limits<qint64>::max() / 2
                                  : static_cast<qint64>(std::trunc(seconds));
    // 3725.9 is cut to 3725: 1 hour, rest 125, so 2 minutes and 5 seconds, "1:02:05".
    const qint64 hours = total / 3600;
    const qint64 rest = total % 3600;
    const qint64 minutes = rest / 60;
    const qint64 secs = rest % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

double to_number(const QVariant& value, double fallback)
{
    if (!value.isValid() || value.isNull())
        return fallback;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        break;
    }
    // Strings come this way, and any other type that has a text form; a type without one gives an
    // empty text and so the fallback.
    if (const auto v = parse_decimal(value.toString()))
        return *v;
    return fallback;
}

QString range_time_text(qint64 ms)
{
    const qint64 whole = std::max<qint64>(0, ms);
    QString text = fmt_hms_from_seconds(static_cast<double>(whole / 1000));
    if (const qint64 fraction = whole % 1000; fraction != 0) {
        // Padded to three digits before zeros are cut from the end: 65250 ms gives "250", then
        // "25", so "1:05.25", while 5 ms gives "0:00.005". The fraction is not 0 here, so a digit
        // always remains.
        QString digits = QStringLiteral("%1").arg(fraction, 3, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return text;
}

QString seconds_text(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0.0");
    // The shortest digits that read back to the same value, but always in
    // positional form: ffmpeg and yt-dlp read "1e+09" as something else.
    char buffer[400];
    // The largest double has 309 digits before the point in this form, which the buffer holds.
    const auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), seconds, std::chars_format::fixed);
    QString s = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QStringLiteral("0");
    // Whole values come without a point: 30 gives "30", which becomes "30.0".
    if (!s.contains(QLatin1Char('.')))
        s += QStringLiteral(".0");
    return s;
}
}  // namespace stemdesk
