// Stem files of any content as the repair reads them: the length counted
// without converting agrees with the frames read, the limit holds, and
// every sample read is finite.

#include <cmath>
#include <stdexcept>
#include <vector>

#include "audio/stem_source.h"
#include "core/tools.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

namespace {

constexpr int WORKING_RATE = 48000;
constexpr std::size_t LIMIT_FRAMES = std::size_t(1) << 18;
constexpr std::size_t BLOCK_FRAMES = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initialize_repair_capabilities();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = file_with(data, size);
    try {
        StemSource counted(path, WORKING_RATE);
        const std::size_t length = counted.length_up_to(LIMIT_FRAMES);
        expect(length <= LIMIT_FRAMES, "a length past its bound");

        StemSource source(path, WORKING_RATE);
        source.set_limit(LIMIT_FRAMES);
        std::vector<float> block(BLOCK_FRAMES * static_cast<std::size_t>(source.channels()));
        std::size_t total = 0;
        while (const std::size_t got = source.read(block.data(), BLOCK_FRAMES)) {
            expect(got <= BLOCK_FRAMES, "a read gave more than asked");
            for (std::size_t i = 0; i < got * static_cast<std::size_t>(source.channels()); ++i)
                expect(std::isfinite(block[i]), "a sample read that is not finite");
            total += got;
            expect(total <= LIMIT_FRAMES, "a read past the limit");
        }
        expect(total == length, "the counted length differs from the frames read");

        StemSource mono(path, WORKING_RATE, StemSource::Layout::mono);
        mono.set_limit(BLOCK_FRAMES);
        expect(mono.channels() == 1 && mono.read(block.data(), BLOCK_FRAMES) <= BLOCK_FRAMES, "a mono read gone wrong");
    } catch (const std::runtime_error&) {
        // A file that cannot be read, said with its name: as it should.
    }
    return 0;
}
