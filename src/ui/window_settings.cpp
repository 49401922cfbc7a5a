#include "ui/window_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSettings>

#include "ui/prompts.h"
#include "ui/source_panel.h"
#include "ui/stem_jobs_panel.h"
#include "ui/time_range_box.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

const QString GEOMETRY_KEY = QStringLiteral("window/geometry");
const QString THEME_KEY = QStringLiteral("window/theme");
const QString MODEL_KEY = QStringLiteral("stems/model");
const QString FORMAT_KEY = QStringLiteral("source/format");
const QString FOLDERS_GROUP = QStringLiteral("folders");

// The four check boxes, each under its key.
struct CheckKey {
    const char* key;
    QCheckBox* box;
};
QList<CheckKey> check_boxes(const URLDemucsDialog& dlg)
{
    const SourcePanel::Controls& source = dlg.source_panel().controls();
    return {{"source/prefer_best_audio", source.best_chk},
            {"source/force_local_convert", source.force_local_convert_chk},
            {"source/use_range", source.range->controls().use_range_chk},
            {"stems/auto_load", source.auto_load_stems_chk}};
}

// Makes `text` current in `box` when the box offers it.
void choose_offered(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    if (index >= 0)
        box->setCurrentIndex(index);
}

}  // namespace

std::unique_ptr<QSettings> settings_in_usual_place()
{
    return std::make_unique<QSettings>();
}

bool restore_window_settings(const QSettings& settings, URLDemucsDialog& dlg)
{
    if (settings.contains(THEME_KEY))
        choose_offered(dlg.theme_box(), settings.value(THEME_KEY).toString());
    if (const QString model = settings.value(MODEL_KEY).toString().trimmed(); !model.isEmpty())
        dlg.stem_jobs_panel().controls().model_cb->setCurrentText(model);  // typed names are kept too
    if (settings.contains(FORMAT_KEY))
        choose_offered(dlg.source_panel().controls().fmt_cb, settings.value(FORMAT_KEY).toString());
    for (const CheckKey& check : check_boxes(dlg)) {
        const QString key = QString::fromLatin1(check.key);
        if (settings.contains(key))
            check.box->setChecked(settings.value(key).toBool());
    }
    QMap<QString, QString> folders;
    for (const QString& key : settings.allKeys()) {
        if (key.startsWith(FOLDERS_GROUP + QLatin1Char('/')))
            folders.insert(key.mid(FOLDERS_GROUP.size() + 1), settings.value(key).toString());
    }
    dlg.prompter().set_last_folders(folders);
    const QByteArray geometry = settings.value(GEOMETRY_KEY).toByteArray();
    return !geometry.isEmpty() && dlg.restoreGeometry(geometry);
}

void save_window_settings(QSettings& settings, const URLDemucsDialog& dlg)
{
    settings.setValue(GEOMETRY_KEY, dlg.saveGeometry());
    settings.setValue(THEME_KEY, dlg.theme_box()->currentText());
    settings.setValue(MODEL_KEY, dlg.stem_jobs_panel().controls().model_cb->currentText().trimmed());
    settings.setValue(FORMAT_KEY, dlg.source_panel().controls().fmt_cb->currentText());
    for (const CheckKey& check : check_boxes(dlg))
        settings.setValue(QString::fromLatin1(check.key), check.box->isChecked());
    settings.remove(FOLDERS_GROUP);
    const QMap<QString, QString> folders = dlg.prompter().last_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        settings.setValue(FOLDERS_GROUP + QLatin1Char('/') + it.key(), it.value());
    settings.sync();
}

}  // namespace stemdesk
