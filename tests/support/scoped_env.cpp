/*
 * Changes environment variables and capability flags for one test and puts them back afterwards.
 * ScopedEnv notes a variable's old state before each change and undoes the changes in its
 * destructor. The use_standin functions change both kinds of setting but record only the
 * environment, so a ScopedCapabilities must be made before they are called.
 */
#include "support/scoped_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "core/tools.h"

namespace stemdesk::test {

namespace {

QStringList path_entries()
{
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

}  // namespace

ScopedEnv::~ScopedEnv()
{
    // Newest first, because a variable may be saved more than once. With PATH going from A to B to
    // C, the saved values are A and B; undoing B and then A ends at A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->was_set)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void ScopedEnv::save(const char* name)
{
    // was_set tells an unset variable from one set to empty, as qgetenv() gives an empty value for
    // both.
    saved_.push_back({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)});
}

void ScopedEnv::set(const char* name, const QString& value)
{
    save(name);
    qputenv(name, value.toLocal8Bit());
}

void ScopedEnv::unset(const char* name)
{
    save(name);
    qunsetenv(name);
}

void ScopedEnv::prepend_path(const QString& dir)
{
    set("PATH", (QStringList{QDir::toNativeSeparators(dir)} + path_entries()).join(QDir::listSeparator()));
}

void ScopedEnv::remove_from_path(const QString& dir)
{
    QStringList entries = path_entries();
    // Compared as folders rather than text, so a trailing slash on an existing folder makes no
    // difference; every matching entry goes.
    entries.removeIf([&](const QString& entry) { return QDir(entry) == QDir(dir); });
    set("PATH", entries.join(QDir::listSeparator()));
}

ScopedCapabilities::ScopedCapabilities()
    : ffmpeg_(HAS_FFMPEG), downloader_(HAS_DOWNLOADER), range_(HAS_DOWNLOAD_RANGE), module_(HAS_DEMUCS_MODULE),
      demucs_(HAS_DEMUCS), duck_(HAS_DUCK_DEPS), hq_(HAS_HQ_RESAMPLER), python_(DEMUCS_PYTHON)
{
}

ScopedCapabilities::~ScopedCapabilities()
{
    HAS_FFMPEG = ffmpeg_;
    HAS_DOWNLOADER = downloader_;
    HAS_DOWNLOAD_RANGE = range_;
    HAS_DEMUCS_MODULE = module_;
    HAS_DEMUCS = demucs_;
    HAS_DUCK_DEPS = duck_;
    HAS_HQ_RESAMPLER = hq_;
    DEMUCS_PYTHON = python_;
}

QString standin_bin_dir()
{
    return QStringLiteral(STEMDESK_TEST_BIN_DIR);
}

QString standin_python_dir()
{
    return QDir(QStringLiteral(STEMDESK_SOURCE_DIR)).filePath(QStringLiteral("tests/python"));
}

namespace {

// stemdesk's own Demucs environment (in the data folder) is looked for
// before PATH: the stand-in's tests see a data folder that is not there,
// so none is found.
void hide_own_demucs(ScopedEnv& env)
{
    // The process id in the name keeps test programs running side by side apart.
    env.set("XDG_DATA_HOME",
            QDir::temp().filePath(QStringLiteral("no-data-folder-%1").arg(QCoreApplication::applicationPid())));
}

}  // namespace

void use_standin_command(ScopedEnv& env)
{
    hide_own_demucs(env);
    env.prepend_path(standin_bin_dir());
    HAS_DEMUCS_MODULE = false;
    DEMUCS_PYTHON.clear();
    HAS_DEMUCS = true;
}

void use_standin_module(ScopedEnv& env)
{
    hide_own_demucs(env);
    // With the command off PATH, only the module form is left to find.
    env.remove_from_path(standin_bin_dir());
    env.set("PYTHONPATH", standin_python_dir());
    // Searches PATH as it stands after the removal above. Without a python3 the path is empty and
    // both flags below become false.
    DEMUCS_PYTHON = QStandardPaths::findExecutable(QStringLiteral("python3"));
    HAS_DEMUCS_MODULE = !DEMUCS_PYTHON.isEmpty();
    HAS_DEMUCS = HAS_DEMUCS_MODULE;
}

}  // namespace stemdesk::test
