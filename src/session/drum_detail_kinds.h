#pragma once

// The drum details, once: what each is called wherever it shows (the list,
// the pads, the Mixer, the buttons, stemdesk-cli), the file it is written
// to beside the drums stem, and the FFmpeg filter chain that derives it.
// Everything else that names a drum detail reads this table.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace stemdesk {

struct DrumDetailKind {
    // Its role in the song's working list, its word on stemdesk-cli's
    // command line, and the suffix of its file ("drums_hihat.wav").
    QString role;
    // Its name in the list, on its pad and in the Mixer: "Hi-Hats".
    QString label;
    // The FFmpeg audio filter chain that derives it from the drums stem.
    QString filter_chain;
    // How long the chain takes beside the others (ffmpeg's time for it,
    // above decoding and writing, in units of the kick's:
    // bench/run_road_bench.sh).
    double weight = 1.0;
};

// In the order of the window's buttons and pads.
inline const QList<DrumDetailKind> DRUM_DETAIL_KINDS = {
    {QStringLiteral("kick"), QStringLiteral("Kick"),
     QStringLiteral("highpass=f=20,lowpass=f=160,acompressor=threshold=-18dB:ratio=3:attack=5:release=120"), 1.0},
    {QStringLiteral("snare"), QStringLiteral("Snare"),
     QStringLiteral("highpass=f=120,lowpass=f=6000,acompressor=threshold=-24dB:ratio=4:attack=3:release=200"), 0.85},
    // The FFT denoiser takes about as long as two of the others.
    {QStringLiteral("hihat"), QStringLiteral("Hi-Hats"), QStringLiteral("highpass=f=6000,afftdn=nr=10"), 2.2},
    {QStringLiteral("percussion"), QStringLiteral("Percussion"),
     QStringLiteral("highpass=f=300,lowpass=f=6000,acompressor=threshold=-22dB:ratio=3:attack=5:release=180"), 0.75},
};

// The roles of the table, in its order: "kick", "snare", "hihat",
// "percussion". (Initialised after the table: both are inline, defined in
// this order.)
inline const QStringList DRUM_DETAIL_ROLES = [] {
    QStringList roles;
    for (const DrumDetailKind& kind : DRUM_DETAIL_KINDS)
        roles.append(kind.role);
    return roles;
}();

// The table's entry for `role`; none for a role outside it.
inline std::optional<DrumDetailKind> drum_detail_kind(const QString& role)
{
    const auto found = std::find_if(DRUM_DETAIL_KINDS.cbegin(), DRUM_DETAIL_KINDS.cend(),
                                    [&](const DrumDetailKind& kind) { return kind.role == role; });
    if (found == DRUM_DETAIL_KINDS.cend())
        return std::nullopt;
    return *found;
}

}  // namespace stemdesk
