/*
 * Keeps an ordered list of songs and separates them one at a time on a worker thread, mirroring
 * the list in a JSON file guarded by a lock. start_next() picks the first waiting song and starts
 * a worker. The worker's signals come back through on_step() and on_progress(), and its end goes
 * through end_running(), which calls start_next() again. Changes to the list go through save(),
 * which gathers them for write_now(). keep_in() decides by the lock whether this queue runs the
 * file or follows another's, and on_store_changed() moves it from the second to the first.
 */
#include "jobs/song_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/safe_write.h"
#include "session/song_rules.h"

namespace stemdesk {

namespace {

constexpr int STORE_VERSION = 1;
// A queue file beyond this is not one of ours.
constexpr qint64 LARGEST_STORE = 16 * 1024 * 1024;
// How long changes gather before the file is written again.
constexpr int SAVE_DELAY_MS = 250;
// How often a queue that another runs looks whether that one has gone.
constexpr int TAKE_OVER_CHECK_MS = 2000;
// A reason shown in a row is cut to this many characters.
constexpr qsizetype REASON_CHARS = 300;

// Ties a state to the word that stands for it both in the file and at the start of a row's text.
struct StateName {
    QueuedState state;
    const char* name;
};

// These words are stored, so changing one makes from_json() refuse the songs saved under the old
// word. A new state needs an entry here, or state_name() writes it as "waiting".
constexpr StateName STATE_NAMES[] = {
    {QueuedState::Waiting, "waiting"},     {QueuedState::Fetching, "fetching"},
    {QueuedState::Loading, "loading"},     {QueuedState::Separating, "separating"},
    {QueuedState::Repairing, "repairing"}, {QueuedState::Details, "details"},
    {QueuedState::Done, "done"},           {QueuedState::Failed, "failed"},
    {QueuedState::Cancelled, "cancelled"},
};

QString state_name(QueuedState state)
{
    for (const StateName& entry : STATE_NAMES)
        if (entry.state == state)
            return QString::fromLatin1(entry.name);
    return QStringLiteral("waiting");
}

// A word outside the table gives nullopt rather than a default, which lets from_json() turn the
// whole record down.
std::optional<QueuedState> state_from_name(const QString& name)
{
    for (const StateName& entry : STATE_NAMES)
        if (name == QLatin1String(entry.name))
            return entry.state;
    return std::nullopt;
}

// Finished has no state of its own here: it stays at Details, a running state, until end_running()
// sets how the song really ended.
QueuedState state_of_step(SongStep step)
{
    switch (step) {
    case SongStep::Fetching:
        return QueuedState::Fetching;
    case SongStep::Loading:
        return QueuedState::Loading;
    case SongStep::Separating:
        return QueuedState::Separating;
    case SongStep::Repairing:
        return QueuedState::Repairing;
    case SongStep::Details:
    case SongStep::Finished:
        break;
    }
    return QueuedState::Details;
}

// An absent time is written as null, which ms_from() reads back as none. Times go through double
// because JSON numbers are doubles; whole milliseconds in the range ms_from() accepts are held
// exactly.
QJsonValue optional_ms(const std::optional<qint64>& ms)
{
    return ms ? QJsonValue(static_cast<double>(*ms)) : QJsonValue();
}

std::optional<qint64> ms_from(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double ms = value.toDouble();
    // The bounds are checked before the cast, since converting a double too large for qint64 is
    // undefined. Written as a negated "in range", the test would turn down a NaN too.
    if (!(ms >= 0.0 && ms < 1e12))
        return std::nullopt;
    return static_cast<qint64>(ms);
}

// Joins the lines of a text with spaces, dropping empty ones: "no space\n\n  on disk" becomes "no
// space on disk".
QString one_line(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char(' '));
}

// The separator's bar says "… — about 0:12 left".
QString time_left_in(const QString& text)
{
    // Captures only digits and colons, so "about 0:12 left" gives "0:12". A text without such an
    // estimate gives an empty string, and the row then leaves the time out.
    static const QRegularExpression left(QStringLiteral("about ([0-9:]+) left"));
    const QRegularExpressionMatch match = left.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Relays the song's road to the worker's signals.
class SignalReport : public SongReport {
public:
    // Holds the worker by reference, so it must not outlive it; run() keeps it on its own stack
    // for the length of one song.
    SignalReport(QueuedSongWorker& worker, quint64 id) : worker_(worker), id_(id) {}
    // The step travels as a plain int, which a signal can carry between threads without
    // registering SongStep; on_step() casts it back.
    void step(SongStep step, const QString& text) override
    {
        Q_EMIT worker_.step(id_, static_cast<int>(step), text);
    }
    void progress(int percent, const QString& text) override { Q_EMIT worker_.progress(percent, text); }
    void warning(const QString&) override {}
    void failure(const QString&) override {}

private:
    QueuedSongWorker& worker_;
    quint64 id_;
};

}  // namespace

// Defined by exclusion, so a new step's state counts as running without a change here, while a new
// final state must be added to finished().
bool QueuedSong::running() const
{
    return state != QueuedState::Waiting && !finished();
}

bool QueuedSong::finished() const
{
    return state == QueuedState::Done || state == QueuedState::Failed || state == QueuedState::Cancelled;
}

// The id, percent and time left are not written: ids are given afresh on reading, and the other
// two mean something only while a worker runs.
QJsonObject QueuedSong::to_json() const
{
    QJsonObject json;
    json[QStringLiteral("source")] = source;
    json[QStringLiteral("state")] = state_name(state);
    json[QStringLiteral("name")] = name;
    json[QStringLiteral("error")] = error;
    json[QStringLiteral("stems_dir")] = stems_dir;
    json[QStringLiteral("model")] = options.model;
    json[QStringLiteral("start_ms")] = optional_ms(options.start_ms);
    json[QStringLiteral("end_ms")] = optional_ms(options.end_ms);
    json[QStringLiteral("out_dir")] = options.out_dir;
    json[QStringLiteral("repair")] = options.repair;
    json[QStringLiteral("drum_details")] = options.drum_details;
    // The separator's options are laid flat beside the song's own keys, which is why from_json()
    // hands the whole object to separation_options_from_json(). An option named like one of the
    // keys above would overwrite it.
    const QJsonObject separation = separation_options_json(options.options);
    for (auto it = separation.begin(); it != separation.end(); ++it)
        json[it.key()] = it.value();
    return json;
}

std::optional<QueuedSong> QueuedSong::from_json(const QJsonObject& json)
{
    QueuedSong song;
    song.source = json.value(QStringLiteral("source")).toString();
    const std::optional<QueuedState> state = state_from_name(json.value(QStringLiteral("state")).toString());
    song.options.model = json.value(QStringLiteral("model")).toString();
    song.options.out_dir = json.value(QStringLiteral("out_dir")).toString();
    // Without a source, a known state, a model and an output folder the song could not be run or
    // shown properly, so the record is refused.
    if (song.source.isEmpty() || !state || song.options.model.isEmpty() || song.options.out_dir.isEmpty())
        return std::nullopt;
    song.state = *state;
    song.name = json.value(QStringLiteral("name")).toString();
    song.error = json.value(QStringLiteral("error")).toString();
    song.stems_dir = json.value(QStringLiteral("stems_dir")).toString();
    song.options.start_ms = ms_from(json.value(QStringLiteral("start_ms")));
    song.options.end_ms = ms_from(json.value(QStringLiteral("end_ms")));
    // A range counts only when both ends are there and in order. A start of 5000 with an end of
    // 5000, or with none, drops both, and the song comes back without a range.
    if (!song.options.start_ms || !song.options.end_ms || *song.options.end_ms <= *song.options.start_ms) {
        song.options.start_ms.reset();
        song.options.end_ms.reset();
    }
    song.options.repair = json.value(QStringLiteral("repair")).toBool();
    song.options.drum_details = json.value(QStringLiteral("drum_details")).toBool();
    // The separator's options: a value that is missing or not one of ours
    // is the default; a set that does not hold together is refused.
    song.options.options = separation_options_from_json(json);
    // The model is passed along because what its options may be depends on it.
    if (!separation_options_problem(song.options.options, song.options.model).isEmpty())
        return std::nullopt;
    return song;
}

QString queued_state_text(const QueuedSong& song)
{
    // Starts from the stored word and adds to it, so a separating song at 45 with "0:12" left
    // reads "separating 45 % — about 0:12 left". A percent of -1 leaves the number out, but 0 is
    // shown.
    QString text = state_name(song.state);
    switch (song.state) {
    case QueuedState::Fetching:
    case QueuedState::Loading:
    case QueuedState::Separating:
    case QueuedState::Repairing:
    case QueuedState::Details:
        if (song.percent >= 0)
            text += QStringLiteral(" %1 %").arg(song.percent);
        if (!song.time_left.isEmpty())
            text += QStringLiteral(" \u2014 about %1 left").arg(song.time_left);
        break;
    case QueuedState::Failed:
        if (!song.error.isEmpty())
            text += QStringLiteral(": ") + printable_text(one_line(song.error).left(REASON_CHARS));
        break;
    case QueuedState::Waiting:
    case QueuedState::Done:
    case QueuedState::Cancelled:
        break;
    }
    return text;
}

QString queued_song_text(const QueuedSong& song)
{
    QString name = song.name;
    // Until a name is known, a link is shown in full, while a local path is cut to its last part.
    if (name.isEmpty())
        name = is_link(song.source) ? song.source : last_path_component(song.source);
    // Names come from pages and files: no control character, and no line
    // break either, reaches the row.
    const QString shown = printable_text(name.left(REASON_CHARS).replace(QLatin1Char('\n'), QLatin1Char('?')));
    return shown + QStringLiteral(" \u2014 ") + queued_state_text(song);
}

QStringList queue_sources_from_paths(const QStringList& paths)
{
    QStringList sources;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Whatever is not a folder passes as given, with no look at its extension or whether it
        // exists; only the contents of folders are filtered.
        if (!info.isDir()) {
            sources.append(path);
            continue;
        }
        // Without QDir::Hidden in the filter, hidden files are not listed, and without QDir::Dirs
        // neither are subfolders.
        const QFileInfoList files = QDir(path).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& file : files) {
            const QString ext = ext_lower(file.fileName());
            if (AUDIO_EXTS.contains(ext) || VIDEO_EXTS.contains(ext))
                sources.append(file.absoluteFilePath());
        }
    }
    return sources;
}

