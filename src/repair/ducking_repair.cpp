#include "repair/ducking_repair.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <span>
#include <optional>
#include <vector>

#include "core/tools.h"
#include "repair/duck_audio.h"
#include "repair/duck_processor.h"
#include "repair/parallel.h"

namespace stemdesk {

namespace {

// The repair's fixed parameters; the user cannot change them.
constexpr double REPAIR_ATTACK_S = 0.01;
constexpr double REPAIR_RELEASE_S = 0.12;
constexpr double REPAIR_GAMMA = 1.0;
constexpr double REPAIR_LIMIT_DB = 3.0;

// The stems in loading order; the last three are the ones repaired, in the
// order their results are listed.
enum StemSlot : std::size_t { DRUMS, VOCALS, BASS, MELODY, SLOT_COUNT };

QString slot_key(std::size_t slot)
{
    static const std::array<QString, SLOT_COUNT> keys = {QStringLiteral("drums"), QStringLiteral("vocals"),
                                                         QStringLiteral("bass"), QStringLiteral("melody")};
    return keys[slot];
}

// The stems loaded at the working rate and cut to one length, and the
// gain drive computed from the drums (which are not kept).
struct LoadedStems {
    DuckStems stems;
    std::vector<float> drive;
};

// Loads the wanted slots and analyses the drums. The common length is
// predicted from the files' headers in slot order (so the first unreadable
// file is the one reported), which lets the drums be cut and analysed while
// the other stems are still loading. `before_analysis` runs once loading is
// done, before any failure of the analysis is reported.
LoadedStems load_and_analyse(const std::array<QString, SLOT_COUNT>& paths,
                             const std::array<bool, SLOT_COUNT>& wanted, int sr,
                             const std::function<void()>& before_analysis)
{
    std::size_t predicted = std::numeric_limits<std::size_t>::max();
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (wanted[slot])
            predicted = std::min(predicted, duck_audio_frames(paths[slot], sr));
    }
    auto analyse = [&](SignalView drums) {
        return inverse_duck_drive(drums, sr, REPAIR_GAMMA, REPAIR_ATTACK_S, REPAIR_RELEASE_S);
    };

    std::vector<std::optional<Signal>> signals(SLOT_COUNT);
    LoadedStems out;
    std::size_t drive_frames = 0;
    std::exception_ptr drive_failure;
    parallel_for(SLOT_COUNT, [&](std::size_t slot, std::size_t) {
        if (!wanted[slot])
            return;
        signals[slot] = load_duck_audio(paths[slot], sr);
        if (slot != DRUMS)
            return;
        const Signal& drums = *signals[slot];
        drive_frames = std::min(predicted, drums.frames());
        try {
            const std::span<const float> head(drums.data.data(), drive_frames * static_cast<std::size_t>(drums.channels));
            out.drive = analyse(SignalView(head, drums.channels));
        } catch (...) {
            drive_failure = std::current_exception();
        }
    });
    signals = _align_to_shortest(std::move(signals));

    before_analysis();
    if (signals[DRUMS]->frames() != drive_frames)  // a header promised more frames than its file held
        out.drive = analyse(*signals[DRUMS]);
    else if (drive_failure)
        std::rethrow_exception(drive_failure);
    out.stems = {std::move(signals[VOCALS]), std::move(signals[BASS]), std::move(signals[MELODY])};
    return out;
}

// Writes the repaired stems into `folder` (two at a time) and gives their
// paths by slot; empty where a stem is absent.
std::array<QString, SLOT_COUNT> write_repaired(DuckStems& stems, const QString& folder, int sr)
{
    _create_folder(folder);
    const std::array<std::optional<Signal>*, 3> repaired = {&stems.vocals, &stems.bass, &stems.melody};
    std::array<QString, SLOT_COUNT> written;
    parallel_for(repaired.size(), [&](std::size_t i, std::size_t) {
        if (!*repaired[i])
            return;
        const std::size_t slot = VOCALS + i;
        const QString path = QDir(folder).filePath(slot_key(slot) + QStringLiteral("_repaired.wav"));
        save_duck_audio(path, **repaired[i], sr);
        written[slot] = path;
    });
    return written;
}

}  // namespace

RepairUnavailable::RepairUnavailable()
    : std::runtime_error(
          "The ducking repair is not available in this build: it needs sound-file reading and writing (libsndfile) "
          "and the filtering and resampling facilities that come with it.")
{
}

StemMap run_ducking_repair(const DuckingFixConfig& cfg, const RepairProgress& progress)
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
    std::array<bool, SLOT_COUNT> wanted{};
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        paths[slot] = cfg.stem_paths.value(slot_key(slot));
        // The drums are loaded whenever their entry exists (an empty path
        // fails with the reading error); the others only when their path is set.
        wanted[slot] = slot == DRUMS || !paths[slot].isEmpty();
    }

    LoadedStems loaded = load_and_analyse(
        paths, wanted, cfg.sr, [&] { report(25, QStringLiteral("Analyzing kick drum envelope\u2026")); });
    DuckStems stems = apply_inverse_duck(loaded.drive, std::move(loaded.stems), cfg.sr, DuckFixBands{},
                                         DuckFixRangesDB{}, REPAIR_LIMIT_DB);
    std::vector<float>().swap(loaded.drive);

    report(75, QStringLiteral("Saving repaired stems\u2026"));
    const std::array<QString, SLOT_COUNT> written =
        write_repaired(stems, QDir(cfg.out_dir).filePath(QStringLiteral("repaired")), cfg.sr);

    StemMap result;
    for (std::size_t slot = VOCALS; slot < SLOT_COUNT; ++slot) {
        if (!written[slot].isEmpty())
            result.insert(slot_key(slot), written[slot]);
    }
    result.insert(slot_key(DRUMS), paths[DRUMS]);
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
