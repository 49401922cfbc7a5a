#pragma once

// The state of the current song, without widgets: its source (the audio a
// separation reads), the working list of its stems (with the originals
// that repairs read, its drum details and files added by hand), the stems
// folder, and the choices for its next separation (output subfolder,
// model, range, whether the stems folder is scanned, and the separation's
// options: two stems or all, format, device, quality). The panels and the
// Mixer show it and change it only through the operations below, and each
// operation signals each change once, so every view agrees with every other.
//
// One song at a time: a new source replaces everything of the old song
// together, and results of jobs that worked on something that is no longer
// current are dropped here.
//
// Lives on the window's thread and is only used there.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "session/separation_options.h"
#include "session/song_rules.h"
#include "session/stem_map.h"
#include "session/stem_rules.h"

namespace stemdesk {

class StemSession : public QObject {
    Q_OBJECT
public:
    explicit StemSession(QString recordings_dir, QObject* parent = nullptr);

    // The recordings folder, root of all stem output; never changes.
    const QString& recordings_dir() const { return recordings_dir_; }

    // --- the source ---------------------------------------------------------
    const SongSource& source() const { return source_; }
    const QString& source_path() const { return source_.path; }
    const QString& source_name() const { return source_.name; }
    // Whether the source names an existing regular file (tested now).
    bool has_source() const;
    // Counts the sources: a separation's result is kept only while the
    // value it started with is still current.
    int source_nonce() const { return source_nonce_; }

    // A new song: `source` becomes current, and the old song's list and
    // stems folder go with it; the output subfolder is proposed from the
    // new song's name.
    void set_source(SongSource source);

    // --- the working list ---------------------------------------------------
    const StemItems& items() const { return items_; }
    // Role -> the file that plays; what the pads, the repair button, the
    // drum details and the host see.
    StemMap stems() const { return stem_map_of(items_); }
    // Role -> the original of each stem (the file itself where no repair
    // made another).
    StemMap originals() const { return originals_of(items_); }
    // The folder of the current stems; empty when there is none.
    const QString& stems_dir() const { return stems_dir_; }
    // Where the current stems start in the song, in seconds: what a
    // separation of a part of it says, or the song's record in the stems
    // folder; 0 for stems without one.
    double stems_song_start_s() const { return stems_song_start_s_; }
    // The roles whose stems came out silent, as the song's record says
    // (session/stem_levels); none for stems without one.
    const QStringList& silent_roles() const { return silent_roles_; }

    // A separation's result: the files it wrote into `stems_dir`. Dropped
    // (false) when another source has come since `source_nonce`; otherwise
    // they become the list (the whole folder, scanned and classified, while
    // auto_load() holds), and the folder the stems folder. Files added by
    // hand stay. `song_start_s`: where the stems start in the song.
    bool accept_separation(const QStringList& files, const QString& stems_dir, int source_nonce,
                           double song_start_s = 0.0);
    // The stems of `folder` (classified by name, with repaired versions and
    // drum details found beside them) become the song's stems and `folder`
    // the stems folder. Files added by hand stay.
    void load_folder(const QString& folder);
    // Scans the stems folder again.
    void refresh_folder();
    // A song already separated becomes the current one: it has no audio to
    // separate, so the range's times return to their first values, and its
    // folder's stems are listed (as load_folder()).
    void open_song(const QString& folder, const QString& name);
    // Files added by hand (existing ones not listed yet) join the list.
    void add_files(const QStringList& paths);
    // Takes the items of `rows` off the list (their files stay).
    void remove_items(QList<int> rows);
    // Empties the list (the files and the stems folder stay).
    void clear_items();

    // A repair's results, role -> repaired file, made from `inputs` (role ->
    // the file it read). Each replaces the item of its role while that item
    // still stands for the same original; false when no item did (the list
    // changed meanwhile).
    bool merge_repair_result(const StemMap& repaired, const StemMap& inputs);
    // A drum detail (`role` one of DRUM_DETAIL_ROLES) made from `drums`:
    // added, or replacing the detail of its role, while the list's drums
    // are still `drums`; false otherwise.
    bool add_drum_detail(const QString& role, const QString& path, const QString& drums);

    // What a repair of the current stems reads: drums, vocals, bass and
    // melody (or, for drums and no drums, the rest of the song), each its
    // original (see repair_stems_of()).
    StemMap repair_inputs() const;
    // The first of "vocals", "drums", "bass", "melody" whose file exists:
    // the stem a host gets when nothing is selected.
    std::optional<QString> first_existing_stem() const;

    // --- the next separation ------------------------------------------------
    // The output subfolder: proposed for each new song and again after each
    // separation the song's proposal took, or as the user chose it.
    const QString& output_subfolder() const { return output_subfolder_; }
    void set_output_subfolder(const QString& subfolder);
    // Proposes a subfolder for `song_name` (unique in the recordings folder).
    void propose_output_subfolder(const QString& song_name);
    // Whether the output subfolder is the session's proposal, not the user's.
    bool output_subfolder_proposed() const { return subfolder_proposed_; }

    const QString& model() const { return model_; }
    void set_model(const QString& model);
    const RangeChoice& range() const { return range_; }
    void set_range(const RangeChoice& range);
    // Whether a separation's stems are listed by scanning their folder.
    bool auto_load() const { return auto_load_; }
    void set_auto_load(bool on);
    // Two stems or all, the stem files' format, the device, the quality.
    const SeparationOptions& separation_options() const { return separation_options_; }
    void set_separation_options(const SeparationOptions& options);

    // What a separation of the source keeps under the range, or why not.
    KeptPartOrProblem kept_part() const { return stemdesk::kept_part(range_, source_); }

Q_SIGNALS:
    void source_changed();
    // The working list changed (and with it the stem map).
    void stems_changed();
    void stems_dir_changed();
    void output_subfolder_changed();
    // The model, the range, auto-load or the separation's options changed.
    void options_changed();
    // A song already separated was opened (open_song), after the changes
    // it made were signalled.
    void song_opened();

private:
    // Replaces the items with a role by `stems`, keeping files added by
    // hand; answers whether the list changed.
    bool replace_stems(const StemItems& stems);
    bool set_stems_dir(const QString& folder);

    QString recordings_dir_;
    SongSource source_;
    int source_nonce_ = 0;
    StemItems items_;
    QString stems_dir_;
    double stems_song_start_s_ = 0.0;
    QStringList silent_roles_;
    QString output_subfolder_ = QStringLiteral("Session");
    bool subfolder_proposed_ = false;
    QString model_ = QStringLiteral("htdemucs");
    RangeChoice range_;
    bool auto_load_ = true;
    SeparationOptions separation_options_;
};

}  // namespace stemdesk