PastedLinks links_from_text(const QString& text)
{
    PastedLinks pasted;
    // A run of line ends counts as one break, so Windows' "\r\n" does not produce an empty line
    // between two links.
    for (const QString& raw : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (const std::optional<QString> link = web_link(line))
            pasted.links.append(*link);
        else
            pasted.refused.append(line);
    }
    return pasted;
}

SongQueue::SongQueue(QObject* parent) : QObject(parent)
{
    // The worker lives on another thread, so its finished() signal is queued, and Qt can only
    // queue argument types it has registered.
    qRegisterMetaType<stemdesk::SongOutcome>();
}

SongQueue::~SongQueue()
{
    // The running song reports to this object's slots, so it is asked to stop and waited for
    // before the members go.
    stop_and_wait();
}

QString SongQueue::read_store(const QString& path, bool resume)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // The size is checked first, so that a huge file is never loaded into memory.
    if (file.size() > LARGEST_STORE || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("The queue in %1 could not be read.").arg(QDir::toNativeSeparators(path));
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("The queue in %1 is damaged; it is left as it is.").arg(QDir::toNativeSeparators(path));
    const QJsonArray list = doc.object().value(QStringLiteral("songs")).toArray();
    QList<QueuedSong> read;
    // A record that cannot be used is skipped and the others are kept. An entry that is not an
    // object becomes an empty one, which from_json() refuses.
    for (const QJsonValue& value : list) {
        std::optional<QueuedSong> song = QueuedSong::from_json(value.toObject());
        if (!song)
            continue;
        // It ended with the program that ran it: it runs again.
        if (resume && song->running())
            song->state = QueuedState::Waiting;
        // Ids hold for one reading only: each song read gets a new one, never used before in this
        // queue.
        song->id = next_id_++;
        read.append(*song);
    }
    // Songs read go before those already in the list, so songs added before keep_in() wait behind
    // the stored ones.
    songs_ = read + songs_;
    return {};
}

