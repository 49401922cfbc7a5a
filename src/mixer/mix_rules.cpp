#include "mixer/mix_rules.h"

#include <algorithm>
#include <cmath>

namespace stemdesk {

float level_gain(double level_db)
{
    if (!(level_db > LEVEL_MIN_DB))  // also catches NaN
        return 0.0f;
    return static_cast<float>(std::pow(10.0, std::min(level_db, LEVEL_MAX_DB) / 20.0));
}

std::vector<float> effective_gains(std::span<const StemControls> controls)
{
    const bool any_solo = std::any_of(controls.begin(), controls.end(), [](const StemControls& c) { return c.solo; });
    std::vector<float> gains;
    gains.reserve(controls.size());
    for (const StemControls& c : controls) {
        const bool sounds = !c.mute && (!any_solo || c.solo);
        gains.push_back(sounds ? level_gain(c.level_db) : 0.0f);
    }
    return gains;
}

}  // namespace stemdesk
