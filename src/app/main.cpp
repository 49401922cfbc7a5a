// The standalone start of stemdesk.

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

#include "ui/host_attach.h"
#include "ui/prompts.h"
#include "core/places.h"
#include "core/task.h"
#include "ui/url_demucs_dialog.h"
#include "ui/window_settings.h"

int main(int argc, char** argv)
{
    stemdesk::set_standalone_environment_defaults();
    try {
        // The tool probes take a few hundred milliseconds; let them run while
        // Qt starts up. QThread::currentThread() first makes sure Qt knows
        // this thread as the main one before another thread creates objects.
        QThread::currentThread();
        stemdesk::Task<void> system([](std::stop_token) { stemdesk::initialize_system(); });
        stemdesk::get_recordings_dir();
        QApplication app(argc, argv);
        // Where the settings live: ~/.config/stemdesk/stemdesk.conf on Linux.
        QApplication::setOrganizationName(QStringLiteral("stemdesk"));
        QApplication::setApplicationName(QStringLiteral("stemdesk"));
        system.get();
        auto dialog = std::make_unique<stemdesk::URLDemucsDialog>(nullptr, QStringLiteral("htdemucs"));
        dialog->keep_settings_in(stemdesk::settings_in_usual_place());
        // The queue: ~/.local/share/stemdesk/queue.json on Linux.
        const QString queue_file =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/stemdesk/queue.json");
        const QString queue_problem = dialog->keep_queue_in(queue_file);
        dialog->show();
        if (!queue_problem.isEmpty())
            QTimer::singleShot(0, dialog.get(), [&dialog, queue_problem] {
                dialog->prompter().warn(dialog.get(), QStringLiteral("Queue Not Read"), queue_problem);
            });
        // For start-up measurements: leave as soon as the window has been shown.
        if (qEnvironmentVariableIsSet("STEMDESK_QUIT_AFTER_SHOW"))
            QTimer::singleShot(0, &app, &QApplication::quit);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stemdesk: %s\n", e.what());
        return 1;
    }
}
