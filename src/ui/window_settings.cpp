#include "ui/window_settings.h"

#include <QFileInfo>
#include <QSettings>

#include "session/separation_options.h"
#include "session/song_rules.h"
#include "session/stem_session.h"
#include "ui/prompts.h"
#include "ui/source_panel.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

const QString GEOMETRY_KEY = QStringLiteral("window/geometry");
const QString THEME_KEY = QStringLiteral("window/theme");
const QString MODEL_KEY = QStringLiteral("stems/model");
const QString FORMAT_KEY = QStringLiteral("source/format");
const QString FOLDERS_GROUP = QStringLiteral("folders");
const QString BEST_KEY = QStringLiteral("source/prefer_best_audio");
const QString CONVERT_KEY = QStringLiteral("source/force_local_convert");
const QString RANGE_KEY = QStringLiteral("source/use_range");
const QString AUTO_LOAD_KEY = QStringLiteral("stems/auto_load");
// The separation's options, each below "stems/" (SEPARATION_OPTION_FIELDS).
const QString OPTIONS_GROUP = QStringLiteral("stems/");

// The separation's options `settings` hold, each only when it can be used
// (a hand-edited or older file's value that cannot is left at `current`).
SeparationOptions restored_options(const QSettings& settings, const QString& model, const SeparationOptions& current)
{
    SeparationOptions options = current;
    for (const SeparationOptionField& field : SEPARATION_OPTION_FIELDS) {
        const QString key = OPTIONS_GROUP + field.settings_key;
        if (!settings.contains(key))
            continue;
        SeparationOptions next = options;
        if (!field.take(next, settings.value(key)).isEmpty() || !separation_options_problem(next, model).isEmpty())
            continue;
        // A models folder that has gone since is not used.
        if (next.models_dir != options.models_dir && !QFileInfo(next.models_dir).isDir())
            continue;
        options = next;
    }
    return options;
}

}  // namespace

std::unique_ptr<QSettings> settings_in_usual_place()
{
    return std::make_unique<QSettings>();
}

bool restore_window_settings(const QSettings& settings, URLDemucsDialog& dlg)
{
    if (settings.contains(THEME_KEY))
        dlg.set_theme(settings.value(THEME_KEY).toString());
    StemSession& session = dlg.session();
    // Typed names come back too, but only one that could be used: a name
    // kept by an older version or edited by hand may be refused.
    if (const QString model = settings.value(MODEL_KEY).toString().trimmed();
        !model.isEmpty() && model_problem(model).isEmpty())
        session.set_model(model);
    SourcePanel::Options source = dlg.source_panel().options();
    source.format = settings.value(FORMAT_KEY, source.format).toString();
    source.prefer_best_audio = settings.value(BEST_KEY, source.prefer_best_audio).toBool();
    source.force_local_convert = settings.value(CONVERT_KEY, source.force_local_convert).toBool();
    dlg.source_panel().set_options(source);
    RangeChoice range = session.range();
    range.use = settings.value(RANGE_KEY, range.use).toBool();
    session.set_range(range);
    session.set_auto_load(settings.value(AUTO_LOAD_KEY, session.auto_load()).toBool());
    session.set_separation_options(restored_options(settings, session.model(), session.separation_options()));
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
    settings.setValue(THEME_KEY, dlg.theme());
    const StemSession& session = dlg.session();
    // A model name that a separation refuses ("Invalid Model") is not
    // remembered: the one saved before it stays, and the next start (and
    // its queue) uses that.
    if (const QString model = session.model().trimmed(); model_problem(model).isEmpty())
        settings.setValue(MODEL_KEY, model);
    const SourcePanel::Options source = dlg.source_panel().options();
    settings.setValue(FORMAT_KEY, source.format);
    settings.setValue(BEST_KEY, source.prefer_best_audio);
    settings.setValue(CONVERT_KEY, source.force_local_convert);
    settings.setValue(RANGE_KEY, session.range().use);
    settings.setValue(AUTO_LOAD_KEY, session.auto_load());
    for (const SeparationOptionField& field : SEPARATION_OPTION_FIELDS)
        settings.setValue(OPTIONS_GROUP + field.settings_key, field.value(session.separation_options()));
    settings.remove(FOLDERS_GROUP);
    const QMap<QString, QString> folders = dlg.prompter().last_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        settings.setValue(FOLDERS_GROUP + QLatin1Char('/') + it.key(), it.value());
    settings.sync();
}

}  // namespace stemdesk
