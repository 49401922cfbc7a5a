// Local media intake: choosing or dropping a file, extracting, trimming and
// converting it with ffmpeg, and saving a copy of the current source.

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "core/file_copy.h"
#include "core/helpers.h"
#include "core/tools.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

// Both the file prompt and a drop lead to _load_local_audio, except that a dropped stem file goes
// to the preview list. The load passes one path, `input`, through up to three ffmpeg steps, and a
// step that succeeds replaces it with a new temporary file. The members that describe the current
// source are set only after the last step. _save_download_copy reads _downloaded_path, so it
// serves fetched audio as well.
const QString PCM_16 = QStringLiteral("pcm_s16le");
const QString RATE_48K = QStringLiteral("48000");

}  // namespace

// Qt delivers a drop only after its drag was accepted, so this decides whether dropEvent can run.
// Just the presence of URLs is tested; a web link passes here and is left out in dropEvent, where
// toLocalFile() gives an empty path.
void URLDemucsDialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void URLDemucsDialog::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    const QString path = urls.first().toLocalFile();  // the others are ignored
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        return;
    event->acceptProposedAction();
    // What gets this far exists and is no folder, so this catches pipes and devices. It has to
    // come before the stem branch, which returns without reaching the same check in
    // _load_local_audio.
    if (!info.isFile()) {
        _warn(QStringLiteral("Not a File"), QStringLiteral("%1 is not a regular file.").arg(path));
        return;
    }
    // The extension alone decides. The same file picked through _choose_local_audio skips this
    // test and is loaded as a source.
    if (STEM_FILE_EXTS.contains(_ext_lower(path))) {
        // A stem to audition, not a new source.
        _add_preview_items({path});
        _suggest_subfolder_from_path(path);
        return;
    }
    _load_local_audio(path);
}

void URLDemucsDialog::_choose_local_audio()
{
    const QString path = prompts().open_file(
        this, QStringLiteral("Choose Audio/Video File"), _recordings_dir,
        QStringLiteral("Media Files (*.wav *.flac *.mp3 *.m4a *.ogg *.opus *.webm *.mp4 *.mov *.mkv *.avi *.wma "
                       "*.aif *.aiff);;All Files (*)"));
    if (!path.isEmpty())
        _load_local_audio(path);
}

