/*
 * Runs ffmpeg through the core runner and turns its status into a yes or no, reporting each
 * failure status through the prompter.
 */
#include "ui/ffmpeg_runner.h"

#include "core/tools.h"
#include "ui/prompts.h"

namespace stemdesk {

bool run_ffmpeg_reporting(QStringList& args, const Prompter& prompter, QWidget* parent)
{
    const FfmpegRunResult result = run_ffmpeg_command(args);
    switch (result.status) {
    case FfmpegRunResult::Status::Ok:
        return true;
    case FfmpegRunResult::Status::NotFound:
        prompter.critical(parent, QStringLiteral("FFmpeg required"),
            QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app."));
        return false;
    // Whether ffmpeg did not start or ended badly is left to the result's message.
    case FfmpegRunResult::Status::StartFailed:
    case FfmpegRunResult::Status::Failed:
        prompter.critical(parent, QStringLiteral("FFmpeg Error"), result.message);
        return false;
    }
    return false;
}

}  // namespace stemdesk
