#include "session/pad_rules.h"

#include <algorithm>

#include "core/file_names.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

bool contains_any(const QString& lowered_text, const QStringList& tokens)
{
    return std::any_of(tokens.cbegin(), tokens.cend(),
                       [&](const QString& token) { return lowered_text.contains(token); });
}

}  // namespace

QStringList pad_enable_tokens(const QString& key)
{
    const QString k = key.toLower();
    if (k == QStringLiteral("vocals"))
        return {QStringLiteral("vocals"), QStringLiteral("vocal")};
    if (k == QStringLiteral("hihat"))
        return {QStringLiteral("hihat"), QStringLiteral("hi-hat")};
    if (k == QStringLiteral("perc"))
        return {QStringLiteral("perc"), QStringLiteral("percussion")};
    return {k};
}

QStringList pad_search_tokens(const QString& key)
{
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
                       [&](const QString& text) { return text.toLower().contains(t); });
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
        if (!contains_any(item.text.toLower(), tokens))
            continue;
        if (auto path = existing_file_path(item.data))
            return path;
    }
    return std::nullopt;
}

bool segment_reached_end(bool active, std::optional<qint64> end_ms, qint64 position_ms)
{
    return active && end_ms && position_ms >= *end_ms;
}

}  // namespace stemdesk
