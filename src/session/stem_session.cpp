#include "session/stem_session.h"

#include <QFileInfo>

#include "core/file_names.h"
#include "session/stem_rules.h"

namespace stemdesk {

StemSession::StemSession(QString recordings_dir, QObject* parent)
    : QObject(parent), recordings_dir_(std::move(recordings_dir))
{
    register_stem_map_metatype();
}

bool StemSession::has_source() const
{
    return names_existing_file(source_path_);
}

void StemSession::begin_fetch()
{
    ++source_nonce_;
    source_path_.clear();
    source_name_.clear();
    stems_.clear();
    separated_.clear();
    Q_EMIT source_changed();
    Q_EMIT stems_changed();
}

void StemSession::set_source(const QString& path, const QString& song_name)
{
    // Every new source makes a running separation's result stale, whatever
    // kind of source it is.
    ++source_nonce_;
    source_path_ = path;
    source_name_ = song_name;
    Q_EMIT source_changed();
}

void StemSession::clear_stems()
{
    stems_.clear();
    separated_.clear();
    Q_EMIT stems_changed();
}

bool StemSession::accept_separation(const StemMap& stems, int source_nonce)
{
    if (source_nonce != source_nonce_)
        return false; // separated from an earlier source
    stems_ = stems;
    QStringList files;
    for (const auto& [key, path] : stems)
        files.append(path);
    separated_ = repair_source_stems(files);
    const QString first = stems.first_path();
    stems_dir_ = first.isEmpty() ? QString() : QFileInfo(first).path();
    Q_EMIT stems_dir_changed();
    Q_EMIT stems_changed();
    return true;
}

StemMap StemSession::load_folder(const QString& folder)
{
    const QStringList files = scan_stem_files(folder);
    const StemMap found = classify_stem_files(files);
    stems_.merge(found);
    // A repair reads this folder's own stems, never a mix of folders.
    separated_ = repair_source_stems(files);
    Q_EMIT stems_changed();
    return found;
}

void StemSession::set_stems_dir(const QString& folder)
{
    stems_dir_ = folder;
    Q_EMIT stems_dir_changed();
}

void StemSession::merge_repair_result(const StemMap& repaired)
{
    stems_.merge(repaired);
    Q_EMIT stems_changed();
}

StemMap StemSession::repair_inputs() const
{
    return stemdesk::repair_inputs(stems_, separated_);
}

std::optional<QString> StemSession::first_existing_stem() const
{
    for (const char* key : {"vocals", "drums", "bass", "melody"}) {
        const QString path = stems_.value(QLatin1String(key));
        if (names_existing_file(path))
            return path;
    }
    return std::nullopt;
}

}  // namespace stemdesk
