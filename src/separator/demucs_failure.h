#pragma once

// What went wrong when Demucs fails, named from what it printed and how it
// ended, each with what to do: the words the window, the queue and
// stemdesk-cli all show. The generic words ("Check PyTorch/CUDA setup &
// memory.") only when nothing else matches. Plain values; one scan per run,
// on the thread that reads the output.

#include <QString>
#include <QStringList>

#include <optional>

#include "separator/separator.h"

namespace stemdesk {

// In order of precedence: a run that says several of these is named by
// the first (a missing diffq ends a download of quantized weights, say).
enum class DemucsFailure {
    none,
    diffq_missing,
    models_folder_missing,
    unknown_model,
    stem_not_in_model,
    segment_too_long,
    no_cuda,
    cuda_out_of_memory,
    download,
    ffmpeg_missing,
    disk_full,
    input_missing,
    unreadable_input,
    module_missing,
    usage,
};

// Reads the separator's output line by line (escapes removed) and keeps
// what names its failure and its last lines; bounded in memory whatever
// it prints.
class DemucsOutputScan {
public:
    void add(const QString& line);

    DemucsFailure failure() const { return failure_; }
    // The line that named the failure, printable and cut to a few hundred
    // characters.
    QString detail() const { return detail_; }
    // Its last lines without progress bars: usually its own error.
    QString tail() const { return tail_.join(QLatin1Char('\n')); }

private:
    DemucsFailure failure_ = DemucsFailure::none;
    QString detail_;
    QStringList tail_;
};

// What the words need of the run: how it ended (SeparatorEnd), and the
// model it ran.
struct DemucsRunFacts : SeparatorEnd {
    QString model;
    // The models folder (Demucs's --repo), empty for Demucs's own models.
    QString models_dir;
};

// The failure's words: a first line that says what happened, what to do,
// then the command and what Demucs said.
QString demucs_failure_text(const DemucsRunFacts& facts, const DemucsOutputScan& scan);

// The command that installs diffq for the Demucs that `python` runs.
QString diffq_install_command(const QString& python);

}  // namespace stemdesk
