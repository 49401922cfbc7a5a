// "Extract Drum Details": kick, snare, hi-hat and percussion files derived
// from the drums stem with ffmpeg filter chains. Each extraction runs ffmpeg
// to its end on the window's thread.

#include "repair/drum_details.h"

#include <QCoreApplication>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>

#include "core/helpers.h"
#include "core/tools.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

// ffmpeg applies the filters of a chain from left to right. For the kick, the band from 20 to 160
// Hz is cut out first, so the compressor's -18 dB threshold meets that band and not the whole drum
// sound. The hi-hat keeps what lies above 6000 Hz and is denoised instead of compressed.
const QList<DrumDetailKind> DRUM_DETAIL_KINDS = {
    {QStringLiteral("kick"), QStringLiteral("kick"),
     QStringLiteral("highpass=f=20,lowpass=f=160,acompressor=threshold=-18dB:ratio=3:attack=5:release=120")},
    {QStringLiteral("snare"), QStringLiteral("snare"),
     QStringLiteral("highpass=f=120,lowpass=f=6000,acompressor=threshold=-24dB:ratio=4:attack=3:release=200")},
    {QStringLiteral("hihat"), QStringLiteral("hihat"), QStringLiteral("highpass=f=6000,afftdn=nr=10")},
    {QStringLiteral("perc"), QStringLiteral("percussion"),
     QStringLiteral("highpass=f=300,lowpass=f=6000,acompressor=threshold=-22dB:ratio=3:attack=5:release=180")},
};

// The comparison is exact, case included. An unknown kind gives no value, which
// _extract_drum_detail() turns into a warning.
std::optional<DrumDetailKind> drum_detail_kind(const QString& kind)
{
    for (const DrumDetailKind& k : DRUM_DETAIL_KINDS) {
        if (k.kind == kind)
            return k;
    }
    return std::nullopt;
}

QString drum_detail_output_path(const QString& drums_path, const QString& suffix, const QString& fallback_dir)
{
    const QString name = last_path_component(drums_path);
    // What is left of the name is the folder with its separator: "/songs/drums.wav" with suffix
    // "kick" gives "/songs/drums_kick.wav". A bare "drums.wav" has no folder part and its output
    // goes to `fallback_dir`.
    const QString folder_part = drums_path.left(drums_path.size() - name.size());
    const QString folder = folder_part.isEmpty() ? fallback_dir : folder_part;
    return QDir(folder).filePath(base_name_without_ext(drums_path) + QLatin1Char('_') + suffix +
                                 QStringLiteral(".wav"));
}

QStringList drum_detail_command(const QString& drums_path, const QString& filter_chain, const QString& output_path)
{
    // -y overwrites an earlier output without asking, so extracting the same detail again replaces
    // its file. The output is stereo at 48000 Hz whatever the drums file has. Each argument is an
    // entry of its own, so a path with spaces needs no quotes here.
    return {QStringLiteral("ffmpeg"), QStringLiteral("-y"),  QStringLiteral("-i"),    drums_path,
            QStringLiteral("-af"),    filter_chain,          QStringLiteral("-ac"),   QStringLiteral("2"),
            QStringLiteral("-ar"),    QStringLiteral("48000"), output_path};
}

// All four details come from the one drums file, so their buttons are switched together. Whether
// ffmpeg is there is tested on extraction, not here.
void URLDemucsDialog::_update_drum_detail_buttons_enabled()
{
    const QString drums = _stems.value(QStringLiteral("drums"));
    const bool enabled = names_existing_file(drums);
    for (QPushButton* b : {btn_kick, btn_snare, btn_hh, btn_perc})
        b->setEnabled(enabled);
}

void URLDemucsDialog::_extract_drum_detail(const QString& kind)
{
    if (!HAS_FFMPEG) {
        _critical(QStringLiteral("FFmpeg needed"), QStringLiteral("ffmpeg.exe not found."));
        return;
    }
    const QString drums = _stems.value(QStringLiteral("drums"));
    // Tested again although the buttons depend on it, since the file can vanish after they were
    // enabled.
    if (!names_existing_file(drums)) {
        _inform(QStringLiteral("No Drums"), QStringLiteral("Extract/load drums first."));
        return;
    }
    const auto known = drum_detail_kind(kind);
    const QString suffix = known ? known->suffix : kind;
    const QString chain = known ? known->filter_chain : QString();
    // An unknown kind arrives here with an empty chain and stops before ffmpeg is started.
    if (chain.isEmpty()) {
        _warn(QStringLiteral("Filter Missing"), QStringLiteral("No audio filter defined for '%1'.").arg(kind));
        return;
    }
    const QString output = drum_detail_output_path(drums, suffix, _recordings_dir);

    sep_prog->setFormat(QStringLiteral("Extracting %1\u2026").arg(suffix));
    // One pass of the event loop paints the text before ffmpeg blocks the window.
    QCoreApplication::processEvents();

    QStringList command = drum_detail_command(drums, chain, output);
    if (!_run_ffmpeg_command(command)) {
        sep_prog->setFormat(QStringLiteral("Failed"));
        return;
    }
    // Success from ffmpeg is not enough; the file must also exist before it is listed. It joins
    // the preview list, while `_stems` is not changed here.
    if (names_existing_file(output)) {
        _add_preview_items({output});
        sep_prog->setFormat(QStringLiteral("Created %1").arg(last_path_component(output)));
    } else {
        sep_prog->setFormat(QStringLiteral("Did not create %1").arg(suffix));
    }
    // _add_preview_items() has already refreshed the buttons after a success; this call covers the
    // case without a file too.
    _update_buttons_state();
}

}  // namespace stemdesk