QString SongQueue::keep_in(const QString& path)
{
    // With no path, save() and write_now() do nothing. The path is set again only after a
    // successful read, which is what keeps an unreadable file from being overwritten.
    store_path_.clear();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // One queue runs a file: the one that holds its lock.
    store_lock_ = std::make_unique<FileLock>(path + QStringLiteral(".lock"));
    elsewhere_ = !store_lock_->held();
    if (elsewhere_) {
        store_lock_.reset();
        // While following, the list is purely the other queue's; songs added here before are
        // dropped.
        songs_.clear();
        if (QString problem = read_store(path, false); !problem.isEmpty())
            return problem;
        store_path_ = path;
        // It follows what the other keeps, and takes over once it has gone
        // (that one writes the file as it goes; the lock's end is looked for
        // now and then too).
        store_watcher_ = new QFileSystemWatcher({QFileInfo(path).absolutePath()}, this);
        connect(store_watcher_, &QFileSystemWatcher::directoryChanged, this, &SongQueue::on_store_changed);
        // A child of the watcher, so deleting the watcher on taking over ends this timer too.
        auto* again = new QTimer(store_watcher_);
        connect(again, &QTimer::timeout, this, &SongQueue::on_store_changed);
        again->start(TAKE_OVER_CHECK_MS);
        Q_EMIT changed();
        return {};
    }
    if (QString problem = read_store(path, true); !problem.isEmpty()) {
        // Giving the lock back leaves the file free for another queue, as this one will not write
        // to it.
        store_lock_.reset();
        return problem;
    }
    store_path_ = path;
    // Stores at once what reading changed: songs that had been running are now waiting, and songs
    // added earlier are in the list.
    write_now();
    Q_EMIT changed();
    start_next();
    return {};
}

