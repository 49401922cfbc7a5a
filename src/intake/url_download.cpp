// Fetching the audio of a web page with the downloader, in the background.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "core/helpers.h"
#include "core/tools.h"
#include "jobs/download_worker.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

// _start_fetch gathers the dialog's settings into a DownloadConfig, drops the current source once
// they pass, and hands the job to _jobs with three handlers. The fetch button stays off while the
// job runs, and both the finished and the error handler turn it on again. A finished download
// becomes the source through the same closing calls as a local load; an error sets no source.
void URLDemucsDialog::_paste_clipboard()
{
    if (QClipboard* clipboard = QApplication::clipboard())
        url_edit->setText(clipboard->text());
}

void URLDemucsDialog::_start_fetch()
{
    if (!HAS_DOWNLOADER) {
        _critical(QStringLiteral("Missing"),
                  QStringLiteral("The downloader yt-dlp is missing. Install yt-dlp to fetch audio from web pages."));
        return;
    }
    const QString url = url_edit->text().trimmed();
    if (url.isEmpty()) {
        _warn(QStringLiteral("URL Required"), QStringLiteral("Paste URL"));
        return;
    }
    // Only a warning: the fetch goes on with the address as typed.
    if ((url.contains(QLatin1String("youtube")) || url.contains(QLatin1String("youtu.be"))) &&
        !looks_like_youtube(url))
        _warn(QStringLiteral("URL Looks Wrong"), QStringLiteral("Invalid YouTube link?"));

    DownloadConfig cfg;
    cfg.url = url;
    cfg.fmt = fmt_cb->currentText().toLower();
    cfg.prefer_bestaudio = best_chk->isChecked();
    if (use_range_chk->isChecked()) {
        cfg.start_ms = parse_time_to_ms(dl_start_edit->text());
        cfg.end_ms = parse_time_to_ms(dl_end_edit->text());
        // Checked before anything is cleared: a typing slip must not cost the
        // current source and its stems.
        if (!cfg.start_ms || !cfg.end_ms) {
            _warn(QStringLiteral("Invalid Range"), QStringLiteral("Need Start/End times or uncheck range."));
            return;
        }
        // Equal times are refused too, as 10000 to 10000 ms would be an empty range.
        if (*cfg.end_ms <= *cfg.start_ms) {
            _warn(QStringLiteral("Invalid Range"), QStringLiteral("End must be > Start."));
            return;
        }
    }

    // A separation carries the number it started with, so raising it here lets a result for the
    // old source be recognised and dropped.
    ++_source_nonce;
    _downloaded_path.clear();
    _source_name.clear();
    _stems.clear();
    _separated_stems.clear();
    _clear_preview_list();
    sep_prog->setValue(0);
    sep_prog->setFormat(QStringLiteral("Waiting"));

    dl_prog->setValue(1);
    dl_prog->setFormat(QStringLiteral("Starting\u2026"));
    fetch_btn->setEnabled(false);
    // `cfg` is moved from here and must not be read afterwards.
    _jobs.start(this, _dl_thread, _dl_worker, std::move(cfg), &URLDemucsDialog::_on_dl_progress,
                &URLDemucsDialog::_on_dl_finished, &URLDemucsDialog::_on_dl_error);
}

void URLDemucsDialog::_on_dl_progress(int pct, const QString& text)
{
    dl_prog->setValue(pct);
    dl_prog->setFormat(text);
}

void URLDemucsDialog::_on_dl_finished(const QString& path, const QString& title)
{
    _downloaded_path = path;
    // A title that is empty or only spaces falls back to the file's base name.
    _source_name = title.trimmed().isEmpty() ? base_name_without_ext(path) : title.trimmed();
    dl_prog->setValue(100);
    dl_prog->setFormat(last_path_component(path));
    fetch_btn->setEnabled(true);
    _propose_song_subfolder(_source_name);
    // For a download of 240 s the sliders now span 0 to 240 and the fields read 0 to 10, whatever
    // range was fetched.
    _fit_range_to_source(path);
    _clear_preview_state();
    _update_buttons_state();
}

void URLDemucsDialog::_on_dl_error(const QString& message)
{
    fetch_btn->setEnabled(true);
    dl_prog->setFormat(QStringLiteral("Idle"));
    _critical(QStringLiteral("Download Error"), message);
    _update_buttons_state();
}

}  // namespace stemdesk
