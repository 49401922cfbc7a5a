#pragma once

// What the start of an MP3 file says about its length. Encoders such as
// LAME put a Xing ("Info" when the bit rate is constant) frame first,
// which counts the file's frames: libsndfile then knows the exact length
// without decoding. A file without one (a variable bit rate stream from
// other encoders) has its length only estimated from its size, which can
// be wrong by a factor; such a file is asked about elsewhere.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

namespace stemdesk {

// The bytes taken by an ID3v2 tag at the start of `head` (its header, body
// and footer), 0 when it does not start with one.
std::size_t id3v2_tag_bytes(std::span<const std::uint8_t> head);

// Whether the first MPEG audio layer III frame found in `bytes` (within its
// first kilobytes) is a Xing or Info frame with a frame count.
bool first_frame_counts_frames(std::span<const std::uint8_t> bytes);

// The two together, on the file at `path`; false when it cannot be read.
bool mp3_counts_its_frames(const QString& path);

}  // namespace stemdesk
