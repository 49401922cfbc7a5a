#pragma once

// Setting Demucs up for stemdesk: a Python virtual environment of its own
// under the user's data folder (own_demucs_env(), a link to the one the
// last complete set-up made) with `pip install "demucs[quantized]>=4.1,<5"`
// (PyTorch comes with it). The environment is made beside and put in place
// only when it works, so that a failed or cancelled set-up leaves nothing
// half-installed where stemdesk looks; one that a killed set-up left is
// removed by the next. `stemdesk-cli setup-demucs` (and with it
// scripts/run.sh and the tests' set-up) and the window's "Set Up Demucs…"
// run these same steps.

#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "core/job_types.h"

namespace stemdesk {

struct DemucsSetupConfig {
    // The name the finished environment gets: own_demucs_env() for users,
    // a folder of the tests' own for them. The environments themselves go
    // beside it, in "<name>-envs".
    QString env_link;
    // The Python the environment is made with; empty: python3 on PATH.
    QString python;
    // What pip installs: Demucs (PyTorch comes with it), then diffq, the
    // extra that its quantized models need ("demucs[quantized]" in two
    // steps: diffq is built from source, and Demucs works without it).
    QString requirement = QStringLiteral("demucs>=4.1,<5");
};

struct DemucsSetupResult {
    QString env_link;
    QString demucs_version;
    QString torch_version;
    // Said on the way: the quantized models' diffq that could not be built.
    QStringList warnings;
};

// What the first line says: where it goes and roughly how much it
// downloads ("about 3.2 GB to download, 6 GB on disk").
QString demucs_setup_intro(const QString& env_link);

// Runs the set-up on the calling thread. Progress: the intro at 0, then
// each step, the download's bytes against what the packages weigh in all.
// Throws std::runtime_error with what failed and what to do (no python3,
// no venv module, too little room on the disk, PyPI that cannot be
// reached, the disk filling up, pip's own failure), JobStopped on `stop`
// (pip and its builds are ended; nothing is left).
DemucsSetupResult set_up_demucs(const DemucsSetupConfig& cfg, const JobProgress& progress = {},
                                std::stop_token stop = {});

// Whether the environment at `env` runs Demucs: its Python imports demucs
// and reports its version (which it answers); no value when it does not.
std::optional<QString> demucs_env_version(const QString& env);

// Reads pip's output ("Collecting …", "Downloading x.whl (547.1 MB)",
// "Progress 262144 of 547100000" with --progress-bar raw, "Using cached …",
// "Installing collected packages: …") into one percentage over the whole
// download, and keeps what tells a failure apart.
class PipProgress {
public:
    // `expected_bytes`: what the packages weigh in all.
    explicit PipProgress(double expected_bytes);

    struct Report {
        int percent = 0;
        QString text;
    };
    // No value for a line that changes nothing shown.
    std::optional<Report> feed(const QString& line);

    bool network_failed() const { return network_failed_; }
    bool disk_full() const { return disk_full_; }
    bool diffq_failed() const { return diffq_failed_; }
    // pip's last lines but its progress.
    QString tail() const { return tail_.join(QLatin1Char('\n')); }

    // The range the download's bar covers.
    static constexpr int FIRST_PCT = 4;
    static constexpr int LAST_DOWNLOAD_PCT = 88;

private:
    double expected_;
    double done_ = 0;         // bytes of the files finished
    double current_ = 0;      // bytes of the file downloading
    double current_size_ = 0;
    QString current_name_;
    int percent_ = FIRST_PCT;
    bool network_failed_ = false;
    bool disk_full_ = false;
    bool diffq_failed_ = false;
    QStringList tail_;
};

}  // namespace stemdesk
