#include "jobs/song_batch.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <exception>
#include <memory>
#include <vector>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "jobs/separation_worker.h"
#include "jobs/download_worker.h"
#include "jobs/drum_detail_job.h"
#include "core/job_failure.h"
#include "jobs/local_intake.h"
#include "jobs/song_plan.h"
#include "jobs/drum_details.h"
#include "repair/ducking_repair.h"
#include "audio/stem_source.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// A job's reports come many a second (every downloaded chunk, every redraw
// of the separator's bar); a line is printed for every new text and for
// every PERCENT_STEP of progress in between.
constexpr int PERCENT_STEP = 10;
// The most songs one run of the separator takes: each start of Demucs
// (Python, PyTorch, the model) costs seconds, and a run's songs' working
// copies wait on the disk meanwhile.
constexpr qsizetype SONGS_PER_RUN = 8;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Prints one song's lines, each prefixed with its number ("[2/10] ").
// Used on the batch's thread only.
class SongPrinter : public SongReport {
public:
    SongPrinter(QTextStream& out, QTextStream& err, qsizetype index, qsizetype count)
        : out_(out), err_(err), prefix_(QStringLiteral("[%1/%2] ").arg(index + 1).arg(count))
    {
    }

    // A step's heading, always printed.
    void step(SongStep, const QString& text) override
    {
        write(out_, text);
        // Forgetting the last key and percentage lets the step's first report through: even 0 %
        // reaches -10 + 10.
        last_key_.clear();
        last_percent_ = -PERCENT_STEP;
    }

    // A job's report, printed when its text says something new (its numbers
    // aside) or its percentage has gone PERCENT_STEP past the last printed.
    void progress(int percent, const QString& text) override
    {
        static const QRegularExpression numbers(QStringLiteral("\\d+"));
        // Without its digits, "Item 3 of 12" gives the same key as "Item 4 of 12", so a running
        // counter is not a new text.
        const QString key = QString(text).remove(numbers);
        // After a printed 35 the same text is silent up to 44 and printed at 45. The last clause
        // lets 100 through after, say, 95, but not a second time.
        if (key == last_key_ && percent < last_percent_ + PERCENT_STEP && !(percent == 100 && last_percent_ != 100))
            return;
        // Kept for printed reports only: were skipped ones stored too, a progress of single
        // percents would never get 10 ahead.
        last_key_ = key;
        last_percent_ = percent;
        write(out_, QStringLiteral("[%1%] ").arg(percent, 3) + clean_progress_text(text));
    }

    void warning(const QString& text) override { write(err_, QStringLiteral("warning: ") + text); }
    void failure(const QString& text) override { write(err_, QStringLiteral("failed: ") + text); }

private:
    // Every line of a text of several lines gets the prefix. Titles, file
    // names and the tools' messages reach the terminal without its
    // control characters.
    void write(QTextStream& stream, const QString& text)
    {
        // Split before printable_text(), since a newline is a control character itself. An empty
        // text still gives one line with the prefix.
        for (const QString& line : text.split(QLatin1Char('\n')))
            stream << prefix_ << printable_text(line) << "\n";
        stream.flush();
    }

    QTextStream& out_;
    QTextStream& err_;
    const QString prefix_;
    QString last_key_;
    int last_percent_ = -PERCENT_STEP;
};

// Holds the report by reference: the callback must not be used after the report is gone.
JobProgress callback(SongReport& report)
{
    return [&report](int percent, const QString& text) { report.progress(percent, text); };
}

QString notice_text(const JobNotice& notice)
{
    return notice.title + QStringLiteral(": ") + notice.text;
}

// For the gaps between steps, where no child process is running that the stop could end.
void throw_if_stopped(std::stop_token stop)
{
    if (stop.stop_requested())
        throw JobStopped();
}

