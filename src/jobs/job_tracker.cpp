// Background jobs: what the window keeps of them, and their teardown when it
// goes away.

#include "jobs/job_tracker.h"

#include <QDeadlineTimer>
#include <QtGlobal>

#include <algorithm>


namespace stemdesk {

void JobTracker::forget_ended_jobs()
{
    std::erase_if(jobs_, [](const Job& job) { return job.thread.isNull(); });
}

int JobTracker::running_count() const
{
    return static_cast<int>(std::count_if(jobs_.cbegin(), jobs_.cend(), [](const Job& job) {
        return !job.thread.isNull() && !job.thread->isFinished();
    }));
}

bool JobTracker::stop_all_and_wait(std::chrono::milliseconds limit)
{
    for (Job& job : jobs_) {
        job.stop.request_stop();
        // The worker's own quit request is queued to this thread, which does
        // not process events while it waits here; ask directly. A quit that
        // comes while run() still works makes the thread end right after it.
        if (job.thread)
            job.thread->quit();
    }
    const QDeadlineTimer deadline(limit);
    bool all_ended = true;
    for (Job& job : jobs_) {
        if (job.thread.isNull())
            continue;
        if (job.thread->wait(deadline))
            delete job.thread.data();  // its deleteLater may never be processed
        else
            all_ended = false;
    }
    forget_ended_jobs();
    return all_ended;
}

}  // namespace stemdesk
