// How long the window's event loop stalls while it works: a timer asks for
// a tick every millisecond, and the longest gap between two ticks is the
// longest time the window could not repaint or react. Measured during the
// local load of a long video (extraction and trimming by ffmpeg) and during
// the four drum details of a long drums stem.
//
// Usage: stall_bench VIDEO DRUMS_WAV
// Prints one line per phase: its wall time and the longest stall in ms.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "core/file_names.h"
#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "session/stem_session.h"
#include "ui/host_attach.h"
#include "ui/preview_panel.h"
#include "ui/prompts.h"
#include "ui/source_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;

namespace {

// Message boxes would wait for a user: this one only counts them.
class SilentPrompts final : public Prompts {
public:
    void message(QWidget*, Kind, const QString& title, const QString& text) override
    {
        std::fprintf(stderr, "message: %s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
    }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_dir(QWidget*, const QString&, const QString&) override { return {}; }
    bool show_folder(const QString&) override { return false; }
    int ask(QWidget*, const QString&, const QString&, const QStringList&) override { return 0; }
};

// Runs the event loop until `done`, and answers the longest gap between two
// ticks of a 1 ms timer, in ms.
qint64 longest_stall(const std::function<bool()>& done, qint64& wall_ms)
{
    QElapsedTimer since_tick;
    QElapsedTimer wall;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, since_tick.restart());
        if (done())
            QCoreApplication::exit(0);
    });
    wall.start();
    since_tick.start();
    ticks.start();
    QCoreApplication::exec();
    wall_ms = wall.elapsed();
    return longest;
}

}  // namespace

int main(int argc, char** argv)
{
    set_standalone_environment_defaults();
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: stall_bench VIDEO DRUMS_WAV\n");
        return 2;
    }
    initialize_system();
    const QString video = QString::fromLocal8Bit(argv[1]);
    const QString drums = QString::fromLocal8Bit(argv[2]);

    URLDemucsDialog dlg;
    dlg.set_prompts(std::make_unique<SilentPrompts>());
    dlg.show();
    // The first paints of a new window are not part of the work measured.
    QTimer::singleShot(1000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    qint64 wall = 0;
    // The whole audio is extracted from the video.
    dlg.source_panel().load_local_file(video);
    const qint64 load_stall = longest_stall([&] { return !dlg.jobs().loading(); }, wall);
    std::printf("local load of %s: %.1f s, longest stall %lld ms\n", qUtf8Printable(last_path_component(video)),
                wall / 1000.0, static_cast<long long>(load_stall));

    dlg.session().accept_separation({drums}, QFileInfo(drums).path(), dlg.session().source_nonce());
    dlg.jobs().extract_drum_details(DRUM_DETAIL_ROLES);
    const qint64 detail_stall = longest_stall([&] { return !dlg.jobs().extracting_details(); }, wall);
    std::printf("four drum details of %s: %.1f s, longest stall %lld ms\n",
                qUtf8Printable(last_path_component(drums)), wall / 1000.0, static_cast<long long>(detail_stall));
    return 0;
}
