#pragma once

// A look at a RIFF (WAV) file's chunks before libsndfile reads them.
// libsndfile 1.2.0 never ends on a LIST chunk one of whose parts claims a
// size so large that, added to what it has read of the chunk, it wraps
// around to within the chunk: it jumps back to the part it just read, in
// its header buffer, and reads it again (an 87-byte file keeps a core busy
// for good, and no signal stops it). Such a file is damaged; it is
// refused before libsndfile sees it.

#include <QString>

#include <cstdint>
#include <span>

namespace stemdesk {

// Why a LIST chunk of `length` bytes would send libsndfile round in
// circles, or an empty text when it would not. `bytes` are the file's from
// the chunk's body on (after its "LIST" and size): libsndfile reads a part
// that the chunk's end cuts in two on into what follows, so they may go
// past `length`.
QString riff_list_problem(std::span<const std::uint8_t> bytes, std::size_t length);
// The same for a body with nothing after it.
inline QString riff_list_problem(std::span<const std::uint8_t> body)
{
    return riff_list_problem(body, body.size());
}

// The same for every LIST chunk of the RIFF file at `path` (a file that is
// not RIFF, or cannot be read, has none): chunk headers are read, bodies
// skipped, LIST bodies read up to a few kilobytes.
QString riff_file_problem(const QString& path);

}  // namespace stemdesk
