/*
 * Replaces message boxes and file dialogs by a log and queues of answers, and prepares the
 * platform for window tests. Each prompt is first recorded in the log and, where it returns
 * something, answered at once from there. The log belongs to the caller and is held by pointer, so
 * it must outlive the prompts.
 */
#include "support/ui/window_support.h"

#include <QFile>

#include "ui/host_attach.h"

namespace stemdesk::test {

QStringList RecordingPrompts::Log::titles() const
{
    QStringList out;
    for (const Shown& s : shown)
        out.append(s.title);
    return out;
}

void RecordingPrompts::message(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    log_->shown.append({parent, kind, title, text});
}

QString RecordingPrompts::next_file_answer()
{
    // front() of an empty deque is undefined. The empty string given instead is also what Qt's
    // file dialogs return when cancelled.
    if (log_->file_answers.empty())
        return QString();
    QString a = log_->file_answers.front();
    log_->file_answers.pop_front();
    return a;
}

QString RecordingPrompts::open_file(QWidget*, const QString& title, const QString& dir, const QString& filter)
{
    log_->asked.append({QStringLiteral("open_file"), title, dir, filter});
    return next_file_answer();
}

QStringList RecordingPrompts::open_files(QWidget*, const QString& title, const QString& dir, const QString& filter)
{
    log_->asked.append({QStringLiteral("open_files"), title, dir, filter});
    if (log_->files_answers.empty())
        return {};
    QStringList a = log_->files_answers.front();
    log_->files_answers.pop_front();
    return a;
}

QString RecordingPrompts::save_file(QWidget*, const QString& title, const QString& suggested, const QString& filter)
{
    log_->asked.append({QStringLiteral("save_file"), title, suggested, filter});
    return next_file_answer();
}

QString RecordingPrompts::existing_dir(QWidget*, const QString& title, const QString& dir)
{
    log_->asked.append({QStringLiteral("existing_dir"), title, dir, QString()});
    // Draws on the same queue as open_file() and save_file(), so answers must be queued in the
    // order in which the dialogs open, whatever their kind.
    return next_file_answer();
}

bool RecordingPrompts::show_folder(const QString& folder)
{
    log_->asked.append({QStringLiteral("show_folder"), QString(), folder, QString()});
    return log_->folder_shown;
}

int RecordingPrompts::ask(QWidget*, const QString& title, const QString& text, const QStringList& buttons)
{
    log_->asked.append({QStringLiteral("ask"), title, text, buttons.join(QLatin1Char('|'))});
    if (log_->ask_answers.empty())
        return 0;
    const int answer = log_->ask_answers.front();
    log_->ask_answers.pop_front();
    return answer;
}

void use_offscreen_screens(const QTemporaryDir& dir, const QByteArray& screens_json)
{
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile f(config);
    // write() may store fewer bytes than asked or return -1; comparing with the size catches both.
    if (!f.open(QIODevice::WriteOnly) || f.write(screens_json) != screens_json.size())
        qFatal("cannot write %s", qPrintable(config));
    // Closing flushes the text, which must be on disk before the platform plugin reads it.
    f.close();
    // Qt reads this variable while the application object is built; set later, it has no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
}

void init_system_for_tests()
{
    init_tools_for_tests();
    initialize_system();
}

}  // namespace stemdesk::test
