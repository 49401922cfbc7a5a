/*
 * Decodes a sound file by running ffmpeg as a child process and taking raw interleaved floats from
 * its standard output. The constructor starts the process, read() gathers bytes in pending_ and
 * hands out whole frames, and finish() judges the exit once the output has ended. From then on
 * ended_ keeps read() away from the process, and it only drains pending_.
 */
#include "audio/ffmpeg_pcm.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/outside_text.h"
#include "core/tools.h"

namespace stemdesk {

namespace {

// What is kept of ffmpeg's standard error: its last words say why it failed.
constexpr qsizetype SAID_KEPT_BYTES = 2048;

}  // namespace

FfmpegPcmReader::FfmpegPcmReader(const QString& ffmpeg, const QString& path, int channels, int rate)
    : process_(std::make_unique<QProcess>()),
      path_(path),
      frame_bytes_(static_cast<std::size_t>(channels) * sizeof(float))
{
    hide_console_window(*process_);
    // "file:" keeps a name that starts with "-" or looks like a protocol
    // ("http:", "concat:") a plain file.
    process_->start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                             QStringLiteral("error"), QStringLiteral("-i"),
                             QStringLiteral("file:") + QFileInfo(path).absoluteFilePath(), QStringLiteral("-map"),
                             QStringLiteral("0:a:0"), QStringLiteral("-f"), QStringLiteral("f32le"),
                             QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-ar"),
                             QString::number(rate), QStringLiteral("pipe:1")});
    if (!process_->waitForStarted())
        throw std::runtime_error(QStringLiteral("Cannot decode '%1': ffmpeg did not start (%2)")
                                     .arg(QDir::toNativeSeparators(path), process_->errorString())
                                     .toStdString());
    process_->closeWriteChannel();
}

std::unique_ptr<FfmpegPcmReader> FfmpegPcmReader::start(const QString& path, int channels, int rate)
{
    const auto ffmpeg = HAS_FFMPEG ? which(QStringLiteral("ffmpeg")) : std::nullopt;
    if (!ffmpeg)
        return nullptr;
    return std::make_unique<FfmpegPcmReader>(*ffmpeg, path, channels, rate);
}

FfmpegPcmReader::~FfmpegPcmReader()
{
    // A reader dropped before the end may leave ffmpeg blocked on a full pipe, so it is killed; it
    // writes no file that this could cut short.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished();
    }
}

std::size_t FfmpegPcmReader::read(float* out, std::size_t frames)
{
    const auto wanted = static_cast<qsizetype>(frames * frame_bytes_);
    const auto whole_frame = static_cast<qsizetype>(frame_bytes_);
    // Waits for a whole frame at least, then hands on what is there.
    while (wanted > 0 && pending_.size() < whole_frame && !ended_) {
        // The wait has no time limit, so a slow decode is not an error; false means that no more
        // output will come.
        if (process_->bytesAvailable() == 0 && !process_->waitForReadyRead(-1)) {
            // ffmpeg has ended: what it wrote last is still to be taken.
            pending_ += process_->readAllStandardOutput();
            finish();
            break;
        }
        // The loop runs only with less than one frame pending, so the count asked for is positive
        // and pending_ cannot outgrow the request here.
        pending_ += process_->read(wanted - pending_.size());
        said_ += process_->readAllStandardError();
        said_ = said_.right(SAID_KEPT_BYTES);
    }
    // In stereo a frame is 8 bytes: 20 pending bytes give 16 now, and 4 stay for the next call.
    // The minimum matters after the end, when pending_ may hold more than was asked for.
    const qsizetype bytes = std::min(wanted, pending_.size() - pending_.size() % whole_frame);
    std::memcpy(out, pending_.constData(), static_cast<std::size_t>(bytes));
    pending_.remove(0, bytes);
    return static_cast<std::size_t>(bytes) / frame_bytes_;
}

// Sets ended_ before it can throw, so a later read() does not wait on the process again. A crash
// counts as a failure whatever the exit code.
void FfmpegPcmReader::finish()
{
    ended_ = true;
    process_->waitForFinished(-1);
    said_ += process_->readAllStandardError();
    if (process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0)
        return;
    const QString last = printable_text(QString::fromUtf8(said_.right(SAID_KEPT_BYTES))).trimmed();
    throw std::runtime_error(QStringLiteral("Cannot decode '%1': ffmpeg failed%2")
                                 .arg(QDir::toNativeSeparators(path_),
                                      last.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(last.right(300)))
                                 .toStdString());
}

}  // namespace stemdesk
