// The tools' progress lines: the separator's tqdm bar and yt-dlp's
// progress record give percentages from 0 to 100 and times that are not
// negative, and any line is cleaned of every terminal control.

#include "core/outside_text.h"
#include "core/time_text.h"
#include "separator/demucs_progress.h"
#include "jobs/download_worker.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

namespace {

void check(const QString& line)
{
    if (const auto bar = parse_separator_progress(line)) {
        expect(bar->percent >= 0 && bar->percent <= 100, "a separator percentage out of range");
        if (bar->remaining_s) {
            expect(*bar->remaining_s >= 0, "a negative time left");
            (void)fmt_hms_from_seconds(static_cast<double>(*bar->remaining_s));
        }
    }
    if (const auto report = download_progress(progress_record(QStringLiteral("stemdesk-progress ") + line)))
        expect(report->percent >= 0 && report->percent <= 100, "a download percentage out of range");
    const QString clean = clean_progress_text(line);
    expect(clean.isValidUtf16(), "a cleaned line of invalid UTF-16");
    for (const QChar c : clean)
        expect((!is_control_char(c) || c == QLatin1Char('\n')) && !is_layout_char(c),
               "a control or layout character left in a cleaned line");
    const QString title = title_text(line);
    expect(!title.contains(QLatin1Char('\n')) && title.isValidUtf16(), "a title of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(utf8_text(data, size));
    check(utf16_text(data, size));
    return 0;
}
