#include "separator/separator.h"

#include "separator/demucs_separator.h"

namespace stemdesk {

const Separator& separator()
{
    // Each backend is a class of its own; this is where one is chosen.
    static const DemucsSeparator demucs;
    return demucs;
}

}  // namespace stemdesk