SongSource fetch(const QString& url, const SeparateRequest& request, SongReport& printer, const std::stop_token& stop)
{
    printer.step(SongStep::Fetching, QStringLiteral("Fetching %1").arg(url));
    DownloadConfig cfg;
    cfg.url = url;
    cfg.start_ms = request.start_ms;
    cfg.end_ms = request.end_ms;
    return download_audio(cfg, callback(printer), stop).source;
}

SongSource take_in(const QString& file, SongReport& printer, const std::stop_token& stop)
{
    printer.step(SongStep::Loading, QStringLiteral("Loading %1").arg(native(file)));
    LocalIntakeConfig cfg;
    cfg.path = QFileInfo(file).absoluteFilePath();
    const LocalIntakeResult got = run_local_intake(cfg, callback(printer), stop);
    // Asked before the empty source below: a stopped load may have none and would be taken for a
    // failure.
    if (got.stopped)
        throw JobStopped();
    QStringList said;
    for (const JobNotice& notice : got.notices)
        said.append(notice_text(notice));
    // Without a result the notices say why; with one they are fallbacks
    // ("Could not convert, using previous.").
    if (got.source.empty())
        fail(said.isEmpty() ? QStringLiteral("Nothing was loaded from %1.").arg(native(file))
                            : said.join(QLatin1Char('\n')));
    for (const QString& text : said)
        printer.warning(text);
    return got.source;
}

// The separation of a song under the request (see plan_song): the
// subfolder proposed for the song as the window proposes it, none of
// `reserved`. Throws with the problem that stops it.
SeparationConfig separation_config(const SongSource& song, const SeparateRequest& request,
                               const QSet<QString>& reserved = {})
{
    SongPlanOrProblem planned = plan_song(song, request, COMMAND_LINE_WORDS, QString(), reserved);
    if (!planned.plan)
        fail(planned.problem.text);
    return planned.plan->separation;
}

void say_separating(const SongSource& song, const SeparationConfig& cfg, SongReport& printer)
{
    printer.step(SongStep::Separating,
                 QStringLiteral("Separating \"%1\" with %2 into %3").arg(song.name, cfg.model, native(cfg.out_dir)));
}

void repair(const StemMap& stems, const QString& stems_dir, SongReport& printer, const std::stop_token& stop)
{
    printer.step(SongStep::Repairing, QStringLiteral("Repairing kick ducking"));
    QStringList paths;
    for (const auto& [key, path] : stems)
        paths.append(path);
    DuckingFixConfig cfg;
    cfg.stem_paths = repair_source_stems(paths);
    cfg.out_dir = stems_dir;
    cfg.stop = stop;
    // RepairStopped is caught first, so that a stop is not worded as a repair failure by the
    // handler for std::exception.
    try {
        // The repair's own messages go out as steps: each is printed, and the progress after it
        // starts afresh.
        run_ducking_repair(cfg, callback(printer), [&printer](const QString& text) { printer.step(SongStep::Repairing, text); });
    } catch (const RepairStopped&) {
        throw JobStopped();
    } catch (const std::exception& e) {
        fail(ducking_fix_error_text(e));
    }
}

void derive_drum_details(const StemMap& stems, SongReport& printer, const std::stop_token& stop)
{
    const QString drums = stems.value(QStringLiteral("drums"));
    if (!names_existing_file(drums))
        fail(QStringLiteral("The separation gave no drums stem to derive the drum details from."));
    printer.step(SongStep::Details, QStringLiteral("Deriving drum details"));
    const DrumDetailBatch batch = drum_detail_batch(drums, DRUM_DETAIL_ROLES);
    QStringList suffixes;
    for (const DrumDetailConfig& detail : batch)
        suffixes.append(detail.suffix);
    // All four in one pass over the drums.
    printer.progress(0, QStringLiteral("Extracting %1\u2026").arg(suffixes.join(QStringLiteral(", "))));
    const QList<DrumDetailResult> results = run_drum_details(batch, stop);
    QStringList said;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const DrumDetailResult& got = results[i];
        if (got.stopped)
            throw JobStopped();
        for (const JobNotice& notice : got.notices)
            said.append(notice_text(notice));
        if (!got.failed && got.output.isEmpty())
            said.append(QStringLiteral("ffmpeg did not create %1.").arg(native(batch[i].output_path)));
    }
    if (!said.isEmpty())
        fail(said.join(QLatin1Char('\n')));
    printer.progress(100, QStringLiteral("Drum details complete."));
}

