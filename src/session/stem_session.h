#pragma once

// The working state of one window, without widgets: the current source, the
// source counter, the stem map, the stems folder and the recordings folder.
// Features change it only through the operations below, and it signals each
// change, so that every panel can recompute what it shows and enables.
//
// Lives on the window's thread and is only used there.

#include <QObject>
#include <QString>

#include <optional>

#include "session/stem_map.h"

namespace stemdesk {

class StemSession : public QObject {
    Q_OBJECT
public:
    explicit StemSession(QString recordings_dir, QObject* parent = nullptr);

    // The recordings folder, root of all stem output; never changes.
    const QString& recordings_dir() const { return recordings_dir_; }

    // --- the source ---------------------------------------------------------
    // The audio the next separation works on; empty when there is none.
    const QString& source_path() const { return source_path_; }
    // The song it was made from (a chosen file's base name, a page's title).
    const QString& source_name() const { return source_name_; }
    // Whether the source names an existing regular file (tested now).
    bool has_source() const;
    // Counts the sources: a separation's result is kept only while the
    // value it started with is still current.
    int source_nonce() const { return source_nonce_; }

    // A fetch begins: the source is gone until it ends, and the stem map
    // with it (the stems folder stays). A new source for the counter.
    void begin_fetch();
    // `path` becomes the source, made from the song `song_name`.
    void set_source(const QString& path, const QString& song_name);

    // --- the stems ----------------------------------------------------------
    // Stem key -> file; what the pads, the repair button and the host see.
    const StemMap& stems() const { return stems_; }
    // The stems as the separator or a folder gave them, without this
    // program's derived files: what a repair reads (see repair_inputs()).
    const StemMap& separated_stems() const { return separated_; }
    // The folder of the most recent stems; empty when unknown.
    const QString& stems_dir() const { return stems_dir_; }

    // A separation starts: no stems until its result.
    void clear_stems();
    // A separation's result. Dropped (false) when another source has come
    // since `source_nonce`; otherwise it replaces the stem map and its
    // first file's folder becomes the stems folder.
    bool accept_separation(const StemMap& stems, int source_nonce);
    // Classifies the stem files of `folder` by name and merges them into
    // the stem map (keys it lacks stay); the folder's own stems become the
    // repair's sources. Gives the folder's map.
    StemMap load_folder(const QString& folder);
    void set_stems_dir(const QString& folder);
    // The repaired files replace their stems in the map; the originals stay
    // the repair's sources.
    void merge_repair_result(const StemMap& repaired);

    // What a repair of the current stems reads: the map, with any repaired
    // stem it names replaced by the original it was made from.
    StemMap repair_inputs() const;
    // The first of "vocals", "drums", "bass", "melody" whose entry names an
    // existing file: the stem a host gets when nothing is selected.
    std::optional<QString> first_existing_stem() const;

Q_SIGNALS:
    void source_changed();
    void stems_changed();
    void stems_dir_changed();

private:
    QString recordings_dir_;
    QString source_path_;
    QString source_name_;
    int source_nonce_ = 0;
    StemMap stems_;
    StemMap separated_;
    QString stems_dir_;
};

}  // namespace stemdesk
