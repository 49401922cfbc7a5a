#pragma once

// The work on the current song, for the window: fetching or loading its
// audio, separating it, repairing its stems and deriving its drum details,
// each a job that JobTracker runs on a thread of its own, and each result
// taken into the session only while it still belongs to the song on screen.
// The checks before a job starts and the rules of which result counts live
// here, once; the panels only ask and show.
//
// One song at a time: a failed or cancelled fetch or load changes nothing;
// a new song cancels the old song's separation, repair and drum details;
// the newest fetch or load wins over one still running.
//
// Window's thread only (the jobs report through queued signals).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "jobs/drum_detail_job.h"
#include "jobs/job_tracker.h"
#include "core/job_types.h"
#include "session/stem_map.h"

class QThread;

namespace stemdesk {

class SeparatorSetupWorker;
class SeparationWorker;
class DownloadWorker;
class DrumDetailWorker;
class DuckingFixWorker;
class LocalIntakeWorker;
class StemSession;
struct SeparatorSetUp;
struct DownloadResult;
struct LocalIntakeResult;
struct SeparationResult;
struct SongSource;
struct RangeChoice;

// How a fetch is made: the link as typed and the download's options.
struct FetchRequest {
    QString url;
    QString fmt = QStringLiteral("wav");
    bool prefer_bestaudio = true;
};

// How a local file is taken in.
struct LoadRequest {
    QString path;
    bool force_convert = false;
    QString fmt = QStringLiteral("wav");
};

// What the intake bar says of the current song once it is ready: "Local
// ready: Song.flac — keeping 0:00–0:10 of 4:12", "Fetched: Title — …".
QString source_ready_text(const SongSource& source, const RangeChoice& range);

// What the intake bar says of the session's song while no fetch or load
// runs: its audio once ready (source_ready_text()), a song opened from its
// stems ("Opened: Song — its stems, no audio to separate"), stems listed
// without a song (a folder of stems, files added by hand); empty when the
// session holds nothing.
QString song_on_screen_text(const StemSession& session);

class SongJobs : public QObject {
    Q_OBJECT
public:
    explicit SongJobs(StemSession& session, QObject* parent = nullptr);
    // Ends every job still running and waits for it (see stop_all()).
    ~SongJobs() override;

    // --- the song's audio ---------------------------------------------------
    // Fetches a link's audio (the range, when one is used). Refused with a
    // notice (false) when the downloader is missing, the field holds no link
    // or the range cannot be read; nothing of the current song changes
    // until the new audio is there. A load that runs gives way.
    bool fetch(const FetchRequest& request);
    // Takes a local file in; a fetch or load that runs gives way.
    void load(const LoadRequest& request);
    void cancel_intake();
    bool fetching() const { return !fetch_thread_.isNull(); }
    bool loading() const { return !load_thread_.isNull(); }

    // --- the song's stems ---------------------------------------------------
    // Separates the current source's kept part into the output subfolder.
    // Refused with a notice (false) when the separator is missing, there is
    // no source, or the subfolder, the model or the range cannot be used.
    bool separate();
    // Repairs the kick ducking of the current stems (their originals).
    bool repair();
    // Derives the drum details of `roles` (DRUM_DETAIL_ROLES) from the
    // current drums stem. Details asked for while one pass runs wait, and
    // run together in one pass (the drums decoded once) when it ends.
    bool extract_drum_details(const QStringList& roles);
    // Stops the separation, the repair and a set-up of Demucs: no result
    // is taken.
    void cancel_stems();
    // Stops the running drum detail and forgets those waiting.
    void cancel_details();
    bool separating() const { return !dm_thread_.isNull(); }
    bool repairing() const { return !duck_thread_.isNull(); }
    bool extracting_details() const { return !detail_thread_.isNull() || !pending_details_.isEmpty(); }

    // --- the separator -------------------------------------------------------
    // Sets the separator up for stemdesk (Separator::set_up) in its own place, as
    // `stemdesk-cli setup-demucs` does; the stems bar shows the set-up. Once
    // it has succeeded, separations find it (HAS_DEMUCS).
    bool set_up_separator();
    bool setting_up() const { return !setup_thread_.isNull(); }

