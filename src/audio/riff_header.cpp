#include "audio/riff_header.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace stemdesk {

namespace {

// What libsndfile reads of a LIST chunk at most (its buffer's worth): a
// longer body is read up to this.
constexpr std::size_t LIST_BYTES = 64 * 1024;
// The chunks walked at most: a file of that many chunks holds no more
// that libsndfile would read either.
constexpr int MAX_CHUNKS = 10000;

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool marker_is(const std::uint8_t* p, const char* marker)
{
    return std::memcmp(p, marker, 4) == 0;
}

}  // namespace

QString riff_list_problem(std::span<const std::uint8_t> body, std::size_t chunk_length)
{
    // libsndfile's walk over the parts (wavlike_subchunk_parse): a four-byte
    // marker, then for most a four-byte size, all counted in 32 bits.
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(chunk_length, UINT32_MAX));
    std::uint32_t read = 0;
    std::size_t at = 0;
    while (read < length && at + 4 <= body.size()) {
        const std::uint8_t* marker = body.data() + at;
        at += 4;
        read += 4;
        // These two hold nothing, not even a size; four zero bytes end the walk.
        if (marker_is(marker, "INFO") || marker_is(marker, "adtl"))
            continue;
        if (le32(marker) == 0 || marker_is(marker, "data") || marker_is(marker, "exif"))
            return QString();
        if (at + 4 > body.size())
            return QString();
        std::uint32_t size = le32(body.data() + at);
        at += 4;
        read += 4;
        if (marker_is(marker, "labl"))
            return QString();  // checked against its buffer by libsndfile
        size += size & 1;
        // What libsndfile asks: does the part fit in the chunk? In 32 bits
        // a huge size wraps around to "yes", and it jumps back by it.
        const std::uint32_t end = read + size;
        if (end > length)
            return QString();  // too big: libsndfile skips the rest
        if (static_cast<std::uint64_t>(read) + size > length)
            return QStringLiteral("its LIST chunk has a part that claims %1 bytes").arg(le32(body.data() + at - 4));
        read = end;
        at += size;
    }
    return QString();
}

QString riff_file_problem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    std::uint8_t head[12];
    if (file.read(reinterpret_cast<char*>(head), 12) != 12 ||
        !(marker_is(head, "RIFF") || marker_is(head, "RIFX")) || !marker_is(head + 8, "WAVE"))
        return QString();
    // RIFX is big-endian: libsndfile's sizes there are not the ones read here.
    if (marker_is(head, "RIFX"))
        return QString();
    const qint64 file_size = file.size();
    qint64 at = 12;
    for (int chunks = 0; chunks < MAX_CHUNKS && at + 8 <= file_size; ++chunks) {
        std::uint8_t chunk[8];
        if (!file.seek(at) || file.read(reinterpret_cast<char*>(chunk), 8) != 8)
            break;
        const std::uint32_t size = le32(chunk + 4);
        // libsndfile walks the parts of an INFO chunk standing on its own
        // as it walks a LIST chunk's.
        if (marker_is(chunk, "LIST") || marker_is(chunk, "INFO")) {
            // libsndfile cuts a chunk that runs past the file's end to it,
            // and reads a part cut in two by the chunk's end on into what
            // follows (a marker and a size at most).
            const auto rest = static_cast<std::size_t>(file_size - at - 8);
            const std::size_t length = std::min<std::size_t>({size, LIST_BYTES, rest});
            std::vector<std::uint8_t> body(std::min(length + 8, rest));
            const qint64 got = file.read(reinterpret_cast<char*>(body.data()), static_cast<qint64>(body.size()));
            if (got > 0) {
                body.resize(static_cast<std::size_t>(got));
                if (const QString problem = riff_list_problem(body, length); !problem.isEmpty())
                    return problem;
            }
        }
        at += 8 + static_cast<qint64>(size) + (size & 1);
    }
    return QString();
}

}  // namespace stemdesk
