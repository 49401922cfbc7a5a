// The start of an MP3 of any content: an ID3v2 tag's size is its header's
// at least when there is one, the frame search ends within the bytes, and
// the file-level look agrees with the two on the same bytes.

#include <span>

#include "audio/mp3_header.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const std::size_t tag = id3v2_tag_bytes(bytes);
    expect(tag == 0 || tag >= 10, "a tag shorter than its header");
    const bool counted = tag < size && first_frame_counts_frames(bytes.subspan(tag));
    expect(mp3_counts_its_frames(file_with(data, size)) == counted, "the file's look differs from the bytes'");
    return 0;
}
