#include "audio/mp3_header.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace stemdesk {

namespace {

// How far after the tag the first frame is looked for: encoders put it
// at once; a little junk or padding is allowed.
constexpr std::size_t FRAME_SEARCH_BYTES = 4096;
// Enough for a frame header, the largest side information and the tag's
// name and flags.
constexpr std::size_t FRAME_START_BYTES = 4 + 2 + 32 + 8;
// An ID3v2 tag's header, and its footer when it has one.
constexpr std::size_t ID3_HEADER_BYTES = 10;

bool is_frame_header(const std::uint8_t* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int version = (h[1] >> 3) & 0x3;   // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 0x3;     // 1: layer III
    const int bitrate = (h[2] >> 4) & 0xF;   // 0: free, 15: bad
    const int rate = (h[2] >> 2) & 0x3;      // 3: reserved
    return version != 1 && layer == 1 && bitrate != 0 && bitrate != 15 && rate != 3;
}

bool names_a_count(const std::uint8_t* at)
{
    const bool named = std::memcmp(at, "Xing", 4) == 0 || std::memcmp(at, "Info", 4) == 0;
    return named && (at[7] & 0x1) != 0;  // big-endian flags: frames present
}

}  // namespace

std::size_t id3v2_tag_bytes(std::span<const std::uint8_t> head)
{
    if (head.size() < ID3_HEADER_BYTES || std::memcmp(head.data(), "ID3", 3) != 0)
        return 0;
    std::size_t body = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (head[i] & 0x80)
            return 0;  // not a syncsafe size: not a tag
        body = (body << 7) | head[i];
    }
    const bool footer = (head[5] & 0x10) != 0;
    return ID3_HEADER_BYTES + body + (footer ? ID3_HEADER_BYTES : 0);
}

bool first_frame_counts_frames(std::span<const std::uint8_t> bytes)
{
    const std::size_t end = std::min(bytes.size(), FRAME_SEARCH_BYTES + FRAME_START_BYTES);
    for (std::size_t at = 0; at + FRAME_START_BYTES <= end; ++at) {
        const std::uint8_t* h = bytes.data() + at;
        if (!is_frame_header(h))
            continue;
        const bool mpeg1 = ((h[1] >> 3) & 0x3) == 3;
        const bool mono = ((h[3] >> 6) & 0x3) == 3;
        const std::size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        // After the side information; some encoders count a CRC's two
        // bytes before it, most do not.
        const bool crc = (h[1] & 0x1) == 0;
        return names_a_count(h + 4 + side) || (crc && names_a_count(h + 6 + side));
    }
    return false;
}

bool mp3_counts_its_frames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::array<std::uint8_t, ID3_HEADER_BYTES> head{};
    if (file.read(reinterpret_cast<char*>(head.data()), head.size()) != static_cast<qint64>(head.size()))
        return false;
    const std::size_t skip = id3v2_tag_bytes(head);
    if (!file.seek(static_cast<qint64>(skip)))
        return false;
    std::vector<std::uint8_t> start(FRAME_SEARCH_BYTES + FRAME_START_BYTES);
    const qint64 got = file.read(reinterpret_cast<char*>(start.data()), static_cast<qint64>(start.size()));
    if (got <= 0)
        return false;
    start.resize(static_cast<std::size_t>(got));
    return first_frame_counts_frames(start);
}

}  // namespace stemdesk
