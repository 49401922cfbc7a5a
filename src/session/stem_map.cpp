/*
 * Keeps pairs of key and path in a flat list and finds a key by walking it from the front, so
 * lookups take time in proportion to its size. The constructor and merge() both add through
 * insert(), which replaces before it appends; that is what keeps a key from appearing twice.
 */
#include "session/stem_map.h"

#include <algorithm>

namespace stemdesk {

StemMap::StemMap(std::initializer_list<Entry> entries)
{
    for (const Entry& e : entries)
        insert(e.first, e.second);
}

bool StemMap::contains(const QString& key) const
{
    return std::any_of(entries_.cbegin(), entries_.cend(), [&](const Entry& e) { return e.first == key; });
}

QString StemMap::value(const QString& key) const
{
    for (const Entry& e : entries_) {
        if (e.first == key)
            return e.second;
    }
    return QString();
}

void StemMap::insert(const QString& key, const QString& path)
{
    for (Entry& e : entries_) {
        if (e.first == key) {
            e.second = path;
            return;
        }
    }
    entries_.append({key, path});
}

QString StemMap::take(const QString& key)
{
    // Returning straight after takeAt() matters, as the removal shifts the later indexes.
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key)
            return entries_.takeAt(i).second;
    }
    return QString();
}

void StemMap::merge(const StemMap& other)
{
    // Merging {b: 2, c: 3} into {a: 1, b: 1} gives a: 1, b: 2, c: 3.
    for (const Entry& e : other.entries_)
        insert(e.first, e.second);
}

QStringList StemMap::keys() const
{
    QStringList out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_)
        out.append(e.first);
    return out;
}

QString StemMap::first_path() const
{
    return entries_.isEmpty() ? QString() : entries_.first().second;
}

void register_stem_map_metatype()
{
    qRegisterMetaType<StemMap>("stemdesk::StemMap");
}

}  // namespace stemdesk