void SongQueue::on_store_changed()
{
    if (!elsewhere_)
        return;
    // Trying for the lock is how the other queue's end is noticed. If it is not held, this attempt
    // is dropped on return and the list is only read again.
    auto lock = std::make_unique<FileLock>(store_path_ + QStringLiteral(".lock"));
    // The list is rebuilt from the file, so the songs get new ids each time: three songs shown as
    // 1 to 3 come back as 4 to 6, and song() finds nothing for an id kept from before.
    songs_.clear();
    if (lock->held()) {
        // The other has gone: this queue runs the file now.
        store_lock_ = std::move(lock);
        elsewhere_ = false;
        delete store_watcher_;
        store_watcher_ = nullptr;
        read_store(store_path_, true);
        write_now();
        Q_EMIT changed();
        start_next();
        return;
    }
    read_store(store_path_, false);
    Q_EMIT changed();
}

// Answers a copy, which stays valid when the list changes, but does not follow the song's later
// progress.
std::optional<QueuedSong> SongQueue::song(quint64 id) const
{
    const qsizetype i = index_of(id);
    if (i < 0)
        return std::nullopt;
    return songs_[i];
}

// Zero can mean none because next_id_ starts at 1.
quint64 SongQueue::running_id() const
{
    return running_;
}

QList<quint64> SongQueue::add(const QStringList& sources, const SeparateRequest& options)
{
    QList<quint64> ids;
    if (elsewhere_)
        return ids;
    for (const QString& source : sources) {
        QueuedSong song;
        song.id = next_id_++;
        song.source = source;
        song.options = options;
        // Each song carries its own single source, so the request's list is emptied rather than
        // copied into every song.
        song.options.sources.clear();
        songs_.append(song);
        ids.append(song.id);
    }
    if (ids.isEmpty())
        return ids;
    save();
    Q_EMIT changed();
    start_next();
    return ids;
}

void SongQueue::remove(const QList<quint64>& ids)
{
    if (elsewhere_)
        return;
    // The running song cannot leave the list while its worker reports on it. The flag makes
    // end_running() take it off; with song 2 running, removing 2 and 3 drops 3 now and 2 once it
    // has stopped.
    if (running_ != 0 && ids.contains(running_)) {
        remove_when_stopped_ = true;
        cancel(running_);
    }
    const auto before = songs_.size();
    songs_.removeIf([&](const QueuedSong& song) { return ids.contains(song.id) && song.id != running_; });
    if (songs_.size() == before)
        return;
    save();
    Q_EMIT changed();
}

void SongQueue::move(quint64 id, qsizetype index)
{
    if (elsewhere_)
        return;
    const qsizetype from = index_of(id);
    if (from < 0)
        return;
    // The list holds at least the song just found, so the upper bound is never below zero. In a
    // list of four, an index of 9 becomes 3.
    const qsizetype to = std::clamp<qsizetype>(index, 0, songs_.size() - 1);
    if (from == to)
        return;
    songs_.move(from, to);
    save();
    Q_EMIT changed();
}

