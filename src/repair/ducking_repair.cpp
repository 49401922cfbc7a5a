#include "repair/ducking_repair.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/safe_write.h"
#include "core/tools.h"
#include "session/song_record.h"
#include "session/stem_rules.h"
#include "repair/duck_audio.h"
#include "repair/duck_processor.h"
#include "repair/repair_passes.h"

namespace stemdesk {

namespace {

// The repair's fixed parameters; the user cannot change them.
constexpr double REPAIR_ATTACK_S = 0.01;
constexpr double REPAIR_RELEASE_S = 0.12;
constexpr double REPAIR_GAMMA = 1.0;
constexpr double REPAIR_LIMIT_DB = 3.0;

// The stems in loading order; all but the drums are the ones repaired, in
// the order their results are listed. The rest of the song (a separation
// into drums and no drums) stands in for the three stems it holds.
enum StemSlot : std::size_t { DRUMS, VOCALS, BASS, MELODY, REST, SLOT_COUNT };

QString slot_key(std::size_t slot)
{
    static const std::array<QString, SLOT_COUNT> keys = {QStringLiteral("drums"), QStringLiteral("vocals"),
                                                         QStringLiteral("bass"), QStringLiteral("melody"),
                                                         REPAIRED_ACCOMPANIMENT};
    return keys[slot];
}

// Named "<file>: ..." so that the user knows which stem is at fault.
[[noreturn]] void too_short(const CommonLength& common, int sr, std::size_t needed)
{
    throw std::runtime_error(QStringLiteral("%1: too short to filter (%2 frames at %3 Hz; needs more than %4)")
                                 .arg(QDir::toNativeSeparators(common.shortest))
                                 .arg(common.frames)
                                 .arg(sr)
                                 .arg(needed)
                                 .toStdString());
}

// What to do with each stem but the drums, in slot order.
std::vector<StemRepairJob> repair_jobs(const std::array<QString, SLOT_COUNT>& paths,
                                       const std::vector<std::size_t>& slots, const QString& folder)
{
    const DuckFixBands bands;
    const DuckFixRangesDB ranges;
    // The rest of the song holds the bass, the melody and the vocals: the
    // band from the bass's lowest to the vocals' highest frequency, lifted
    // by no more than the gentlest of their boosts, since the whole mix but
    // the drums moves with it.
    const BandHz rest_band{bands.bass.first, bands.vocals.second};
    const double rest_boost_db = std::min({ranges.vocals, ranges.bass, ranges.melody});
    const std::array<std::pair<BandHz, double>, SLOT_COUNT> treatment = {
        std::pair{BandHz{}, 0.0}, {bands.vocals, ranges.vocals}, {bands.bass, ranges.bass},
        {bands.melody, ranges.melody}, {rest_band, rest_boost_db}};
    std::vector<StemRepairJob> jobs;
    for (std::size_t slot : slots) {
        if (slot == DRUMS)
            continue;
        const auto [band, boost_db] = treatment[slot];
        jobs.push_back({paths[slot], QDir(folder).filePath(slot_key(slot) + QStringLiteral("_repaired.wav")), band,
                        gain_excess(boost_db, REPAIR_LIMIT_DB)});
    }
    return jobs;
}

}  // namespace

RepairUnavailable::RepairUnavailable()
    : std::runtime_error(
          "The ducking repair is not available in this build: it needs sound-file reading and writing (libsndfile) "
          "and the filtering and resampling facilities that come with it.")
{
}

StemMap run_ducking_repair(const DuckingFixConfig& cfg, const RepairProgress& progress, const RepairNotice& notice)
{
    if (!HAS_DUCK_DEPS)
        throw RepairUnavailable();
    auto report = [&](int percent, const QString& text) {
        if (progress)
            progress(percent, text);
    };

    report(5, QStringLiteral("Loading stems for repair\u2026"));
    if (!cfg.stem_paths.contains(slot_key(DRUMS)))
        throw std::runtime_error("Drums stem required");
    std::array<QString, SLOT_COUNT> paths;
    std::vector<std::size_t> slots;  // the slots in use, drums first
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        paths[slot] = cfg.stem_paths.value(slot_key(slot));
        // The drums are read whenever their entry exists (an empty path
        // fails with the reading error); the others only when their path is set.
        if (slot == DRUMS || !paths[slot].isEmpty())
            slots.push_back(slot);
    }
    if (slots.size() == 1)
        throw std::runtime_error("Nothing to repair: at least one of vocals, bass, melody or no_drums is needed.");
    if (!paths[REST].isEmpty() && slots.size() > 2)
        throw std::runtime_error("The rest of the song (no_drums) holds the vocals, the bass and the melody: repair "
                                 "either it or them.");

    // Every file is opened (in slot order, so that the first unreadable one
    // is reported) before any is read.
    std::vector<std::unique_ptr<StemSource>> sources;
    for (std::size_t slot : slots)
        sources.push_back(std::make_unique<StemSource>(paths[slot], cfg.sr, StemSource::Layout::as_stored, cfg.stop));

    // Never written through a link, wherever it leads: refused before the work.
    const QString folder = QDir(cfg.out_dir).filePath(QStringLiteral("repaired"));
    if (const QString problem = folder_in_the_way(folder); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());

    report(25, QStringLiteral("Analyzing kick drum envelope\u2026"));
    const CommonLength common = common_length(sources);
    sources.clear();
    const std::vector<StemRepairJob> jobs = repair_jobs(paths, slots, folder);
    const std::size_t padding = longest_padding(jobs, cfg.sr);
    if (common.frames <= padding)
        too_short(common, cfg.sr, padding);
    // The results' folder from here on holds the kick guide between the
    // passes; made as our own, never through a link.
    if (const QString problem = make_own_folder(folder); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    GuideSpill guide(folder);
    const KickAnalysis kick = analyse_kick(paths[DRUMS], cfg.sr, common.frames, cfg.stop, &guide);

    report(75, QStringLiteral("Saving repaired stems\u2026"));
    const FaultCounts counts =
        repair_bands(paths[DRUMS], jobs, cfg.sr, common.frames, kick,
                     DriveShape{REPAIR_GAMMA, REPAIR_ATTACK_S, REPAIR_RELEASE_S}, cfg.stop, &guide);
    for (std::size_t i = 0; i < slots.size() && notice; ++i) {
        for (const QString& text : fault_notices(slot_key(slots[i]), counts[i]))
            notice(text);
    }

    StemMap result;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        result.insert(slot_key(slots[i + 1]), jobs[i].target);
    result.insert(slot_key(DRUMS), paths[DRUMS]);
    // The song's record says it was repaired (a record that cannot be
    // written takes nothing from the repaired stems).
    note_in_song_record(QFileInfo(paths[DRUMS]).path(), QStringLiteral("repair"));
    report(100, QStringLiteral("Ducking fix complete."));
    return result;
}

QString ducking_fix_error_text(const std::exception& e)
{
    if (dynamic_cast<const RepairUnavailable*>(&e))
        return QString::fromUtf8(e.what());
    return QStringLiteral("Ducking fix failed: ") + QString::fromUtf8(e.what());
}

}  // namespace stemdesk
