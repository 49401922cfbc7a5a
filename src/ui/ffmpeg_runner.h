#pragma once

#include <QStringList>

class QWidget;

namespace stemdesk {

class Prompter;

// Runs an ffmpeg command line to its end (args[0] is replaced by the ffmpeg
// found, so the caller's list changes). On failure shows "FFmpeg required"
// or "FFmpeg Error" with `parent` and answers false.
bool run_ffmpeg_reporting(QStringList& args, const Prompter& prompter, QWidget* parent);

}  // namespace stemdesk
