#pragma once

// What is done with a song, decided in one place: from a request (the
// model, the separation's options, the range, the folders, what comes
// after) and the song taken in, the separator's settings, the part kept,
// the song's folders and the drum-detail batch, or the problem that stops
// it, in its words. The window's jobs, the queue and stemdesk-cli separate
// all plan through here; none of them checks a rule of its own.
// Stateless; safe on any thread.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "jobs/separation_worker.h"
#include "jobs/drum_detail_job.h"
#include "jobs/song_batch.h"
#include "session/song_record.h"
#include "session/song_rules.h"

namespace stemdesk {

// How a front end names what the user chose, for the words of a problem:
// stemdesk-cli names its flags, the window its controls.
struct RequestWords {
    QString repair;        // "--repair", "Fix kick ducking"
    QString drum_details;  // "--drum-details", "Drum details"
    QString all_stems;     // "all stems", "\"All stems\""
    // Two stems of `stem`: "--two-stems vocals", "\"Vocals / No vocals\"".
    QString (*two_stems)(const QString& stem) = nullptr;
};

// stemdesk-cli's words, and the window's (its queue's check boxes and its
// Stems choice).
extern const RequestWords COMMAND_LINE_WORDS;
extern const RequestWords WINDOW_WORDS;

// A problem that stops a request or a song: a message box's title ("Invalid
// Model") and its text. No text: none.
struct PlanProblem {
    QString title;
    QString text;
    bool none() const { return text.isEmpty(); }
};

// Why the range of `request` cannot be used for any song: its ends not both
// set, or not following each other.
PlanProblem range_problem(const SeparateRequest& request);

// Why `request` cannot be run for any song, before one is fetched: a model
// name that cannot be used, an option out of range for it, a range whose
// ends are not both set or do not follow each other, or a repair or drum
// details asked of a separation that gives no drums stem.
PlanProblem request_problem(const SeparateRequest& request, const RequestWords& words);

// Sets the range of `request` from the range as the window holds it: none
// when it is not used; a problem when a field holds no time.
PlanProblem take_range(const RangeChoice& range, SeparateRequest& request);

// A song separated again as its record says it was made: the same
// source (its link, or the local file while it is there), the same part,
// model and options, and the repair and drum details where they were done;
// into `out_dir`. The request's one source is its `sources`' first. A
// problem when the record names no source that can be read again.
struct AgainOrProblem {
    std::optional<SeparateRequest> request;
    PlanProblem problem;
};
AgainOrProblem request_again(const SongRecord& record, const QString& out_dir);

// The separation of one song and what comes after it.
struct SongPlan {
    // The separator's settings: the song's file, the model, the output
    // folder and the song's folder name, the part to cut, the options.
    SeparationConfig separation;
    // The output subfolder below the request's out_dir.
    QString subfolder;
    SongFolders folders;
    bool repair = false;
    bool drum_details = false;
};

struct SongPlanOrProblem {
    std::optional<SongPlan> plan;
    PlanProblem problem;
};

// The plan for `song` under `request`: its folders are
// <out_dir>/<subfolder>/<model>/<song>/, where `subfolder` is the user's
// (checked: a plain path below out_dir that leads nowhere else on disk) or,
// when empty, proposed for the song as for a new one, none of `reserved`;
// the part kept is what the range keeps of the song (kept_part).
SongPlanOrProblem plan_song(const SongSource& song, const SeparateRequest& request, const RequestWords& words,
                            const QString& subfolder = {}, const QSet<QString>& reserved = {});

// The drum details of `roles` (DRUM_DETAIL_ROLES) derived from `drums` (an
// absolute path), each written beside it ("drums_kick.wav"), in the
// table's order. Roles outside the table are left out and named in
// `unknown`.
DrumDetailBatch drum_detail_batch(const QString& drums, const QStringList& roles, QStringList* unknown = nullptr);

}  // namespace stemdesk
