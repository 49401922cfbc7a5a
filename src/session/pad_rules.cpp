/*
 * Decides which quick pads can be used and which file each one plays, from a stem map and the rows
 * of a list. Both questions go to the map first and fall back on searching the rows' texts, where
 * a token behind "no" does not count. The functions keep no state, so a changed map or list means
 * asking again.
 */
#include "session/pad_rules.h"

#include <algorithm>

#include "core/file_names.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// Whether `lowered_text` names `token` other than as the rest of a song
// without it: "vocals" is in "Lead vocals.wav" but not in "No vocals —
// no_vocals.wav".
bool mentions(const QString& lowered_text, const QString& token)
{
    // One free-standing mention is enough, so the search goes on past each one that follows "no".
    // In "piano vocals" the token is at 6 with "no" at 3, but the letter "a" before it makes "no"
    // the end of a word, and the mention counts.
    for (qsizetype at = lowered_text.indexOf(token); at >= 0; at = lowered_text.indexOf(token, at + 1)) {
        const bool after_no = at >= 3 && lowered_text.mid(at - 3, 2) == QLatin1String("no") &&
                              (lowered_text.at(at - 1) == QLatin1Char('_') || lowered_text.at(at - 1) == QLatin1Char(' ')) &&
                              (at == 3 || !lowered_text.at(at - 4).isLetter());
        if (!after_no)
            return true;
    }
    return false;
}

bool contains_any(const QString& lowered_text, const QStringList& tokens)
{
    return std::any_of(tokens.cbegin(), tokens.cend(),
                       [&](const QString& token) { return mentions(lowered_text, token); });
}

}  // namespace

QStringList pad_enable_tokens(const QString& key)
{
    const QString k = key.toLower();
    if (k == QStringLiteral("vocals"))
        return {QStringLiteral("vocals"), QStringLiteral("vocal")};
    // Both spellings are needed, since neither text contains the other.
    if (k == QStringLiteral("hihat"))
        return {QStringLiteral("hihat"), QStringLiteral("hi-hat")};
    if (k == QStringLiteral("perc"))
        return {QStringLiteral("perc"), QStringLiteral("percussion")};
    return {k};
}

QStringList pad_search_tokens(const QString& key)
{
    // A substring search needs only the shortest form: "vocal" also finds "vocals", and "perc"
    // finds "percussion".
    const QString k = key.toLower();
    if (k == QStringLiteral("vocals"))
        return {QStringLiteral("vocal")};
    if (k == QStringLiteral("hihat"))
        return {QStringLiteral("hihat"), QStringLiteral("hi-hat")};
    return {k};
}

bool stem_available(const QString& token, const StemMap& stems, const QStringList& item_texts)
{
    const QString t = token.toLower();
    if (stems.contains(t) && names_existing_file(stems.value(t)))
        return true;
    return std::any_of(item_texts.cbegin(), item_texts.cend(),
                       [&](const QString& text) { return mentions(text.toLower(), t); });
}

bool pad_enabled(const QString& key, const StemMap& stems, const QStringList& item_texts)
{
    const QStringList tokens = pad_enable_tokens(key);
    return std::any_of(tokens.cbegin(), tokens.cend(),
                       [&](const QString& token) { return stem_available(token, stems, item_texts); });
}

std::optional<QString> pad_stem_file(const QString& key, const StemMap& stems, const QList<ListedItem>& items)
{
    const QString mapped = stems.value(key);
    if (names_existing_file(mapped))
        return mapped;
    const QStringList tokens = pad_search_tokens(key);
    for (const ListedItem& item : items) {
        // A matching text does not settle it: when the row's data gives no existing file, the
        // search goes on to the next row.
        if (!contains_any(item.text.toLower(), tokens))
            continue;
        if (auto path = existing_file_path(item.data))
            return path;
    }
    return std::nullopt;
}

QStringList stem_pad_roles(const StemMap& stems, const QStringList& item_texts)
{
    QStringList roles = QUICK_PAD_KEYS.mid(0, STEM_PAD_COUNT);
    const QString split = two_stem_split(stems);
    if (split.isEmpty())
        return roles;
    const QString rest = QStringLiteral("no_") + split;
    if (!names_existing_file(stems.value(rest)))
        return roles;
    // Goes from the last pad back and replaces one role at most. With vocals and no_vocals on disk
    // and nothing for melody, the roles become drums, bass, vocals, no_vocals. When all four pads
    // are enabled, none gives way.
    for (qsizetype i = roles.size() - 1; i >= 0; --i) {
        if (!pad_enabled(roles[i], stems, item_texts)) {
            roles[i] = rest;
            break;
        }
    }
    return roles;
}

bool segment_reached_end(bool active, std::optional<qint64> end_ms, qint64 position_ms)
{
    // Reaching the end exactly counts, and so does a report that has already passed it.
    return active && end_ms && position_ms >= *end_ms;
}

}  // namespace stemdesk
