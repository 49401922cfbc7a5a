/*
 * Runs the slow jobs of a song on threads of their own and feeds what they make into one
 * StemSession. A starter fills a config, lowers the job's cancelled flag and hands the config to
 * jobs_, which gives back the handle that can stop the job. Progress and endings return to the
 * slots here. Before a result is taken, its slot checks that the job was not cancelled, and for
 * audio and separations also that the song is still the one the job began with. Cancelling only
 * raises the flag and requests the stop, so the job counts as running until it ends.
 */
#include "jobs/song_jobs.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/time_text.h"
#include "core/tools.h"
#include "jobs/separator_setup.h"
#include "jobs/separation_worker.h"
#include "jobs/download_worker.h"
#include "jobs/drum_details.h"
#include "jobs/ducking_fix_worker.h"
#include "jobs/local_intake.h"
#include "jobs/song_plan.h"
#include "session/song_rules.h"
#include "session/stem_rules.h"
#include "session/stem_session.h"

namespace stemdesk {

namespace {

constexpr qsizetype BAR_TEXT_MAX_CHARS = 90;
// Counts UTF-16 units, as QString does, and includes the ellipsis that first_line puts in.
constexpr qsizetype STATUS_MAX_CHARS = 200;

// The first line of a failure's text, for the status line. A long one
// keeps its start and its end: a failure that names a long path says
// why after it ("Cannot create the output folder …: File name too long.").
QString first_line(const QString& text)
{
    const QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.size() <= STATUS_MAX_CHARS)
        return line;
    constexpr qsizetype END_CHARS = 80;
    // With a limit of 200 and 80 kept for the end, the head gets 119, and 119 + 1 for the ellipsis
    // + 80 makes 200 again.
    qsizetype head = STATUS_MAX_CHARS - END_CHARS - 1;
    // A character outside the basic plane takes two units. If the cut falls between them, the half
    // left at the edge is dropped too, here and for the tail below, so the result may be one or
    // two units shorter than the limit but holds no broken character.
    if (line.at(head - 1).isHighSurrogate())
        --head;
    qsizetype tail = END_CHARS;
    if (line.at(line.size() - tail).isLowSurrogate())
        --tail;
    return line.left(head) + QChar(0x2026) + line.right(tail);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

}  // namespace

// Says what audio is ready and which part of it is kept. A source with a link counts as fetched,
// one without as local, and an empty one gives "Idle". The name is cut at 120 units so that the
// part that is kept still has room after it.
QString source_ready_text(const SongSource& source, const RangeChoice& range)
{
    if (source.empty())
        return QStringLiteral("Idle");
    const QString head = source.link.isEmpty() ? QStringLiteral("Local ready: ") : QStringLiteral("Fetched: ");
    return head + source.shown_name.left(120) + QStringLiteral(" \u2014 ") + kept_part_text(range, source);
}

// Picks the first description that fits, from the most telling to the least: the audio, the opened
// song's name, the stems' folder, the number of listed files. An empty string means that there is
// nothing on screen to describe.
QString song_on_screen_text(const StemSession& session)
{
    const SongSource& source = session.source();
    if (!source.empty())
        return source_ready_text(source, session.range());
    // A song without audio: what is listed, and that there is nothing a
    // separation could read.
    if (!source.name.isEmpty())
        return QStringLiteral("Opened: %1 \u2014 its stems, no audio to separate")
            .arg(one_line_text(source.shown_name).left(120));
    if (!session.stems_dir().isEmpty())
        return QStringLiteral("Stems from %1 \u2014 no audio to separate")
            .arg(one_line_text(last_path_component(session.stems_dir())).left(120));
    if (const qsizetype files = session.items().size(); files > 0)
        return (files == 1 ? QStringLiteral("1 file listed") : QStringLiteral("%1 files listed").arg(files)) +
               QStringLiteral(" \u2014 no audio to separate");
    return QString();
}

SongJobs::SongJobs(StemSession& session, QObject* parent) : QObject(parent), session_(session)
{
    // The workers' signals cross threads, so Qt queues them with copies of their arguments and has
    // to know these types when it does. A result type added for a new job belongs in this list as
    // well.
    qRegisterMetaType<DownloadResult>();
    qRegisterMetaType<LocalIntakeResult>();
    qRegisterMetaType<SeparationResult>();
    qRegisterMetaType<DrumDetailResult>();
    qRegisterMetaType<JobNotice>();
    qRegisterMetaType<SeparatorSetUp>();
    connect(&session_, &StemSession::source_changed, this, &SongJobs::on_source_changed);
}

SongJobs::~SongJobs()
{
    // Done in the destructor's body, while the members that the jobs' slots use still exist.
    stop_all();
}

void SongJobs::stop_all()
{
    // Emptied before the wait: a detail pass that reports its end during the wait calls
    // start_next_detail, which would otherwise start a new job in the middle of the teardown.
    pending_details_.clear();
    intake_cancelled_ = separation_cancelled_ = repair_cancelled_ = details_cancelled_ = setup_cancelled_ = true;
    // A QThread destroyed while it runs aborts the program: end the jobs
    // (their child processes included) and wait for their threads. Queued
    // results that arrive meanwhile find every job cancelled.
    if (!jobs_.stop_all_and_wait(JobTracker::TEARDOWN_LIMIT))
        qWarning("stemdesk: a background job did not end in time; its thread is left running");
}

void SongJobs::say(JobNotice::Kind kind, const QString& title, const QString& text)
{
    Q_EMIT notice(JobNotice{kind, title, text});
}

// Names one running job, or gives an empty string when there is none. Several can run at once,
// such as a download beside a separation; the first match in this order is the one named.
QString SongJobs::running_text() const
{
    if (setting_up())
        return QStringLiteral("%1 is being set up.").arg(separator().name());
    if (separating())
        return QStringLiteral("A separation is running.");
    if (repairing())
        return QStringLiteral("A repair is running.");
    if (extracting_details())
        return QStringLiteral("Drum details are being extracted.");
    if (fetching())
        return QStringLiteral("A download is running.");
    if (loading())
        return QStringLiteral("A file is being loaded.");
    return QString();
}

// --- the song's audio ------------------------------------------------------

bool SongJobs::fetch(const FetchRequest& request)
{
    if (fetching())
        return false;  // one download at a time
    if (!HAS_DOWNLOADER) {
        say(JobNotice::Kind::Critical, QStringLiteral("Missing"),
            QStringLiteral("The downloader yt-dlp is missing. Install yt-dlp to fetch audio from web pages."));
        return false;
    }
    if (request.url.trimmed().isEmpty()) {
        say(JobNotice::Kind::Warning, QStringLiteral("URL Required"), QStringLiteral("Paste URL"));
        return false;
    }
    if (!web_link(request.url)) {
        say(JobNotice::Kind::Warning, QStringLiteral("Not a Link"), not_a_web_link_text(request.url));
        return false;
    }
    const QString url = request.url.trimmed();
    // Only a warning, unlike the checks above: the link is a valid web address that mentions
    // YouTube without looking like one of its song links, and the fetch goes on with it.
    if ((url.contains(QLatin1String("youtube")) || url.contains(QLatin1String("youtu.be"))) && !looks_like_youtube(url))
        say(JobNotice::Kind::Warning, QStringLiteral("URL Looks Wrong"), QStringLiteral("Invalid YouTube link?"));

    // Checked before anything starts: a typing slip costs nothing.
    SeparateRequest wanted;
    // The range_problem check runs only when take_range found nothing wrong, so the user is told
    // of one problem at a time. Of this request only the start and end are used.
    PlanProblem problem = take_range(session_.range(), wanted);
    if (problem.none())
        problem = range_problem(wanted);
    if (!problem.none()) {
        say(JobNotice::Kind::Warning, problem.title, problem.text);
        return false;
    }
    start_fetch_job(request, wanted.start_ms, wanted.end_ms);
    return true;
}

void SongJobs::start_fetch_job(const FetchRequest& request, std::optional<qint64> start_ms,
                               std::optional<qint64> end_ms)
{
    // A load still running gives way to the fetch.
    cancel_intake();
    DownloadConfig cfg;
    cfg.url = request.url.trimmed();
    cfg.fmt = request.fmt.toLower();
    cfg.prefer_bestaudio = request.prefer_bestaudio;
    cfg.start_ms = start_ms;
    cfg.end_ms = end_ms;
    // The field carries the intake's ticket here, not the session's source nonce. It comes back
    // with the result or the error, and intake_ended compares it with the newest ticket.
    cfg.source_nonce = ++intake_ticket_;
    // Remembers which song was current when the fetch began. If another has become current by the
    // time it ends, intake_ended leaves that one in place.
    intake_nonce_ = session_.source_nonce();
    // Lowering the flag also takes it off the job that cancel_intake has just stopped. That job's
    // late report is still refused, because its ticket is no longer the newest.
    intake_cancelled_ = false;
    Q_EMIT intake_progress(1, QStringLiteral("Starting\u2026"));
    intake_stop_ = jobs_.start(this, fetch_thread_, fetch_worker_, std::move(cfg), &SongJobs::on_fetch_progress,
                               &SongJobs::on_fetch_finished, &SongJobs::on_fetch_error);
    Q_EMIT running_changed();
}

void SongJobs::load(const LoadRequest& request)
{
    // The newest request wins: a fetch or load still running gives way.
    cancel_intake();
    LocalIntakeConfig cfg;
    cfg.path = request.path;
    cfg.force_convert = request.force_convert;
    cfg.fmt = request.fmt.toLower();
    // Fetches and loads draw from the same counter, so a ticket tells the newest request from an
    // older one of either kind.
    cfg.ticket = ++intake_ticket_;
    intake_nonce_ = session_.source_nonce();
    intake_cancelled_ = false;
    Q_EMIT intake_progress(1, QStringLiteral("Starting\u2026"));
    intake_stop_ = jobs_.start(this, load_thread_, load_worker_, std::move(cfg), &SongJobs::on_load_progress,
                               &SongJobs::on_load_finished, &SongJobs::on_load_error);
    Q_EMIT running_changed();
}

// Asks the running fetch or load to end and returns without waiting. The "Cancelled" text is shown
// by intake_ended when the job reports back, unless a newer request has taken its place by then.
// One stop handle is enough, since a new intake first cancels the one before it.
void SongJobs::cancel_intake()
{
    if (!fetching() && !loading())
        return;
    intake_cancelled_ = true;
    intake_stop_.request_stop();
}

// Closes a fetch or load and tells the caller whether its outcome may be used. The ticket is
// checked first because an outdated job must not touch anything: if a load with ticket 5 replaced
// a fetch with ticket 4, the fetch's report returns here before it can clear the load's thread
// field or overwrite its progress.
bool SongJobs::intake_ended(int ticket)
{
    if (ticket != intake_ticket_)
        return false;  // a newer fetch or load has the bar now
    // Both fields can be cleared without asking which job ended, as the ticket has shown that no
    // newer one is running. They are cleared before the signal so that its receivers find the
    // intake idle.
    fetch_thread_.clear();
    load_thread_.clear();
    Q_EMIT running_changed();
    if (intake_cancelled_) {
        Q_EMIT intake_progress(-1, QStringLiteral("Cancelled"));
        Q_EMIT happened(QStringLiteral("Cancelled"));
        return false;
    }
    if (intake_nonce_ != session_.source_nonce()) {
        // Another song became current meanwhile: it stays.
        Q_EMIT intake_progress(-1, QStringLiteral("Idle"));
        return false;
    }
    return true;
}

void SongJobs::take_source(const SongSource& source)
{
    // A link fetched for a range that runs past the song's end holds less
    // than was asked for: the range says what is there.
    if (source.partial && source.duration_s && session_.range().use) {
        RangeChoice range = session_.range();
        // The length counts from the start of the fetched part, so the offset turns it into a time
        // in the song. With an offset of 60 s and a length of 45.7 s the audio ends at 105.7 s; a
        // wanted end of 120000 ms lies past that and becomes 105000 ms.
        const double fetched_end = source.offset_s + *source.duration_s;
        if (range.end_ms && static_cast<double>(*range.end_ms) / 1000.0 > fetched_end) {
            // The whole seconds that were fetched.
            range.end_ms = static_cast<qint64>(std::trunc(fetched_end)) * 1000;
            session_.set_range(range);
        }
    }
    // Comes after the range is corrected, and the text below is made from the session after both,
    // so it names the part that is really there.
    session_.set_source(source);
    const QString ready = source_ready_text(session_.source(), session_.range());
    Q_EMIT intake_progress(100, ready);
    Q_EMIT happened(ready);
}

void SongJobs::on_fetch_progress(int pct, const QString& text)
{
    // Reports are queued and may arrive after the job has ended; without this test a late one
    // would overwrite the closing text. The other progress slots test their own job in the same
    // way.
    if (fetching())
        Q_EMIT intake_progress(pct, text);
}

void SongJobs::on_fetch_finished(const DownloadResult& result)
{
    // The source_nonce of a download holds the ticket that start_fetch_job put in its config.
    if (!intake_ended(result.source_nonce))
        return;
    take_source(result.source);
}

void SongJobs::on_fetch_error(const QString& message, int ticket)
{
    if (!intake_ended(ticket))
        return;
    Q_EMIT intake_progress(-1, QStringLiteral("Fetch failed"));
    // The status line gets the first line only, while the notice below carries the whole message.
    // The other failures here are split in the same way.
    Q_EMIT happened(QStringLiteral("Fetch failed: ") + first_line(message));
    say(JobNotice::Kind::Critical, QStringLiteral("Download Error"), message);
}

void SongJobs::on_load_progress(int pct, const QString& text)
{
    if (loading())
        Q_EMIT intake_progress(pct, text);
}

void SongJobs::on_load_finished(const LocalIntakeResult& result)
{
    if (!intake_ended(result.ticket))
        return;
    // Shown before the outcome is looked at, since notices come with a success too: a load that
    // fell back to another way still gives a source, and its notices say so.
    for (const JobNotice& n : result.notices)
        Q_EMIT notice(n);
    if (result.stopped) {
        Q_EMIT intake_progress(-1, QStringLiteral("Cancelled"));
        Q_EMIT happened(QStringLiteral("Cancelled"));
    } else if (result.source.empty()) {
        Q_EMIT intake_progress(-1, QStringLiteral("Load failed"));
        // A load without a source explains itself through its notices, and the first of them
        // stands for the failure in the status line. With no notices the reason stays empty.
        Q_EMIT happened(QStringLiteral("Load failed: ") +
                        (result.notices.isEmpty() ? QString() : first_line(result.notices.first().text)));
    } else {
        take_source(result.source);
    }
}

void SongJobs::on_load_error(const QString& message)
{
    // Not a failure of the file or of ffmpeg (those are notices): something
    // unforeseen, shown as it is.
    load_thread_.clear();
    Q_EMIT running_changed();
    Q_EMIT intake_progress(-1, QStringLiteral("Load failed"));
    Q_EMIT happened(QStringLiteral("Load failed: ") + first_line(message));
    say(JobNotice::Kind::Critical, QStringLiteral("Load Error"), message);
}

// --- the song's stems ------------------------------------------------------

void SongJobs::on_source_changed()
{
    // Everything of the old song goes together: its separation, repair and
    // drum details stop, and nothing they make is taken.
    cancel_stems();
    if (extracting_details())
        cancel_details();
}

// Tells an ending slot whether its job was cancelled, and if so reports that and lowers the flag,
// so that one cancellation is reported once. On true the caller returns without using the result
// or showing the error. The flag is passed by reference because each job has its own.
bool SongJobs::ended_cancelled(bool& cancelled)
{
    if (!cancelled)
        return false;
    cancelled = false;
    Q_EMIT stems_progress(0, QStringLiteral("Cancelled"));
    Q_EMIT happened(QStringLiteral("Cancelled"));
    return true;
}

// Stops whichever of the separation, the repair and the set-up is running, and leaves the drum
// details to cancel_details. The thread fields stay set, so new starts are still refused until the
// stopped job's slot has run.
void SongJobs::cancel_stems()
{
    if (separating()) {
        separation_cancelled_ = true;
        dm_stop_.request_stop();
    }
    if (repairing()) {
        repair_cancelled_ = true;
        duck_stop_.request_stop();
    }
    if (setting_up()) {
        setup_cancelled_ = true;
        setup_stop_.request_stop();
    }
}

// Starts a separation of the session's song, or returns false after telling the user what is in
// the way. False without a message means that another job has to end first.
bool SongJobs::separate()
{
    if (separating() || repairing() || setting_up())
        return false;  // one separation at a time, and none while a repair reads the stems
    if (!HAS_DEMUCS) {
        Q_EMIT separator_missing();
        return false;
    }
    if (!session_.has_source()) {
        say(JobNotice::Kind::Information, QStringLiteral("No Audio"), QStringLiteral("Fetch or load first."));
        return false;
    }
    SeparateRequest request;
    // A model field that is empty or holds only spaces falls back to the default name; otherwise
    // the spaces around the name are dropped, so that they do not become part of it.
    request.model = session_.model().trimmed().isEmpty() ? QStringLiteral("htdemucs") : session_.model().trimmed();
    request.options = session_.separation_options();
    request.out_dir = session_.recordings_dir();
    PlanProblem problem = take_range(session_.range(), request);
    std::optional<SongPlan> plan;
    if (problem.none()) {
        SongPlanOrProblem planned = plan_song(session_.source(), request, WINDOW_WORDS, session_.output_subfolder());
        problem = planned.problem;
        plan = std::move(planned.plan);
    }
    // The plan is missing after a bad range as well as after a refusal by plan_song, and in both
    // cases the problem holds the text to show.
    if (!plan) {
        say(JobNotice::Kind::Warning, problem.title, problem.text);
        return false;
    }
    // The subfolder the window proposed, as the field shows it.
    if (session_.output_subfolder().trimmed().isEmpty())
        session_.propose_output_subfolder(session_.source_name());
    const QString subfolder = plan->subfolder;
    SeparationConfig cfg = plan->separation;
    // Ties the job to the current song. The nonce comes back with the result or the error, and one
    // that belongs to an earlier song is not taken.
    cfg.source_nonce = session_.source_nonce();

    Q_EMIT stems_progress(1, QStringLiteral("Extracting to ~/recordings/%1\u2026").arg(subfolder));
    separation_cancelled_ = false;
    dm_stop_ = jobs_.start(this, dm_thread_, dm_worker_, std::move(cfg), &SongJobs::on_separation_progress,
                           &SongJobs::on_separation_finished, &SongJobs::on_separation_error);
    Q_EMIT running_changed();
    return true;
}

void SongJobs::on_separation_progress(int pct, const QString& text)
{
    if (separating())
        Q_EMIT stems_progress(pct, clean_progress_text(text).left(BAR_TEXT_MAX_CHARS));
}

void SongJobs::on_separation_finished(const SeparationResult& result)
{
    // The worker's thread field clears when the thread has finished, a little
    // later: until then the job still counts as running.
    dm_thread_.clear();
    Q_EMIT running_changed();
    if (ended_cancelled(separation_cancelled_))
        return;
    QStringList files;
    for (const auto& [key, path] : result.stems)
        files.append(path);
    // The session has the last word: it compares the nonce and refuses stems of a song that is no
    // longer current, and then they are not listed.
    if (!session_.accept_separation(files, result.stems_dir, result.source_nonce, result.song_start_s)) {
        Q_EMIT stems_progress(0, QStringLiteral("Cancelled"));
        return;  // separated from an earlier source
    }
    Q_EMIT stems_progress(100, QStringLiteral("Extraction complete \u2192 %1").arg(native(result.stems_dir)));
    Q_EMIT happened(QStringLiteral("Stems ready: %1 files in %2").arg(files.size()).arg(native(result.stems_dir)));
}

void SongJobs::on_separation_error(const QString& message, int source_nonce)
{
    dm_thread_.clear();
    Q_EMIT running_changed();
    if (ended_cancelled(separation_cancelled_))
        return;
    // A failure that belongs to an earlier song is dropped without a message, since it would seem
    // to be about the song now on screen.
    if (source_nonce != session_.source_nonce())
        return;
    Q_EMIT stems_progress(0, QStringLiteral("Failed"));
    Q_EMIT happened(QStringLiteral("Separation failed: ") + first_line(message));
    say(JobNotice::Kind::Critical, QStringLiteral("Demucs Error"), message);
}

bool SongJobs::set_up_separator()
{
    if (setting_up() || separating())
        return false;
    SeparatorSetupConfig cfg;
    cfg.place = separator().set_up_place();
    setup_cancelled_ = false;
    const QString intro = separator().set_up_intro(cfg.place);
    // Sent before the job starts, so that the worker's own reports come after it. The bar's text
    // is cut to its limit, while the status line below gets the whole sentence.
    Q_EMIT stems_progress(0, intro.left(BAR_TEXT_MAX_CHARS));
    Q_EMIT happened(intro);
    setup_stop_ = jobs_.start(this, setup_thread_, setup_worker_, std::move(cfg), &SongJobs::on_setup_progress,
                              &SongJobs::on_setup_finished, &SongJobs::on_setup_error);
    Q_EMIT running_changed();
    return true;
}

void SongJobs::on_setup_progress(int pct, const QString& text)
{
    if (setting_up())
        Q_EMIT stems_progress(pct, clean_progress_text(text).left(BAR_TEXT_MAX_CHARS));
}

void SongJobs::on_setup_finished(const SeparatorSetUp& result)
{
    setup_thread_.clear();
    Q_EMIT running_changed();
    // Cancelled at its very end: what was made stays, and is found.
    HAS_DEMUCS = true;
    // By now the thread field is empty and HAS_DEMUCS is set, so a receiver that calls separate()
    // straight from this signal is not refused for either reason.
    Q_EMIT separator_found();
    if (ended_cancelled(setup_cancelled_))
        return;
    const QString done =
        QStringLiteral("%1 %2 is set up in %3.").arg(separator().name(), result.version, native(result.place));
    Q_EMIT stems_progress(100, done.left(BAR_TEXT_MAX_CHARS));
    Q_EMIT happened(done);
    // The notice puts the result first, then the notes and the warnings, with a blank line between
    // them. A single warning is enough to raise its kind from information to warning.
    const QStringList text = QStringList{done} + result.notes + result.warnings;
    say(result.warnings.isEmpty() ? JobNotice::Kind::Information : JobNotice::Kind::Warning,
        QStringLiteral("%1 Set Up").arg(separator().name()), text.join(QStringLiteral("\n\n")));
}

void SongJobs::on_setup_error(const QString& message)
{
    setup_thread_.clear();
    Q_EMIT running_changed();
    if (ended_cancelled(setup_cancelled_))
        return;
    Q_EMIT stems_progress(0, QStringLiteral("Set-up failed"));
    Q_EMIT happened(QStringLiteral("The set-up of %1 failed: ").arg(separator().name()) + first_line(message));
    say(JobNotice::Kind::Critical, QStringLiteral("%1 Set-Up Error").arg(separator().name()), message);
}

bool SongJobs::repair()
{
    if (separating() || repairing())
        return false;
    // The repair works on the files of a finished separation and writes under their folder, so it
    // needs both the stems and the folder.
    if (session_.stems().isEmpty() || session_.stems_dir().isEmpty()) {
        say(JobNotice::Kind::Warning, QStringLiteral("No Stems"), QStringLiteral("Extract first."));
        return false;
    }
    if (const QString why = no_drums_stem_text(session_.stems()); !why.isEmpty()) {
        say(JobNotice::Kind::Information, QStringLiteral("No Drums"), why);
        return false;
    }
    Q_EMIT stems_progress(0, QStringLiteral("Starting ducking repair\u2026"));
    DuckingFixConfig cfg;
    // The originals, not the repaired files the list now shows: repairing
    // again gives the same files instead of boosting them twice.
    cfg.stem_paths = session_.repair_inputs();
    cfg.out_dir = session_.stems_dir();
    cfg.sr = 48000;
    // Kept until the repair ends, when merge_repair_result gets them along with the repaired files
    // to tell whether the listed stems are still the ones that were read.
    repair_inputs_ = cfg.stem_paths;
    repair_cancelled_ = false;
    // The notices gather over one run and are shown together at its end; those of an earlier run
    // that failed or was cancelled would otherwise be shown with this one's.
    repair_notices_.clear();
    duck_stop_ = jobs_.start(this, duck_thread_, duck_worker_, std::move(cfg), &SongJobs::on_repair_progress,
        &SongJobs::on_repair_finished, &SongJobs::on_repair_error,
        std::function<void(DuckingFixWorker*)>([this](DuckingFixWorker* worker) {
            // With this object as the context, Qt runs the lambda on this object's thread and not
            // on the worker's, so the list needs no lock.
            connect(worker, &DuckingFixWorker::notice, this,
                    [this](const QString& text) { repair_notices_.append(text); });
        }));
    Q_EMIT running_changed();
    return true;
}

void SongJobs::on_repair_progress(int pct, const QString& text)
{
    if (repairing())
        Q_EMIT stems_progress(pct, text);
}

void SongJobs::on_repair_finished(const StemMap& repaired)
{
    duck_thread_.clear();
    Q_EMIT running_changed();
    // One that ended before it heard the stop counts as cancelled too: the
    // user asked for no result.
    if (ended_cancelled(repair_cancelled_))
        return;
    // Refused when the stems are no longer those the repair read. The bar then says so, and the
    // notices gathered during the run are not shown.
    if (!session_.merge_repair_result(repaired, repair_inputs_)) {
        Q_EMIT stems_progress(0, QStringLiteral("The stems changed meanwhile; the repair was not listed"));
        return;
    }
    const QString folder = QDir(session_.stems_dir()).filePath(QStringLiteral("repaired"));
    Q_EMIT stems_progress(100, QStringLiteral("Repair complete. Preview list updated."));
    Q_EMIT happened(QStringLiteral("Repair complete: %1 stems in %2").arg(repaired.size() - 1).arg(native(folder)));
    // Samples the repair could not use (NaN, infinity) were made silent:
    // the stems are written, but the user should know their source was odd.
    if (!repair_notices_.isEmpty())
        say(JobNotice::Kind::Warning, QStringLiteral("Ducking Fix"), repair_notices_.join(QLatin1Char('\n')));
}

void SongJobs::on_repair_error(const QString& message)
{
    duck_thread_.clear();
    Q_EMIT running_changed();
    if (ended_cancelled(repair_cancelled_))
        return;
    Q_EMIT stems_progress(0, QStringLiteral("Repair Failed"));
    Q_EMIT happened(QStringLiteral("Repair failed: ") + first_line(message));
    say(JobNotice::Kind::Critical, QStringLiteral("Ducking Fix Error"), message);
}

// Adds the asked-for details to the waiting list and starts a pass if none is running. It can be
// called during a pass: the new details wait, and the pass's ending slot starts them. Roles
// without a filter are reported one by one and do not hold up the rest.
bool SongJobs::extract_drum_details(const QStringList& roles)
{
    if (!HAS_FFMPEG) {
        say(JobNotice::Kind::Critical, QStringLiteral("FFmpeg needed"), QStringLiteral("ffmpeg.exe not found."));
        return false;
    }
    const QString drums = session_.stems().value(QStringLiteral("drums"));
    if (!names_existing_file(drums)) {
        const QString why = no_drums_stem_text(session_.stems());
        say(JobNotice::Kind::Information, QStringLiteral("No Drums"),
            why.isEmpty() ? QStringLiteral("Extract/load drums first.") : why);
        return false;
    }
    QStringList unknown;
    pending_details_.append(drum_detail_batch(drums, roles, &unknown));
    for (const QString& role : unknown)
        say(JobNotice::Kind::Warning, QStringLiteral("Filter Missing"),
            QStringLiteral("No audio filter defined for '%1'.").arg(role));
    details_cancelled_ = false;
    if (detail_thread_.isNull())
        start_next_detail();
    Q_EMIT running_changed();
    return true;
}

void SongJobs::start_next_detail()
{
    // Reached when the list has run out, and also when none of the asked-for roles had a filter.
    if (pending_details_.isEmpty())
        return;
    // Every waiting detail of the same drums goes in one pass over them.
    DrumDetailBatch batch;
    QStringList suffixes;
    // Also read by on_detail_finished, which passes it to the session so that the new files are
    // matched with the drums they were made from.
    detail_drums_ = pending_details_.first().drums_path;
    // Takes the matching details out and leaves the others in their order. If details of drums A,
    // B and A are waiting, this pass takes both of A, and B waits for the next. The iterator moves
    // on either by the increment or by what erase returns, so no entry is skipped.
    for (auto it = pending_details_.begin(); it != pending_details_.end();) {
        if (it->drums_path != detail_drums_) {
            ++it;
            continue;
        }
        suffixes.append(it->suffix);
        batch.append(*it);
        it = pending_details_.erase(it);
    }
    Q_EMIT stems_progress(-1, QStringLiteral("Extracting %1\u2026").arg(suffixes.join(QStringLiteral(", "))));
    detail_stop_ = jobs_.start(this, detail_thread_, detail_worker_, std::move(batch),
                               [this](int, const QString& text) { Q_EMIT stems_progress(-1, text); },
                               &SongJobs::on_detail_finished, &SongJobs::on_detail_error);
}

void SongJobs::cancel_details()
{
    // The waiting details go first: the ending slot of the stopped pass starts whatever is still
    // in the list.
    pending_details_.clear();
    if (!detail_thread_.isNull()) {
        details_cancelled_ = true;
        detail_stop_.request_stop();
    }
    Q_EMIT running_changed();
}

void SongJobs::on_detail_finished(const QList<DrumDetailResult>& results)
{
    detail_thread_.clear();
    // Read and lowered before anything else, because start_next_detail at the end may begin
    // another pass, which must not inherit this one's cancellation.
    bool cancelled = details_cancelled_;
    details_cancelled_ = false;
    for (const DrumDetailResult& result : results)
        cancelled = cancelled || result.stopped;
    if (cancelled) {
        // A stopped pass leaves none of its files: nothing to take.
        Q_EMIT stems_progress(0, QStringLiteral("Cancelled"));
        Q_EMIT happened(QStringLiteral("Cancelled"));
    } else {
        bool failed = false;
        QStringList created;  // the bar names every file of the pass
        QStringList unlisted;
        QStringList missing;
        for (const DrumDetailResult& result : results) {
            for (const JobNotice& n : result.notices)
                Q_EMIT notice(n);
            if (result.failed) {
                // A failed run marks each of its details: said once.
                if (!failed)
                    Q_EMIT happened(QStringLiteral("Drum detail failed: ") +
                                    (result.notices.isEmpty() ? result.suffix : first_line(result.notices.first().text)));
                failed = true;
            } else if (!result.output.isEmpty()) {
                const QString name = last_path_component(result.output);
                // The session may refuse a file although it was written, when the drums it came
                // from are no longer listed. Such files are named apart from those that were
                // added.
                if (session_.add_drum_detail(result.suffix, result.output, detail_drums_))
                    created.append(name);
                else
                    unlisted.append(name);
            } else {
                // Neither failed nor with an output: the run ended without an error but left no
                // file for this detail.
                missing.append(result.suffix);
            }
        }
        QString text;
        // The bar has room for one sentence, so files that were added come before files that were
        // not listed, and those before missing ones. Only added files reach the status line, and a
        // failure overrides all three in the bar.
        if (!created.isEmpty()) {
            text = QStringLiteral("Created %1").arg(created.join(QStringLiteral(", ")));
            Q_EMIT happened(text);
        } else if (!unlisted.isEmpty()) {
            text = QStringLiteral("Created %1 for stems no longer listed").arg(unlisted.join(QStringLiteral(", ")));
        } else if (!missing.isEmpty()) {
            text = QStringLiteral("Did not create %1").arg(missing.join(QStringLiteral(", ")));
        }
        Q_EMIT stems_progress(failed ? 0 : -1, failed ? QStringLiteral("Failed") : text);
    }
    // Comes after this pass's closing text, so that the next pass's "Extracting" text replaces it.
    // The signal below then goes out with the next pass already begun, and its receivers see no
    // idle moment between the two.
    start_next_detail();
    Q_EMIT running_changed();
}

void SongJobs::on_detail_error(const QString& message)
{
    detail_thread_.clear();
    Q_EMIT stems_progress(0, QStringLiteral("Failed"));
    Q_EMIT happened(QStringLiteral("Drum detail failed: ") + first_line(message));
    say(JobNotice::Kind::Critical, QStringLiteral("FFmpeg Error"), message);
    // A failed pass does not drop the details that wait for other drums; they are still tried.
    start_next_detail();
    Q_EMIT running_changed();
}

}  // namespace stemdesk
