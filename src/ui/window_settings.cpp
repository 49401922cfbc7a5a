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
// The separation's options, in the command line's words where it has them.
const QString TWO_STEMS_KEY = QStringLiteral("stems/two_stems");
const QString STEM_FORMAT_KEY = QStringLiteral("stems/format");
const QString MP3_BITRATE_KEY = QStringLiteral("stems/mp3_bitrate");
const QString DEVICE_KEY = QStringLiteral("stems/device");
const QString SHIFTS_KEY = QStringLiteral("stems/shifts");
const QString OVERLAP_KEY = QStringLiteral("stems/overlap");
const QString SEGMENT_KEY = QStringLiteral("stems/segment");
const QString JOBS_KEY = QStringLiteral("stems/jobs");
const QString MODELS_DIR_KEY = QStringLiteral("stems/models_dir");

// The separation's options `settings` hold, each only when it can be used
// (a hand-edited or older file's value that cannot is left at `current`).
SeparationOptions restored_options(const QSettings& settings, const QString& model, const SeparationOptions& current)
{
    SeparationOptions options = current;
    const auto take = [&](const auto& change) {
        SeparationOptions next = options;
        change(next);
        if (separation_options_problem(next, model).isEmpty())
            options = next;
    };
    const auto whole = [&](const QString& key, int SeparationOptions::*field) {
        bool ok = false;
        const int value = settings.value(key).toInt(&ok);
        if (ok)
            take([&](SeparationOptions& next) { next.*field = value; });
    };
    if (settings.contains(TWO_STEMS_KEY)) {
        const QString stem = settings.value(TWO_STEMS_KEY).toString();
        take([&](SeparationOptions& next) { next.two_stems = stem; });
    }
    if (const auto format = format_from_word(settings.value(STEM_FORMAT_KEY).toString()))
        options.format = *format;
    if (const auto device = device_from_word(settings.value(DEVICE_KEY).toString()))
        options.device = *device;
    whole(MP3_BITRATE_KEY, &SeparationOptions::mp3_bitrate_kbps);
    whole(SHIFTS_KEY, &SeparationOptions::shifts);
    whole(SEGMENT_KEY, &SeparationOptions::segment_s);
    whole(JOBS_KEY, &SeparationOptions::jobs);
    bool ok = false;
    const double overlap = settings.value(OVERLAP_KEY).toDouble(&ok);
    if (ok)
        take([&](SeparationOptions& next) { next.overlap = overlap; });
    // A models folder that has gone since is not used.
    if (const QString folder = settings.value(MODELS_DIR_KEY).toString(); QFileInfo(folder).isDir())
        take([&](SeparationOptions& next) { next.models_dir = folder; });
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
    const SeparationOptions& options = session.separation_options();
    settings.setValue(TWO_STEMS_KEY, options.two_stems);
    settings.setValue(STEM_FORMAT_KEY, format_word(options.format));
    settings.setValue(MP3_BITRATE_KEY, options.mp3_bitrate_kbps);
    settings.setValue(DEVICE_KEY, device_word(options.device));
    settings.setValue(SHIFTS_KEY, options.shifts);
    settings.setValue(OVERLAP_KEY, options.overlap);
    settings.setValue(SEGMENT_KEY, options.segment_s);
    settings.setValue(JOBS_KEY, options.jobs);
    settings.setValue(MODELS_DIR_KEY, options.models_dir);
    settings.remove(FOLDERS_GROUP);
    const QMap<QString, QString> folders = dlg.prompter().last_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        settings.setValue(FOLDERS_GROUP + QLatin1Char('/') + it.key(), it.value());
    settings.sync();
}

}  // namespace stemdesk