// What comes after a song's separation: the repair and the drum details
// when asked for, then its last line. Throws with a step's failure.
void finish_song(const SeparationResult& separated, const SeparateRequest& request, SongReport& printer,
                 const std::stop_token& stop, SongOutcome& outcome)
{
    const StemMap& stems = separated.stems;
    outcome.stems_dir = separated.stems_dir;
    if (request.repair) {
        throw_if_stopped(stop);
        repair(stems, outcome.stems_dir, printer, stop);
    }
    if (request.drum_details) {
        throw_if_stopped(stop);
        derive_drum_details(stems, printer, stop);
    }
    printer.step(SongStep::Finished, QStringLiteral("Stems in %1").arg(native(outcome.stems_dir)));
    outcome.status = SongOutcome::Status::Done;
}

// A failure is an outcome: the song failed, or was stopped when the stop
// ended its tools.
void take_failure(SongOutcome& outcome, const QString& error, SongReport& printer, const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        outcome.status = SongOutcome::Status::Stopped;
        return;
    }
    outcome.status = SongOutcome::Status::Failed;
    outcome.error = error;
    printer.failure(error);
}

// A song taken in, waiting for its turn with the separator.
struct WaitingSong {
    qsizetype index = 0;
    SongSource song;
};

}  // namespace

SongOutcome run_song(const SeparateRequest& request, const QString& source, SongReport& printer, std::stop_token stop)
{
    SongOutcome outcome;
    try {
        const SongSource song = is_link(source) ? fetch(source, request, printer, stop) : take_in(source, printer, stop);
        outcome.name = song.name;
        throw_if_stopped(stop);
        const SeparationConfig cfg = separation_config(song, request);
        say_separating(song, cfg, printer);
        finish_song(separate_stems(cfg, callback(printer), stop), request, printer, stop, outcome);
    } catch (const std::exception& e) {
        // A step that failed because the stop ended its tools was stopped.
        if (stop.stop_requested()) {
            outcome.status = SongOutcome::Status::Stopped;
        } else {
            outcome.status = SongOutcome::Status::Failed;
            outcome.error = QString::fromUtf8(e.what());
            printer.failure(outcome.error);
        }
    }
    return outcome;
}