void SongQueue::cancel(quint64 id)
{
    if (elsewhere_)
        return;
    const qsizetype i = index_of(id);
    if (i < 0 || songs_[i].finished())
        return;
    // Only asks the worker to stop. The state stays as it is until end_running() hears the
    // outcome, and cancel_requested_ tells it then that the user wanted this.
    if (id == running_) {
        cancel_requested_ = true;
        stop_.request_stop();
        return;
    }
    songs_[i].state = QueuedState::Cancelled;
    save();
    Q_EMIT changed();
}

void SongQueue::retry(quint64 id)
{
    if (elsewhere_)
        return;
    const qsizetype i = index_of(id);
    // Waiting, running and done songs are left alone; a running one set back to waiting could be
    // picked a second time.
    if (i < 0 || (songs_[i].state != QueuedState::Failed && songs_[i].state != QueuedState::Cancelled))
        return;
    QueuedSong& song = songs_[i];
    song.state = QueuedState::Waiting;
    song.error.clear();
    song.percent = -1;
    song.time_left.clear();
    save();
    Q_EMIT changed();
    // The first waiting song in list order is taken, so a retried song near the top runs before
    // waiting songs below it.
    start_next();
}

// Turning this off does not stop the running song; it only keeps the next from being started.
// Turning it on looks for a waiting song straight away.
void SongQueue::set_running_allowed(bool allowed)
{
    running_allowed_ = allowed;
    start_next();
}

void SongQueue::stop_and_wait()
{
    // Set before the stop is requested: it keeps start_next() from starting another song, and lets
    // end_running() tell a closing window from a cancelled song.
    closing_ = true;
    // Written once more as this queue lets the file go: a window that shows
    // it hears of that.
    write_now();
    if (running_ != 0) {
        stop_.request_stop();
        tracker_.stop_all_and_wait(JobTracker::TEARDOWN_LIMIT);
    }
}

qsizetype SongQueue::index_of(quint64 id) const
{
    for (qsizetype i = 0; i < songs_.size(); ++i)
        if (songs_[i].id == id)
            return i;
    return -1;
}

void SongQueue::start_next()
{
    if (running_ != 0 || !running_allowed_ || closing_)
        return;
    const auto next = std::find_if(songs_.begin(), songs_.end(),
                                   [](const QueuedSong& song) { return song.state == QueuedState::Waiting; });
    if (next == songs_.end())
        return;
    // Set before changed() is emitted, so a slot that calls back into the queue finds a song
    // running and start_next() returns early. The two flags are cleared because they belong to the
    // song before.
    running_ = next->id;
    cancel_requested_ = false;
    remove_when_stopped_ = false;
    // Shows the likely first step at once, before the worker's first report: a link has to be
    // fetched, a local file only loaded.
    next->state = is_link(next->source) ? QueuedState::Fetching : QueuedState::Loading;
    next->percent = -1;
    next->time_left.clear();
    next->error.clear();
    save();
    Q_EMIT changed();
    // The stop source kept here is what cancel() and stop_and_wait() use to reach the worker. The
    // last argument connects step(), which is not among the three slots passed before it.
    stop_ = tracker_.start<QueuedSongWorker>(this, thread_, worker_, QueuedSongConfig{next->id, next->source, next->options},
        &SongQueue::on_progress, &SongQueue::on_finished, &SongQueue::on_error,
        [this](QueuedSongWorker* worker) { connect(worker, &QueuedSongWorker::step, this, &SongQueue::on_step); });
}

void SongQueue::on_step(quint64 id, int step, const QString&)
{
    const qsizetype i = index_of(id);
    // Drops a step reported for a song that is gone or no longer the running one.
    if (i < 0 || id != running_)
        return;
    const QueuedState state = state_of_step(static_cast<SongStep>(step));
    // Details and Finished both map to the same state, so the second of them changes nothing and
    // causes no write.
    if (songs_[i].state == state)
        return;
    songs_[i].state = state;
    // Progress belongs to one step; without this the new step would show the old one's percent
    // until its first report.
    songs_[i].percent = -1;
    songs_[i].time_left.clear();
    save();
    Q_EMIT changed();
}

// The signal carries no id, so the progress is taken to be the running song's. Nothing is saved,
// as percent and time left are not in the file, and song_progress() spares listeners a refresh of
// the whole list.
void SongQueue::on_progress(int percent, const QString& text)
{
    const qsizetype i = index_of(running_);
    if (i < 0)
        return;
    songs_[i].percent = std::clamp(percent, 0, 100);
    songs_[i].time_left = time_left_in(text);
    Q_EMIT song_progress(running_);
}

