#pragma once

// Where the separator is: stemdesk's own Demucs environment first (made by
// "Set Up Demucs…" and `stemdesk-cli setup-demucs`), then a `demucs`
// command beside the executable or on PATH, then the folders that
// `uv tool install` and pipx put commands in (~/.local/bin, which Debian
// adds to PATH only at the next login), then a Python that can load the
// demucs module. Looked up afresh at every separation (a few file checks);
// the module's Python is probed once at start. Safe on any thread.

#include <QHash>
#include <QString>
#include <QStringList>

namespace stemdesk {

// How the separator is started: a program and the arguments that come
// before Demucs's own.
struct SeparatorCommand {
    QString program;     // absolute path
    QStringList prefix;  // "-m demucs" for the module form, else none
    // The Python that runs this Demucs, when it can be told (the words on
    // a missing package name it).
    QString python;
    bool empty() const { return program.isEmpty(); }
};

// ${XDG_DATA_HOME:-~/.local/share}/stemdesk: stemdesk's data folder.
QString stemdesk_data_dir();
// stemdesk's own Demucs environment: <data folder>/demucs (a link to the
// environment that the last complete set-up made).
QString own_demucs_env();
// The environment's demucs command and Python.
QString demucs_in_env(const QString& env);
QString python_in_env(const QString& env);

// The folders `uv tool install` and pipx put their commands in, in that
// order: UV_TOOL_BIN_DIR, PIPX_BIN_DIR, XDG_BIN_HOME, ~/.local/bin.
QStringList user_command_dirs();

// The separator as the lookup order above finds it; empty when there is
// none. `module_python` is the Python that reported a loadable demucs
// module (DEMUCS_PYTHON), used last.
SeparatorCommand find_separator(const QString& module_python);

// The interpreter a script's "#!" line names ("python3" for
// "#!/usr/bin/env python3"); empty for a file that is not a script.
QString script_interpreter(const QString& path);

// The Python 3 interpreter on the search path when it can load both the
// demucs module and torch (checked without importing them), run where no
// folder of the current directory can answer for them; else empty.
QString detect_demucs_python();

// For a Python child that runs Demucs: besides PYTHON_CHILD_ENVIRONMENT,
// PYTHONSAFEPATH, so that its working folder (or a script's own folder) is
// not searched for modules (Python 3.11 and later; earlier ones ignore it:
// the child also runs in a working folder of its own), and TQDM_POSITION,
// so that a model's download draws its bars on the pipe.
QHash<QString, QString> demucs_child_environment();

}  // namespace stemdesk