QList<SongOutcome> run_separate_batch(const SeparateRequest& request, QTextStream& out, QTextStream& err,
                                      std::stop_token stop)
{
    const qsizetype count = request.sources.size();
    QList<SongOutcome> outcomes(count);
    std::vector<std::unique_ptr<SongPrinter>> printers;
    for (qsizetype i = 0; i < count; ++i)
        printers.push_back(std::make_unique<SongPrinter>(out, err, i, count));
    // Songs are taken in one after another and separated several to a run
    // of the separator, which then starts (Python, PyTorch, the model) once
    // for them all; two songs of one folder name go to different runs.
    qsizetype next = 0;
    QList<WaitingSong> waiting;  // taken in; not yet separated
    while (!stop.stop_requested() && (next < count || !waiting.isEmpty())) {
        while (waiting.size() < SONGS_PER_RUN && next < count && !stop.stop_requested()) {
            const qsizetype i = next++;
            try {
                const QString& source = request.sources[i];
                SongSource song = is_link(source) ? fetch(source, request, *printers[i], stop)
                                                  : take_in(source, *printers[i], stop);
                outcomes[i].name = song.name;
                waiting.append({i, std::move(song)});
            } catch (const std::exception& e) {
                take_failure(outcomes[i], QString::fromUtf8(e.what()), *printers[i], stop);
            }
        }
        if (stop.stop_requested() || waiting.isEmpty())
            break;
        // This run's songs, in order; one whose folder name a song of the
        // run has waits for the next.
        QList<WaitingSong> run;
        QList<SeparationConfig> cfgs;
        QSet<QString> tracks;
        QSet<QString> subfolders;
        for (qsizetype w = 0; w < waiting.size();) {
            WaitingSong& song = waiting[w];
            const QString track = subfolder_name_from(song.song.name);
            if (tracks.contains(track)) {
                ++w;
                continue;
            }
            try {
                SeparationConfig cfg = separation_config(song.song, request, subfolders);
                tracks.insert(track);
                subfolders.insert(QDir(request.out_dir).relativeFilePath(cfg.out_dir));
                cfgs.append(std::move(cfg));
                run.append(std::move(song));
            } catch (const std::exception& e) {
                take_failure(outcomes[song.index], QString::fromUtf8(e.what()), *printers[song.index], stop);
            }
            waiting.removeAt(w);
        }
        SongsProgress progress;
        progress.started = [&](qsizetype k) {
            say_separating(run[k].song, cfgs[k], *printers[run[k].index]);
        };
        progress.progress = [&](qsizetype k, int pct, const QString& text) {
            printers[run[k].index]->progress(pct, text);
        };
        const QList<SongSeparation> separated = separate_songs(cfgs, request.out_dir, progress, stop);
        QList<WaitingSong> again;
        for (qsizetype k = 0; k < run.size(); ++k) {
            SongOutcome& outcome = outcomes[run[k].index];
            SongReport& printer = *printers[run[k].index];
            const SongSeparation& got = separated[k];
            if (got.not_run) {
                again.append(std::move(run[k]));
            } else if (got.stopped) {
                outcome.status = SongOutcome::Status::Stopped;
            } else if (!got.result) {
                take_failure(outcome, got.error, printer, stop);
            } else {
                try {
                    throw_if_stopped(stop);
                    finish_song(*got.result, request, printer, stop, outcome);
                } catch (const std::exception& e) {
                    take_failure(outcome, QString::fromUtf8(e.what()), printer, stop);
                }
            }
        }
        // Songs a failed run did not reach go first into the next.
        waiting = again + waiting;
    }
    // A stop leaves the songs that were taken in, and those after, as they
    // were: a song's working files go with it.
    for (const WaitingSong& song : waiting) {
        if (outcomes[song.index].status == SongOutcome::Status::NotStarted)
            outcomes[song.index].status = SongOutcome::Status::Stopped;
    }
    return outcomes;
}

QString summary_line(qsizetype index, qsizetype count, const QString& source, const SongOutcome& outcome)
{
    // The source goes in last: in an earlier arg() the %20 of a link would be taken for a place
    // marker by the next one.
    const QString head = QStringLiteral("[%1/%2] %3").arg(index + 1).arg(count).arg(is_link(source) ? source : native(source));
    switch (outcome.status) {
    case SongOutcome::Status::Done:
        return head + QStringLiteral(" -> ") + native(outcome.stems_dir);
    case SongOutcome::Status::Failed: {
        // A text of the lines "a", "" and " b" becomes "a b", which keeps the summary at one line
        // per song.
        QStringList lines = outcome.error.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.trimmed();
        QString text = head + QStringLiteral(": failed: ") + lines.join(QLatin1Char(' '));
        // The folder is known when a step after the separation failed, and its stems are still
        // worth naming.
        if (!outcome.stems_dir.isEmpty())
            text += QStringLiteral(" (stems in %1)").arg(native(outcome.stems_dir));
        return text;
    }
    case SongOutcome::Status::Stopped:
        return head + QStringLiteral(": interrupted");
    case SongOutcome::Status::NotStarted:
        break;
    }
    return head + QStringLiteral(": not started");
}

}  // namespace stemdesk
