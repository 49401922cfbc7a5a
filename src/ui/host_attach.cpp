/*
 * Connects the dialog to its surroundings: process-wide setup, environment defaults and the
 * hand-over of a chosen stem to a host window. The host is reached by method name through Qt's
 * meta-objects, so it needs no shared header or base class.
 */
#include "ui/host_attach.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>
#include <QWidget>

#include <exception>
#include <mutex>

#include "core/work_folder.h"
#include "core/tools.h"
#include "ui/themes.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void initialize_system()
{
    static std::once_flag once;
    // Concurrent callers wait until the first has finished. If a step throws, the flag stays unset
    // and the next call runs them all again.
    std::call_once(once, [] {
        load_theme_collection();
        initialize_capabilities();
        // What an earlier run that was killed left in the temporary folder.
        remove_stale_work_folders();
    });
}

void set_standalone_environment_defaults()
{
    // Qt reads these variables when its logging and multimedia start up, so this has to run before
    // then.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;qt.multimedia.ffmpeg=false");
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

namespace {

bool host_offers(const QWidget* host, const char* signature)
{
    // Normalizing makes spelling differences such as `const QString&` and `QString` compare equal.
    // Inherited methods are found too; a missing one gives -1.
    return host->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

}  // namespace

void open_url_demucs_and_attach(QWidget* main_window, const QString& default_model, bool auto_analyze)
{
    initialize_system();
    auto* dialog = new URLDemucsDialog(main_window, default_model);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QString path = dialog->get_selected_stem_path();
    if (path.isEmpty())
        return;

    Prompts& prompts = dialog->prompts();
    try {
        // A direct connection runs the host's method inside this call, so loading has returned
        // before analysis is requested below.
        if (host_offers(main_window, "load_audio_file(QString)"))
            QMetaObject::invokeMethod(main_window, "load_audio_file", Qt::DirectConnection, Q_ARG(QString, path));
        else
            prompts.message(main_window, Prompts::Kind::Warning, QStringLiteral("Error"),
                            QStringLiteral("'load_audio_file' missing."));
        if (auto_analyze && host_offers(main_window, "analyze_music()"))
            QMetaObject::invokeMethod(main_window, "analyze_music", Qt::DirectConnection);
    } catch (const std::exception& e) {
        prompts.message(main_window, Prompts::Kind::Critical, QStringLiteral("Attach Error"),
                        QString::fromLocal8Bit(e.what()));
    } catch (...) {
        prompts.message(main_window, Prompts::Kind::Critical, QStringLiteral("Attach Error"),
                        QStringLiteral("The host application reported an unknown failure."));
    }
}

}  // namespace stemdesk
