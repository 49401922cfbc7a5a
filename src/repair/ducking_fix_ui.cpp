// "Fix Kick Ducking": the button rule, the start of the repair job and its
// results, which replace the repaired stems in the stem map.

#include <QProgressBar>
#include <QPushButton>

#include "core/helpers.h"
#include "session/stem_rules.h"
#include "repair/ducking_fix_worker.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::_update_fix_ducking_button_enabled()
{
    const auto exists = [this](const char* key) { return names_existing_file(_stems.value(QLatin1String(key))); };
    fix_ducking_btn->setEnabled(exists("drums") && (exists("vocals") || exists("bass") || exists("melody")));
}

void URLDemucsDialog::_start_ducking_fix()
{
    if (_stems.isEmpty() || _stems_dir.isEmpty()) {
        _warn(QStringLiteral("No Stems"), QStringLiteral("Extract first."));
        return;
    }
    sep_prog->setFormat(QStringLiteral("Starting ducking repair\u2026"));
    fix_ducking_btn->setEnabled(false);
    sep_btn->setEnabled(false);

    DuckingFixConfig cfg;
    // The originals, not the repaired files the map now shows: repairing
    // again gives the same files instead of boosting them twice.
    cfg.stem_paths = repair_inputs(_stems, _separated_stems);
    cfg.out_dir = _stems_dir;
    cfg.sr = 48000;
    _jobs.start(this, _duck_thread, _duck_worker, std::move(cfg), &URLDemucsDialog::_on_ducking_fix_progress,
                &URLDemucsDialog::_on_ducking_fix_finished, &URLDemucsDialog::_on_ducking_fix_error);
}

void URLDemucsDialog::_on_ducking_fix_progress(int pct, const QString& text)
{
    sep_prog->setValue(pct);
    sep_prog->setFormat(text);
}

void URLDemucsDialog::_on_ducking_fix_finished(const StemMap& repaired_paths)
{
    sep_prog->setValue(100);
    sep_prog->setFormat(QStringLiteral("Repair complete. Preview list updated."));
    _stems.merge(repaired_paths);
    _populate_preview_list_from_map(_stems);
    sep_btn->setEnabled(true);
    _update_buttons_state();
}

void URLDemucsDialog::_on_ducking_fix_error(const QString& message)
{
    sep_prog->setFormat(QStringLiteral("Repair Failed"));
    _critical(QStringLiteral("Ducking Fix Error"), message);
    sep_btn->setEnabled(true);
    _update_buttons_state();
}

}  // namespace stemdesk
