#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <utility>

namespace stemdesk {

// Stem key -> absolute file path, in the order in which keys were first
// added (QMap would sort them). Replacing the path of a key keeps its place.
// A value type: copies are independent, and it travels in queued signals.
class StemMap {
public:
    using Entry = std::pair<QString, QString>;

    StemMap() = default;
    StemMap(std::initializer_list<Entry> entries);

    bool contains(const QString& key) const;
    // The path of `key`, or an empty text when the key is absent.
    QString value(const QString& key) const;
    void insert(const QString& key, const QString& path);
    // Removes `key` and gives its path (empty when it was absent).
    QString take(const QString& key);
    // Every key of `other` replaces or adds its entry; other entries stay.
    void merge(const StemMap& other);
    void clear() { entries_.clear(); }

    QStringList keys() const;
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    // The path of the first entry, or an empty text.
    QString first_path() const;

    QList<Entry>::const_iterator begin() const { return entries_.cbegin(); }
    QList<Entry>::const_iterator end() const { return entries_.cend(); }

    friend bool operator==(const StemMap& a, const StemMap& b) { return a.entries_ == b.entries_; }

private:
    QList<Entry> entries_;
};

// Makes StemMap known to the meta-type system (queued signals need it).
// Safe to call more than once.
void register_stem_map_metatype();

}  // namespace stemdesk

Q_DECLARE_METATYPE(stemdesk::StemMap)
