// Local media intake: a chosen or dropped file checked, extracted, cut to
// the range and converted with ffmpeg, each command run to its end on the
// window's thread.

#include <QFileInfo>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

#include "core/helpers.h"
#include "core/tools.h"
#include "session/stem_session.h"
#include "ui/ffmpeg_runner.h"
#include "ui/prompts.h"
#include "ui/source_panel.h"
#include "ui/time_range_box.h"

#include <QCheckBox>
#include <QComboBox>

namespace stemdesk {

namespace {

const QString PCM_16 = QStringLiteral("pcm_s16le");
const QString RATE_48K = QStringLiteral("48000");

}  // namespace

void SourcePanel::load_local_file(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        // A FIFO or a device would make every ffmpeg step wait forever.
        prompter_.warn(window(), QStringLiteral("Not a File"), QStringLiteral("%1 is not a regular file.").arg(path));
        return;
    }
    if (probe_has_audio(path) == false) {
        prompter_.warn(window(), QStringLiteral("No Audio"),
            QStringLiteral("No audio found in %1.").arg(last_path_component(path)));
        return;
    }
    const QString ext = ext_lower(path);

    // The range as the user left it before choosing the file, cut to the
    // file's length; the fields are refitted to the new source only at the end.
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
    if (ui_.range->use_range()) {
        start_ms = parse_time_to_ms(ui_.range->start_text());
        end_ms = parse_time_to_ms(ui_.range->end_text());
    }
    if (const auto duration = probe_duration_exact(path); duration && start_ms && end_ms && *end_ms > *start_ms) {
        const auto duration_ms = static_cast<qint64>(std::floor(*duration * 1000.0));
        if (*start_ms >= duration_ms) {
            prompter_.warn(window(), QStringLiteral("Invalid Range"),
                QStringLiteral("The range starts at %1, after the end of %2 (%3).")
                    .arg(fmt_hms_from_seconds(double(*start_ms) / 1000.0), last_path_component(path),
                        fmt_hms_from_seconds(*duration)));
            return;
        }
        end_ms = std::min(*end_ms, duration_ms);
    }
    const bool range_applies = start_ms && end_ms && *end_ms > *start_ms;

    ui_.dl_prog->setValue(5);
    ui_.dl_prog->setFormat(QStringLiteral("Loading local media\u2026"));

    // An absolute path: a file named "-x.mp3" must not read as an option.
    QString input = QFileInfo(path).absoluteFilePath();

    if (VIDEO_EXTS.contains(ext) || (!AUDIO_EXTS.contains(ext) && HAS_FFMPEG)) {
        if (!HAS_FFMPEG) {
            prompter_.critical(window(), QStringLiteral("FFmpeg required"), QStringLiteral("ffmpeg.exe not found."));
            return;
        }
        ui_.dl_prog->setFormat(QStringLiteral("Extracting audio (ffmpeg)\u2026"));
        const QString extracted = temp_path(QStringLiteral("local_extracted"), QStringLiteral("wav"));
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input,
            QStringLiteral("-vn"), QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"), RATE_48K, extracted};
        if (!run_ffmpeg_reporting(cmd, prompter_, window()))
            return;
        input = extracted;
    }

    if (range_applies && HAS_FFMPEG) {
        ui_.dl_prog->setFormat(QStringLiteral("Trimming (ffmpeg)\u2026"));
        const QString slice = temp_path(QStringLiteral("local_slice"), QStringLiteral("wav"));
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-ss"),
            seconds_text(*ms_to_seconds(start_ms)), QStringLiteral("-to"), seconds_text(*ms_to_seconds(end_ms)),
            QStringLiteral("-i"), input, QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"), RATE_48K, slice};
        if (run_ffmpeg_reporting(cmd, prompter_, window()))
            input = slice;
        else
            prompter_.warn(
                window(), QStringLiteral("Trim Failed"), QStringLiteral("Could not trim audio, using full file."));
    }

    if (ui_.force_local_convert_chk->isChecked() && HAS_FFMPEG) {
        const QString fmt = ui_.fmt_cb->currentText().toLower();
        const bool mp3 = fmt == QLatin1String("mp3");
        ui_.dl_prog->setFormat(QStringLiteral("Converting to %1 (ffmpeg)\u2026").arg(fmt.toUpper()));
        const QString converted = temp_path(QStringLiteral("local_converted"), fmt);
        QStringList cmd = {
            QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-acodec")};
        if (mp3)
            cmd << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("192k");
        else
            cmd << PCM_16;
        cmd << QStringLiteral("-ar") << RATE_48K << converted;
        if (run_ffmpeg_reporting(cmd, prompter_, window()))
            input = converted;
        else
            prompter_.warn(
                window(), QStringLiteral("Convert Failed"), QStringLiteral("Could not convert, using previous."));
    }

    // Only now is there a new source: a load that ended early leaves the
    // old one current, with its separation still wanted.
    ui_.dl_prog->setValue(100);
    ui_.dl_prog->setFormat(QStringLiteral("Local ready: %1").arg(last_path_component(input)));
    ui_.range->fit_to_source(input);
    session_.set_source(input, base_name_without_ext(path));
}

}  // namespace stemdesk
