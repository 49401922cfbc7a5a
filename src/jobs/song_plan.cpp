/*
 * Turns a song and a separation request into a plan to run, or into a titled problem to show.
 * plan_song() settles the output subfolder, has request_problem() check what can be judged without
 * the song, then fits the range to the song and fills the separation's config. request_again()
 * goes the other way and rebuilds a request from a song's record, passing it through the same
 * checks. The two RequestWords sets let the same messages speak in command-line options or in the
 * window's labels.
 */
#include "jobs/song_plan.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

#include "core/time_text.h"
#include "jobs/drum_details.h"
#include "session/drum_detail_kinds.h"
#include "separator/separator.h"
#include "session/separation_options.h"

namespace stemdesk {

namespace {

QString command_line_two_stems(const QString& stem)
{
    return QStringLiteral("--two-stems ") + stem;
}

// The range as the rule of what is kept reads it.
RangeChoice range_choice(const SeparateRequest& request)
{
    // Presence decides, not value: a start of 0 ms still counts as a range, and only a request
    // with neither time counts as having none.
    return {request.start_ms || request.end_ms, request.start_ms, request.end_ms};
}

const QString INVALID_SUBFOLDER = QStringLiteral("Invalid Output Subfolder");

PlanProblem subfolder_problem(const QString& subfolder, const QString& problem)
{
    // The name is cut to 300 characters so that an overlong one cannot swamp the message.
    return {INVALID_SUBFOLDER, QStringLiteral("'%1' cannot be used. %2").arg(subfolder.left(300), problem)};
}

QString window_two_stems(const QString& stem)
{
    return QLatin1Char('"') + two_stems_label(stem) + QLatin1Char('"');
}

}  // namespace

// Both sets fill the same slots of the messages; the last member is a function, called with
// whichever stem the message needs to name.
const RequestWords COMMAND_LINE_WORDS{QStringLiteral("--repair"), QStringLiteral("--drum-details"),
                                      QStringLiteral("all stems"), command_line_two_stems};
const RequestWords WINDOW_WORDS{QStringLiteral("Fix kick ducking"), QStringLiteral("Drum details"),
                                window_two_stems(QString()), window_two_stems};

// Leaves the request with both times or with neither. Old times are cleared first, so a request
// used before does not keep its former range when the new choice is unused or incomplete.
PlanProblem take_range(const RangeChoice& range, SeparateRequest& request)
{
    request.start_ms.reset();
    request.end_ms.reset();
    if (!range.use)
        return {};
    request.start_ms = range.start_ms;
    request.end_ms = range.end_ms;
    if (!request.start_ms || !request.end_ms) {
        request.start_ms.reset();
        request.end_ms.reset();
        return {QStringLiteral("Invalid Range"), QStringLiteral("Need Start/End times or uncheck range.")};
    }
    return {};
}

PlanProblem range_problem(const SeparateRequest& request)
{
    // A request need not have come through take_range(), so a lone time is caught here; past this
    // check, testing the start alone is enough.
    if (request.start_ms.has_value() != request.end_ms.has_value())
        return {QStringLiteral("Invalid Range"), QStringLiteral("Need Start/End times or uncheck range.")};
    if (request.start_ms) {
        // The rule of what is kept names an inverted range; no song is
        // needed for that.
        if (const KeptPartOrProblem kept = kept_part(range_choice(request), SongSource{}); !kept.part)
            return {QStringLiteral("Invalid Range"), kept.problem};
    }
    return {};
}

// Reports the first problem found, in a fixed order: model, options, range, then the stems that
// the later steps need.
PlanProblem request_problem(const SeparateRequest& request, const RequestWords& words)
{
    if (const QString problem = model_problem(request.model); !problem.isEmpty())
        return {QStringLiteral("Invalid Model"), problem};
    if (const QString problem = separation_options_problem(request.options, request.model); !problem.isEmpty())
        return {QStringLiteral("Invalid Separation Option"), problem};
    if (PlanProblem problem = range_problem(request); !problem.none())
        return problem;
    if ((request.repair || request.drum_details) && !gives_drums_stem(request.options)) {
        const QString stem = request.options.two_stems;
        // With "vocals" and the command line's words this reads "--repair needs a drums stem, and
        // --two-stems vocals gives vocals and no_vocals: use all stems or --two-stems drums". When
        // both steps were asked for, only the repair is named.
        return {QStringLiteral("Needs a Drums Stem"),
                QStringLiteral("%1 needs a drums stem, and %2 gives %3 and no_%3: use %4 or %5")
                    .arg(request.repair ? words.repair : words.drum_details, words.two_stems(stem), stem,
                         words.all_stems, words.two_stems(QStringLiteral("drums")))};
    }
    return {};
}

// The result holds either a plan or a problem; the plan is set only once every check has passed.
SongPlanOrProblem plan_song(const SongSource& song, const SeparateRequest& request, const RequestWords& words,
                            const QString& subfolder, const QSet<QString>& reserved)
{
    SongPlanOrProblem out;
    // A blank subfolder gets a proposed name, made with the reserved names at hand; a typed one is
    // used trimmed. Either way the name goes through the same checks below.
    const QString chosen = subfolder.trimmed().isEmpty()
                               ? proposed_output_subfolder(request.out_dir, song.name, reserved)
                               : subfolder.trimmed();
    // The separator writes where the subfolder and the model point: both
    // must stay plain names.
    if (const QString problem = output_subfolder_problem(chosen); !problem.isEmpty()) {
        out.problem = subfolder_problem(chosen, problem);
        return out;
    }
    if (out.problem = request_problem(request, words); !out.problem.none())
        return out;
    // The text is a plain path; what lies on disk under it must not lead
    // outside the recordings folder either.
    if (const QString problem = folder_below_problem(request.out_dir, chosen + QLatin1Char('/') + request.model);
        !problem.isEmpty()) {
        out.problem = subfolder_problem(chosen, problem);
        return out;
    }
    // request_problem() judged the range against an empty song; here it meets the real one, so it
    // can still be refused.
    const KeptPartOrProblem kept = kept_part(range_choice(request), song);
    if (!kept.part) {
        out.problem = {QStringLiteral("Invalid Range"), kept.problem};
        return out;
    }
    SongPlan plan;
    plan.subfolder = chosen;
    plan.folders = song_folders(request.out_dir, chosen, request.model, song.name);
    plan.repair = request.repair;
    plan.drum_details = request.drum_details;
    SeparationConfig& cfg = plan.separation;
    cfg.input_path = song.path;
    cfg.model = request.model;
    cfg.out_dir = plan.folders.out_dir;
    cfg.track_name = plan.folders.track;
    if (!kept.part->whole)
        cfg.cut = kept.part;
    // Counted from the start of the full song, not of the audio at hand: audio that begins at 60
    // s, cut from 10 s, gives 70 s.
    cfg.song_start_s = song.offset_s + (kept.part->whole ? 0.0 : kept.part->start_s);
    cfg.source_name = song.shown_name.isEmpty() ? song.name : song.shown_name;
    cfg.source_link = song.link;
    cfg.source_path = song.origin_path;
    // Audio that was already partial stays a part even when all of it is kept.
    cfg.part = !kept.part->whole || song.partial;
    // A cut from 10 s to 25 s is 15 s long; uncut audio takes the source's own duration, which may
    // be unknown.
    cfg.length_s = kept.part->whole ? song.duration_s : std::optional<double>(kept.part->end_s - kept.part->start_s);
    cfg.options = request.options;
    out.plan = std::move(plan);
    return out;
}

// The batch follows the order of DRUM_DETAIL_KINDS, not of `roles`, and a role given twice yields
// one entry. Roles without a kind are left out, and appended to `unknown` when the caller passes a
// list.
DrumDetailBatch drum_detail_batch(const QString& drums, const QStringList& roles, QStringList* unknown)
{
    DrumDetailBatch batch;
    for (const DrumDetailKind& kind : DRUM_DETAIL_KINDS) {
        if (roles.contains(kind.role))
            batch.append({drums, kind.role, kind.filter_chain, drum_detail_output_path(drums, kind.role, QString())});
    }
    if (unknown) {
        for (const QString& role : roles) {
            if (!drum_detail_kind(role))
                unknown->append(role);
        }
    }
    return batch;
}

AgainOrProblem request_again(const SongRecord& record, const QString& out_dir)
{
    AgainOrProblem out;
    SeparateRequest request;
    // A link is preferred over a file, and only the file is checked for still being there.
    if (!record.source_link.isEmpty()) {
        request.sources = {record.source_link};
    } else if (!record.source_path.isEmpty() && QFileInfo(record.source_path).isFile()) {
        request.sources = {record.source_path};
    } else {
        out.problem = {QStringLiteral("Cannot Separate Again"),
                       record.source_path.isEmpty()
                           ? QStringLiteral("The song's record does not say where its audio came from.")
                           : QStringLiteral("The file it was made from is gone:\n%1")
                                 .arg(QDir::toNativeSeparators(record.source_path))};
        return out;
    }
    request.model = record.model.isEmpty() ? separator().default_model() : record.model;
    request.options = record.options;
    request.out_dir = out_dir;
    // A part: the same times in the song (a link's, as fetched; a file's, as cut).
    if (record.part && record.length_s) {
        // The end is summed in seconds before rounding: a start of 10.5 s and a length of 4.25 s
        // give 10500 and 14750 ms. Rounding matters because a product just under a whole
        // millisecond would otherwise lose one.
        request.start_ms = static_cast<qint64>(std::llround(record.start_s * 1000.0));
        request.end_ms = static_cast<qint64>(std::llround((record.start_s + *record.length_s) * 1000.0));
    }
    // Steps repeated in the record set their flag once; steps of other names are passed over.
    for (const StepAfter& step : record.after) {
        request.repair = request.repair || step.what == QLatin1String("repair");
        request.drum_details = request.drum_details || step.what == QLatin1String("drum details");
    }
    // The record is checked like a fresh request, since its model, options or times may not be
    // usable now.
    if (const PlanProblem problem = request_problem(request, WINDOW_WORDS); !problem.none()) {
        out.problem = problem;
        return out;
    }
    out.request = request;
    return out;
}

}  // namespace stemdesk
