// Sound files of any content through the one libsndfile wrapper: every
// read gives at most what was asked, and reading, seeking and skipping
// end, whatever the header claims (a time-out is a finding too).

#include <stdexcept>
#include <vector>

#include "audio/sound_file.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

namespace {

constexpr std::size_t BLOCK_FRAMES = 256;
// Far more than any input of a few kilobytes holds, except a compressed
// one that claims long silence; reading stops there.
constexpr std::size_t MOST_FRAMES = std::size_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = file_with(data, size);
    try {
        SoundFileReader reader(path);
        expect(reader.channels() >= 1, "a file opened without channels");
        std::vector<double> block(BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
        std::size_t total = 0;
        while (const std::size_t got = reader.read(block.data(), BLOCK_FRAMES)) {
            expect(got <= BLOCK_FRAMES, "a read gave more than asked");
            total += got;
            if (total > MOST_FRAMES)
                break;
        }
        reader.seek(reader.frames() / 2);
        (void)reader.read(block.data(), BLOCK_FRAMES);
        reader.seek(0);
        expect(reader.skip(MOST_FRAMES) <= MOST_FRAMES, "a skip passed more than asked");
    } catch (const std::runtime_error&) {
        // A file libsndfile cannot read, said with its name: as it should.
    }
    return 0;
}
