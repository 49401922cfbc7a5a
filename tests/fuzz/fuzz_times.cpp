// Times and ranges as users type them ("1:30", "60-90"): never a negative
// time, a range only when it is one, and every time prints.

#include "cli/cli_separate.h"
#include "core/time_text.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const QString& text : {utf8_text(data, size), utf16_text(data, size)}) {
        if (const auto ms = parse_time_to_ms(text)) {
            expect(*ms >= 0, "a negative time");
            expect(!fmt_hms_from_seconds(*ms_to_seconds(ms)).isEmpty(), "a time that does not print");
            expect(!seconds_text(*ms_to_seconds(ms)).isEmpty(), "a time without its text");
        }
        (void)parse_decimal(text);
        const RangeArgument range = parse_range_argument(text);
        if (range.error.isEmpty())
            expect(range.start_ms && range.end_ms && *range.end_ms > *range.start_ms && *range.start_ms >= 0,
                   "a range accepted that is none");
        else
            expect(!range.start_ms && !range.end_ms, "a refused range with ends");
    }
    return 0;
}
