/*
 * Turns the rows' controls into linear gains, and levels into text and back. effective_gains
 * settles mute, solo and level for each row; file_gains builds on it to spread a row's gain over
 * the song, the original stem and the repaired one. A level at or below LEVEL_MIN_DB means silence
 * throughout.
 */
#include "mixer/mix_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace stemdesk {

float level_gain(double level_db)
{
    if (!(level_db > LEVEL_MIN_DB))  // also catches NaN
        return 0.0f;
    return static_cast<float>(std::pow(10.0, std::min(level_db, LEVEL_MAX_DB) / 20.0));
}

std::vector<float> effective_gains(std::span<const StemControls> controls)
{
    const bool any_solo = std::any_of(controls.begin(), controls.end(), [](const StemControls& c) { return c.solo; });
    std::vector<float> gains;
    gains.reserve(controls.size());
    for (const StemControls& c : controls) {
        // Mute wins over solo: a row with both is silent, yet its solo still silences the others.
        const bool sounds = !c.mute && (!any_solo || c.solo);
        gains.push_back(sounds ? level_gain(c.level_db) : 0.0f);
    }
    return gains;
}

FileGains file_gains(std::span<const StemControls> controls, std::span<const RowKind> kinds, bool song)
{
    const std::size_t rows = kinds.size();
    if (controls.size() != rows + (song ? 1 : 0))
        throw std::invalid_argument("file_gains: one set of controls per row (and the remainder's) is needed");
    const std::vector<float> gains = effective_gains(controls);
    FileGains out;
    out.song = song ? gains[rows] : 0.0f;
    out.original.resize(rows);
    out.repaired.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const bool b = kinds[i].repairable && controls[i].repaired;
        // The song already carries this stem at the song's gain, so only the difference is added:
        // a row at 0.5 with the remainder at 0.75 takes its original at -0.25.
        const float taken = kinds[i].in_song ? out.song : 0.0f;
        out.original[i] = (b ? 0.0f : gains[i]) - taken;
        out.repaired[i] = b ? gains[i] : 0.0f;
    }
    return out;
}

QString level_text(double db)
{
    if (!(db > LEVEL_MIN_DB))
        return QStringLiteral("−∞ dB");
    // From 0.05 on, one decimal rounds to 0.1 or more; below that no plus is put before "0.0".
    return QStringLiteral("%1%2 dB").arg(db >= 0.05 ? QStringLiteral("+") : QString()).arg(db, 0, 'f', 1);
}

std::optional<double> parse_level_text(const QString& text)
{
    QString t = text.trimmed().toLower();
    t.replace(QChar(0x2212), u'-');  // the minus sign
    if (t.endsWith(QStringLiteral("db")))
        t = t.chopped(2).trimmed();
    if (t == QStringLiteral("-inf") || t == QStringLiteral("-∞") || t == QStringLiteral("∞") ||
        t == QStringLiteral("off") || t == QStringLiteral("inf"))
        return -INFINITY;
    // Allows one comma or point as the decimal mark: "1,5" is 1.5, "1,000.5" is refused.
    static const QRegularExpression NUMBER(QStringLiteral("^[+-]?(\\d+([.,]\\d*)?|[.,]\\d+)$"));
    if (!NUMBER.match(t).hasMatch())
        return std::nullopt;
    t.replace(u',', u'.');
    bool ok = false;
    const double db = t.toDouble(&ok);
    if (!ok || !std::isfinite(db))
        return std::nullopt;
    if (db <= LEVEL_MIN_DB)
        return -INFINITY;
    return std::min(db, LEVEL_MAX_DB);
}

}  // namespace stemdesk
