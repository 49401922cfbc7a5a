// Dialog operations that connect the shared helpers and tools to the window:
// message boxes, the output subfolder field and the ffmpeg runner.

#include <QLineEdit>

#include "core/helpers.h"
#include "core/tools.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::set_prompts(std::unique_ptr<Prompts> prompts)
{
    // A null argument keeps the current prompts, since the message methods below use _prompts
    // without testing it.
    if (prompts)
        _prompts = std::move(prompts);
}

void URLDemucsDialog::_inform(const QString& title, const QString& text)
{
    _prompts->message(this, Prompts::Kind::Information, title, text);
}

void URLDemucsDialog::_warn(const QString& title, const QString& text)
{
    _prompts->message(this, Prompts::Kind::Warning, title, text);
}

void URLDemucsDialog::_critical(const QString& title, const QString& text)
{
    _prompts->message(this, Prompts::Kind::Critical, title, text);
}

void URLDemucsDialog::_set_default_output_subfolder(const QString& name)
{
    // Takes the cleaned name as it is, even if such a folder exists; _propose_song_subfolder()
    // looks for an unused one.
    output_subfolder_edit->setText(subfolder_name_from(name));
}

void URLDemucsDialog::_suggest_subfolder_from_path(const QString& path)
{
    _set_default_output_subfolder(base_name_without_ext(path));
}

void URLDemucsDialog::_propose_song_subfolder(const QString& song_name)
{
    output_subfolder_edit->setText(unused_folder_name(_recordings_dir, subfolder_name_from(song_name)));
}

bool URLDemucsDialog::_run_ffmpeg_command(QStringList& args)
{
    // `args` is passed on by reference, so the caller's list may differ after the call.
    const FfmpegRunResult result = run_ffmpeg_command(args);
    switch (result.status) {
    case FfmpegRunResult::Status::Ok:
        return true;
    case FfmpegRunResult::Status::NotFound:
        _critical(QStringLiteral("FFmpeg required"),
                  QStringLiteral("ffmpeg.exe not found. Make sure it is bundled with the app."));
        return false;
    // Both failures share a title, and the runner's own message tells them apart. A missing ffmpeg
    // has a fixed text instead.
    case FfmpegRunResult::Status::StartFailed:
    case FfmpegRunResult::Status::Failed:
        _critical(QStringLiteral("FFmpeg Error"), result.message);
        return false;
    }
    // Reached only with a status outside the cases above, which then counts as a failure, though
    // without a message box.
    return false;
}

}  // namespace stemdesk
