#pragma once

// Scoped changes of process-wide settings for one test: environment
// variables and the capability flags. Each restores what it changed.

#include <QByteArray>
#include <QString>

#include <vector>

namespace stemdesk::test {

// Sets environment variables for its lifetime; unset ones are unset again.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const char* name, const QString& value);
    void unset(const char* name);
    // Puts `dir` in front of PATH.
    void prepend_path(const QString& dir);
    // PATH without `dir`.
    void remove_from_path(const QString& dir);

private:
    struct Saved {
        QByteArray name;
        bool was_set;
        QByteArray value;
    };
    void save(const char* name);
    std::vector<Saved> saved_;
};

// Saves every capability flag and DEMUCS_PYTHON; restores them on exit.
class ScopedCapabilities {
public:
    ScopedCapabilities();
    ~ScopedCapabilities();
    ScopedCapabilities(const ScopedCapabilities&) = delete;
    ScopedCapabilities& operator=(const ScopedCapabilities&) = delete;

private:
    bool ffmpeg_, downloader_, range_, module_, demucs_, duck_, hq_;
    QString python_;
};

// The folder of the stand-in `demucs` command, and of its Python package.
QString standin_bin_dir();
QString standin_python_dir();

// Makes the stand-in separator the one the program finds: the command on
// PATH, or (module form) only the package, run by the Python on PATH.
// Sets HAS_DEMUCS and friends accordingly; restore them with
// ScopedCapabilities.
void use_standin_command(ScopedEnv& env);
void use_standin_module(ScopedEnv& env);

}  // namespace stemdesk::test
