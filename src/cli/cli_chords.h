#pragma once

// stemdesk-cli chords: a song's chords beat by beat (harmony/chords) on its
// beats as `tempo` finds them. Runs on the calling thread and blocks.

#include <QString>
#include <QStringList>

#include <vector>

#include "harmony/chords.h"

class QTextStream;

namespace stemdesk {

// Runs `arguments` (the program name, then "chords" among the rest):
//   chords FILE|FOLDER
// Prints one line per chord span: where it starts as bar.beat (bar 1 from
// the first downbeat, 0 and below before it), its time (m:ss.s) and the
// chord ("17.1  0:38.2  Am7"; "N" where nothing pitched sounds). A
// FOLDER's stems are found as `mix` finds them and its beats as `tempo`
// finds them (the first downbeat the Mixer's user set wins). Returns one
// of the exit codes of cli/cli.h: 0 with chords, 1 when the song has no
// steady beat or cannot be read, 2 for a usage error.
int run_chords(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The lines run_chords() prints for `spans`, without their line ends.
QStringList chord_lines(const std::vector<ChordSpan>& spans);

}  // namespace stemdesk
