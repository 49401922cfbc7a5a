#pragma once

// A QTest table of stems without pitch (write_pitchless_stem): the row
// they stand in ("row") and their kind ("kind"): noise as the melody and
// as the bass, drums, silence. Apart from harmony_songs, which the
// benchmarks build without QtTest.

namespace stemdesk::test {

void add_pitchless_stem_rows();

}  // namespace stemdesk::test
