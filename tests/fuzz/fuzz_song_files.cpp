// The small files kept beside a song's stems, read back as they are found
// (any bytes: a damaged disk, another program, a hand's edit): the song's
// record, the remainder's level and the Mixer's settings. Never a crash or
// a hang, and what is read stays within what the program can use.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "fuzz_input.h"
#include "mixer/mix_settings.h"
#include "mixer/song_remainder.h"
#include "session/song_record.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

namespace {

void put(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QFile file(path);
    expect(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write an input file");
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    expect(dir.isValid(), "cannot make the input folder");
    const QString folder = dir.path();
    put(song_record_path(folder), data, size);
    put(QDir(folder).filePath(REMAINDER_LEVEL_FILE), data, size);
    put(QDir(folder).filePath(KEPT_SONG_FILE), data, size);  // the level is read only beside a song
    put(mix_settings_path(folder), data, size);

    if (const std::optional<SongRecord> r = read_song_record(folder)) {
        expect(std::isfinite(r->start_s) && r->start_s >= 0.0, "a record's start that is no time");
        expect(!r->length_s || (std::isfinite(*r->length_s) && *r->length_s >= 0.0), "a record's length that is none");
        expect(r->silent.size() <= 100 && r->after.size() <= 100, "a record without bounds");
        (void)song_record_text(*r);
    }
    if (const std::optional<double> db = read_remainder_level(folder))
        expect(!std::isnan(*db), "a remainder's level that is no number");

    QString problem;
    if (const std::optional<SongMixSettings> s = read_mix_settings(mix_settings_path(folder), &problem)) {
        expect(s->tempo_percent >= 50.0 && s->tempo_percent <= 150.0, "a tempo out of range");
        expect(s->semitones >= -12 && s->semitones <= 12 && s->cents >= -50 && s->cents <= 50, "a key out of range");
        expect(s->trainer.start_tempo >= 0.5 && s->trainer.target_tempo <= 1.5 && s->trainer.step > 0.0 &&
                   s->trainer.passes_per_step >= 1,
               "a trainer out of range");
        expect(!s->loop_start_s || (s->loop_end_s && *s->loop_end_s > *s->loop_start_s), "a loop that is none");
    }
    return 0;
}
