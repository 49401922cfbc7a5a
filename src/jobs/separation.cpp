// "Extract Stems": running the separator in the background.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "core/helpers.h"
#include "core/tools.h"
#include "jobs/demucs_worker.h"
#include "session/stem_rules.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

// The longest text put on the bar, in QChars; the rest of a longer one is cut off.
constexpr qsizetype BAR_TEXT_MAX_CHARS = 90;

}  // namespace

// Checks the tool, the audio, the folder and the model first, so that a refusal leaves the stems
// and the preview list as they were.
void URLDemucsDialog::_start_separate()
{
    if (!HAS_DEMUCS) {
        _critical(QStringLiteral("Demucs Missing"), QStringLiteral("Install demucs + PyTorch"));
        return;
    }
    if (!names_existing_file(_downloaded_path)) {
        _inform(QStringLiteral("No Audio"), QStringLiteral("Fetch or load first."));
        return;
    }

    QString subfolder = output_subfolder_edit->text().trimmed();
    if (subfolder.isEmpty()) {
        // The proposal arrives through the edit field, so the field is read again below.
        _propose_song_subfolder(_source_name.isEmpty() ? base_name_without_ext(_downloaded_path) : _source_name);
        subfolder = output_subfolder_edit->text().trimmed();
    }
    // Last resort when the proposal left the field blank too.
    if (subfolder.isEmpty())
        subfolder = QStringLiteral("Session");
    // The separator writes where these two point: both must stay plain names.
    if (const QString problem = output_subfolder_problem(subfolder); !problem.isEmpty()) {
        _warn(QStringLiteral("Invalid Output Subfolder"), QStringLiteral("'%1' cannot be used. %2").arg(subfolder, problem));
        return;
    }
    QString model = model_cb->currentText().trimmed();
    if (model.isEmpty())
        model = QStringLiteral("htdemucs");
    if (!is_plain_model_name(model)) {
        _warn(QStringLiteral("Invalid Model"),
              QStringLiteral("'%1' is not a model name. A model name is made of letters, digits, _, - and ., "
                             "and does not start with - or .")
                  .arg(model));
        return;
    }
    const QString out_root = QDir(_recordings_dir).filePath(subfolder);
    // mkpath() makes the missing parents as well and also succeeds when the folder is already
    // there, so a second run into it passes.
    if (!QDir().mkpath(out_root)) {
        _critical(QStringLiteral("Demucs Error"), QStringLiteral("Cannot create the output folder %1.").arg(out_root));
        return;
    }

    // The old stems go before the new ones exist: after a failed separation the lists stay empty.
    _stems.clear();
    _separated_stems.clear();
    _clear_preview_list();

    DemucsConfig cfg;
    cfg.input_path = _downloaded_path;
    cfg.model = model;
    cfg.out_dir = out_root;
    // Comes back with the result or the error, where a different current value tells that the
    // source was changed during the run.
    cfg.source_nonce = _source_nonce;
    // The stems' folder is named after the song, not after the working copy.
    if (!_source_name.isEmpty())
        cfg.track_name = subfolder_name_from(_source_name);

    sep_prog->setValue(1);
    sep_prog->setFormat(QStringLiteral("Extracting to ~/recordings/%1\u2026").arg(subfolder));
    // Off before the start, so that a second click cannot begin another separation.
    sep_btn->setEnabled(false);
    _jobs.start(this, _dm_thread, _dm_worker, std::move(cfg), &URLDemucsDialog::_on_dm_progress,
                &URLDemucsDialog::_on_dm_finished, &URLDemucsDialog::_on_dm_error);
}

void URLDemucsDialog::_on_dm_progress(int pct, const QString& text)
{
    sep_prog->setValue(pct);
    // Cleaned before it is cut, so that what the cleaning removes does not use up the 90
    // characters.
    sep_prog->setFormat(_clean_progress_text(text).left(BAR_TEXT_MAX_CHARS));
}

void URLDemucsDialog::_on_dm_finished(const StemMap& stems, int source_nonce)
{
    if (source_nonce != _source_nonce)
        return;  // separated from an earlier source
    _stems = stems;
    QStringList separated;
    for (const auto& [key, path] : stems)
        separated.append(path);
    _separated_stems = repair_source_stems(separated);
    const QString first = stems.first_path();
    // With no stems there is no folder: the bar then names the recordings folder, the refresh
    // button is off and nothing is loaded from disk.
    _stems_dir = first.isEmpty() ? QString() : QFileInfo(first).path();
    sep_prog->setValue(100);
    sep_prog->setFormat(QStringLiteral("Extraction complete \u2192 %1")
                            .arg(_stems_dir.isEmpty() ? _recordings_dir : _stems_dir));
    refresh_stems_btn->setEnabled(!_stems_dir.isEmpty());
    if (auto_load_stems_chk->isChecked() && !_stems_dir.isEmpty())
        _load_stems_from_folder(_stems_dir);
    else
        _populate_preview_list_from_map(stems);
    sep_btn->setEnabled(true);
    _update_buttons_state();
}

void URLDemucsDialog::_on_dm_error(const QString& message, int source_nonce)
{
    // A failure of a separation from an earlier source is dropped without a message.
    if (source_nonce != _source_nonce)
        return;
    sep_prog->setFormat(QStringLiteral("Failed"));
    _critical(QStringLiteral("Demucs Error"), message);
    sep_btn->setEnabled(true);
    _update_buttons_state();
}

}  // namespace stemdesk
