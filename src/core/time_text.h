#pragma once

// Numbers and times as people and tools write them: lenient decimal
// numbers, "1:30"-style times, and the texts of times the program prints
// or passes to other programs. Stateless; safe on any thread.

#include <QString>
#include <QVariant>

#include <optional>

namespace stemdesk {

// Reads a plain decimal number (optional sign, fraction, exponent). No value
// for anything else, including "inf", "nan", hex and comma decimals.
std::optional<double> parse_decimal(const QString& text);

// Numbers and truth values convert directly, anything else through its text;
// what does not read as a decimal number gives `fallback`.
double to_number(const QVariant& value, double fallback = 0.0);

// "90", "1:30", "1:02:03.5" ... to whole milliseconds (never negative);
// no value for empty or unreadable text. A null QString counts as empty.
std::optional<qint64> parse_time_to_ms(const QString& text);

// Milliseconds to seconds for external commands, raised to 0.0 if negative.
std::optional<double> ms_to_seconds(std::optional<qint64> ms);

// Whole seconds as "m:ss" below an hour, "h:mm:ss" from an hour on.
QString fmt_hms_from_seconds(double seconds);

// Milliseconds as a range's field shows them: "1:05", "1:05.5", "1:05.25"
// (the fraction only where there is one, to the millisecond).
QString range_time_text(qint64 ms);

// Shortest decimal text that reads back to the same double, always with a
// fractional part: 0.0, 10.0, 30.5.
QString seconds_text(double seconds);

}  // namespace stemdesk