void SongQueue::on_finished(const SongOutcome& outcome)
{
    end_running(outcome);
}

// An exception in the worker arrives here as text and takes the same way out as a failure that
// run_song() reports.
void SongQueue::on_error(const QString& message)
{
    SongOutcome outcome;
    outcome.status = SongOutcome::Status::Failed;
    outcome.error = message;
    end_running(outcome);
}

void SongQueue::end_running(const SongOutcome& outcome)
{
    const quint64 id = running_;
    // Cleared first, so that start_next() at the end can pick another song, even when this one is
    // no longer in the list.
    running_ = 0;
    const qsizetype i = index_of(id);
    if (i >= 0) {
        QueuedSong& song = songs_[i];
        song.percent = -1;
        song.time_left.clear();
        // A song that ends before its name is known keeps the one it had, perhaps from an earlier
        // try.
        if (!outcome.name.isEmpty())
            song.name = outcome.name;
        song.stems_dir = outcome.stems_dir;
        switch (outcome.status) {
        case SongOutcome::Status::Done:
            song.state = QueuedState::Done;
            break;
        case SongOutcome::Status::Failed:
            song.state = QueuedState::Failed;
            song.error = outcome.error;
            break;
        // A cancel by the user outweighs closing: cancelled and then closed gives Cancelled,
        // closed alone gives Waiting, and a stop with neither gives Cancelled.
        case SongOutcome::Status::Stopped:
        case SongOutcome::Status::NotStarted:
            // Stopped because the window closes: it runs again next time.
            song.state = cancel_requested_ || !closing_ ? QueuedState::Cancelled : QueuedState::Waiting;
            break;
        }
        // Copied out of the list before it changes: removeAt() below, or a slot of changed(), can
        // leave the reference to the song dangling.
        const bool done = song.state == QueuedState::Done;
        const QString stems_dir = song.stems_dir;
        if (remove_when_stopped_ && !done)
            songs_.removeAt(i);
        save();
        Q_EMIT changed();
        if (done)
            Q_EMIT song_done(id, stems_dir);
    }
    start_next();
}

void SongQueue::save()
{
    if (store_path_.isEmpty() || elsewhere_)
        return;
    // A queue of thousands changes many times a second; its file is written
    // a few times a second at most.
    if (!save_timer_) {
        save_timer_ = new QTimer(this);
        save_timer_->setSingleShot(true);
        save_timer_->setInterval(SAVE_DELAY_MS);
        connect(save_timer_, &QTimer::timeout, this, &SongQueue::write_now);
    }
    // A running timer is not started again, so steady changes cannot put the write off: changes at
    // 0, 100 and 200 ms are written together at 250 ms.
    if (!save_timer_->isActive())
        save_timer_->start();
}

void SongQueue::write_now()
{
    // A write still pending would only repeat this one, so it is called off.
    if (save_timer_)
        save_timer_->stop();
    if (store_path_.isEmpty() || elsewhere_)
        return;
    QJsonArray list;
    for (const QueuedSong& song : songs_)
        list.append(song.to_json());
    QJsonObject root;
    root[QStringLiteral("version")] = STORE_VERSION;
    root[QStringLiteral("songs")] = list;
    const QByteArray bytes = QJsonDocument(root).toJson();
    QDir().mkpath(QFileInfo(store_path_).absolutePath());
    // A failed write is only logged; the songs stay in memory, and the next change tries again.
    if (const QString why = write_whole_file(store_path_, bytes); !why.isEmpty())
        qWarning("stemdesk: the queue could not be kept in %s: %s", qUtf8Printable(store_path_), qUtf8Printable(why));
}

QueuedSongWorker::QueuedSongWorker(QueuedSongConfig config, std::stop_token stop)
    : cfg_(std::move(config)), stop_(std::move(stop))
{
}

void QueuedSongWorker::run()
{
    // An exception must not leave a slot run by Qt's event loop, so it is turned into error(), and
    // the queue can mark the song failed and go on.
    try {
        SignalReport report(*this, cfg_.id);
        Q_EMIT finished(run_song(cfg_.options, cfg_.source, report, stop_));
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

}  // namespace stemdesk