// A failed extraction ends the load, while a failed trim or conversion warns and goes on with the
// file reached so far.
void URLDemucsDialog::_load_local_audio(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        // A FIFO or a device would make every ffmpeg step wait forever.
        _warn(QStringLiteral("Not a File"), QStringLiteral("%1 is not a regular file.").arg(path));
        return;
    }
    if (probe_has_audio(path) == false) {
        _warn(QStringLiteral("No Audio"), QStringLiteral("No audio found in %1.").arg(last_path_component(path)));
        return;
    }
    const QString ext = _ext_lower(path);

    // The range as the user left it before choosing the file, cut to the
    // file's length; the fields are refitted to the new source only at the end.
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
    // A field that does not parse leaves its value empty, and the load then goes on without a
    // range; _start_fetch refuses to start in the same case.
    if (use_range_chk->isChecked()) {
        start_ms = parse_time_to_ms(dl_start_edit->text());
        end_ms = parse_time_to_ms(dl_end_edit->text());
    }
    // When the duration cannot be probed, the range is used as typed.
    if (const auto duration = probe_duration_exact(path); duration && start_ms && end_ms && *end_ms > *start_ms) {
        // Rounded down so that the end never lies past the audio: 12.3456 s becomes 12345 ms.
        const auto duration_ms = static_cast<qint64>(std::floor(*duration * 1000.0));
        if (*start_ms >= duration_ms) {
            _warn(QStringLiteral("Invalid Range"),
                  QStringLiteral("The range starts at %1, after the end of %2 (%3).")
                      .arg(_fmt_hms_from_seconds(double(*start_ms) / 1000.0), last_path_component(path),
                           _fmt_hms_from_seconds(*duration)));
            return;
        }
        // The start is below duration_ms by now, so the shortened end still lies after it: 10000
        // to 20000 ms in a file of 12345 ms becomes 10000 to 12345.
        end_ms = std::min(*end_ms, duration_ms);
    }
    const bool range_applies = start_ms && end_ms && *end_ms > *start_ms;

    dl_prog->setValue(5);
    dl_prog->setFormat(QStringLiteral("Loading local media\u2026"));

    // An absolute path: a file named "-x.mp3" must not read as an option.
    QString input = QFileInfo(path).absoluteFilePath();

    // An extension in neither set is sent through ffmpeg when there is one and otherwise used as
    // it is, so the error below is reached for listed video extensions only.
    if (VIDEO_EXTS.contains(ext) || (!AUDIO_EXTS.contains(ext) && HAS_FFMPEG)) {
        if (!HAS_FFMPEG) {
            _critical(QStringLiteral("FFmpeg required"), QStringLiteral("ffmpeg.exe not found."));
            return;
        }
        dl_prog->setFormat(QStringLiteral("Extracting audio (ffmpeg)\u2026"));
        const QString extracted = _temp_path(QStringLiteral("local_extracted"), QStringLiteral("wav"));
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input,
                           QStringLiteral("-vn"), QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"),
                           RATE_48K, extracted};
        if (!_run_ffmpeg_command(cmd))
            return;
        input = extracted;
    }

    if (range_applies && HAS_FFMPEG) {
        dl_prog->setFormat(QStringLiteral("Trimming (ffmpeg)\u2026"));
        const QString slice = _temp_path(QStringLiteral("local_slice"), QStringLiteral("wav"));
        // Both times stand before -i, so ffmpeg reads them as positions in the input: 10 and 25
        // give a slice of 15 s. With -to after -i the output's clock would start at zero and the
        // slice would last 25 s. range_applies guarantees that both values are set.
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"),
                           QStringLiteral("-ss"), seconds_text(*ms_to_seconds(start_ms)),
                           QStringLiteral("-to"), seconds_text(*ms_to_seconds(end_ms)),
                           QStringLiteral("-i"), input,
                           QStringLiteral("-acodec"), PCM_16, QStringLiteral("-ar"), RATE_48K, slice};
        if (_run_ffmpeg_command(cmd))
            input = slice;
        else
            _warn(QStringLiteral("Trim Failed"), QStringLiteral("Could not trim audio, using full file."));
    }

    // Conversion comes last so that it works on the slice, if one was made, and encodes no audio
    // that the trim would throw away.
    if (force_local_convert_chk->isChecked() && HAS_FFMPEG) {
        const QString fmt = fmt_cb->currentText().toLower();
        const bool mp3 = fmt == QLatin1String("mp3");
        dl_prog->setFormat(QStringLiteral("Converting to %1 (ffmpeg)\u2026").arg(fmt.toUpper()));
        const QString converted = _temp_path(QStringLiteral("local_converted"), fmt);
        QStringList cmd = {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), input,
                           QStringLiteral("-acodec")};
        if (mp3)
            cmd << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("192k");
        else
            cmd << PCM_16;
        cmd << QStringLiteral("-ar") << RATE_48K << converted;
        if (_run_ffmpeg_command(cmd))
            input = converted;
        else
            _warn(QStringLiteral("Convert Failed"), QStringLiteral("Could not convert, using previous."));
    }

    // Only now is there a new source: a load that ended early leaves the
    // old one current, with its separation still wanted.
    ++_source_nonce;
    // This is the user's own file when no step replaced `input`, otherwise the last temporary file
    // written.
    _downloaded_path = input;
    // Taken from the chosen file, since `input` may by now carry a temporary name.
    _source_name = base_name_without_ext(path);
    dl_prog->setValue(100);
    dl_prog->setFormat(QStringLiteral("Local ready: %1").arg(last_path_component(input)));
    _propose_song_subfolder(_source_name);
    // Measures the result, not the chosen file: after a cut from 10 to 25 s the sliders span about
    // 0 to 15 and the fields read 0 to 10. This overwrites the typed range, which is why it was
    // read at the start.
    _fit_range_to_source(input);
    _clear_preview_state();
    _update_buttons_state();
}

void URLDemucsDialog::_save_download_copy()
{
    // Looked up at the moment of saving, because the file may have gone since it was loaded and
    // _start_fetch empties the path.
    if (!names_existing_file(_downloaded_path)) {
        _inform(QStringLiteral("Nothing to Save"), QStringLiteral("Fetch or load audio first."));
        return;
    }
    const QString target = prompts().save_file(
        this, QStringLiteral("Save Chosen Audio"), last_path_component(_downloaded_path),
        QStringLiteral("Audio Files (*.wav *.mp3 *.m4a *.webm *.opus *.flac);;All Files (*)"));
    if (target.isEmpty())
        return;
    // The copy reports by its return value: an empty text means success, anything else is the
    // message to show.
    const QString failure = copy_file_preserving(_downloaded_path, target);
    if (failure.isEmpty())
        _inform(QStringLiteral("Saved"), QStringLiteral("Copied to:\n%1").arg(target));
    else
        _critical(QStringLiteral("Save Error"), failure);
}

}  // namespace stemdesk