    // Whether anything runs, and what, as the question before closing
    // names it ("A separation is running."); empty when nothing runs.
    QString running_text() const;
    // Asks every job to stop and waits for their threads (at most
    // JobTracker::TEARDOWN_LIMIT); their results are not taken.
    void stop_all();

    JobTracker& tracker() { return jobs_; }

Q_SIGNALS:
    // The intake bar: a fetch's or a load's progress ("Starting…" before
    // the job runs), then how it ended (percent -1 for an end without a new
    // song: failed, cancelled, or given way to another song).
    void intake_progress(int percent, const QString& text);
    // The stems bar: the separation's and the repair's progress (with their
    // value), the drum details' (text only, percent -1), then how each ended
    // (percent 0 for a job that ended without a result: failed, cancelled
    // or dropped, so that no part of the bar stays filled).
    void stems_progress(int percent, const QString& text);
    // A job started or ended.
    void running_changed();
    // A message for a box, in the order they arise.
    void notice(const stemdesk::JobNotice& notice);
    // The last thing that happened, for the status line.
    void happened(const QString& text);
    // A separation was asked for and no separator is there: the window
    // offers to set Demucs up.
    void separator_missing();
    // A set-up ended and Demucs is there now.
    void separator_found();

private:
    void start_fetch_job(const FetchRequest& request, std::optional<qint64> start_ms, std::optional<qint64> end_ms);
    void on_fetch_progress(int pct, const QString& text);
    void on_fetch_finished(const stemdesk::DownloadResult& result);
    void on_fetch_error(const QString& message, int ticket);
    void on_load_progress(int pct, const QString& text);
    void on_load_finished(const stemdesk::LocalIntakeResult& result);
    void on_load_error(const QString& message);
    // The intake's end, when it was the newest: whether to take its result.
    bool intake_ended(int ticket);
    void take_source(const SongSource& source);

    void on_source_changed();
    void on_separation_progress(int pct, const QString& text);
    void on_separation_finished(const stemdesk::SeparationResult& result);
    void on_separation_error(const QString& message, int source_nonce);
    void on_repair_progress(int pct, const QString& text);
    void on_repair_finished(const stemdesk::StemMap& repaired);
    void on_repair_error(const QString& message);
    void start_next_detail();
    void on_detail_finished(const QList<stemdesk::DrumDetailResult>& results);
    void on_detail_error(const QString& message);
    void on_setup_progress(int pct, const QString& text);
    void on_setup_finished(const stemdesk::SeparatorSetUp& result);
    void on_setup_error(const QString& message);
    // A job of the stems that ended: whether it had been cancelled (the bar
    // then reads "Cancelled").
    bool ended_cancelled(bool& cancelled);
    void say(JobNotice::Kind kind, const QString& title, const QString& text);

    StemSession& session_;
    JobTracker jobs_;

    QPointer<QThread> fetch_thread_;
    QPointer<DownloadWorker> fetch_worker_;
    QPointer<QThread> load_thread_;
    QPointer<LocalIntakeWorker> load_worker_;
    std::stop_source intake_stop_;
    // Counts the fetches and loads: only the newest one's result counts,
    // and only while no other source came since it started.
    int intake_ticket_ = 0;
    int intake_nonce_ = 0;
    bool intake_cancelled_ = false;

    QPointer<QThread> dm_thread_;
    QPointer<SeparationWorker> dm_worker_;
    std::stop_source dm_stop_;
    bool separation_cancelled_ = false;

    QPointer<QThread> duck_thread_;
    QPointer<DuckingFixWorker> duck_worker_;
    std::stop_source duck_stop_;
    bool repair_cancelled_ = false;
    StemMap repair_inputs_;          // what the running repair reads
    QStringList repair_notices_;     // said by the running repair, shown when it ends

    QPointer<QThread> detail_thread_;
    QPointer<DrumDetailWorker> detail_worker_;
    std::stop_source detail_stop_;
    bool details_cancelled_ = false;
    QString detail_drums_;           // the drums the running pass is made from
    QList<DrumDetailConfig> pending_details_;

    QPointer<QThread> setup_thread_;
    QPointer<SeparatorSetupWorker> setup_worker_;
    std::stop_source setup_stop_;
    bool setup_cancelled_ = false;
};

}  // namespace stemdesk
