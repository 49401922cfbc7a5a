#include "core/demucs_lookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/child_process.h"
#include "core/tools.h"

namespace stemdesk {

namespace {

bool is_program(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString home_folder(const char* relative)
{
    return QDir(QDir::homePath()).filePath(QString::fromLatin1(relative));
}

}  // namespace

QString stemdesk_data_dir()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rule: a relative XDG_DATA_HOME is to be ignored.
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : home_folder(".local/share");
    return QDir(base).filePath(QStringLiteral("stemdesk"));
}

QString own_demucs_env()
{
    return QDir(stemdesk_data_dir()).filePath(QStringLiteral("demucs"));
}

QString demucs_in_env(const QString& env)
{
#ifdef Q_OS_WIN
    return QDir(env).filePath(QStringLiteral("Scripts/demucs.exe"));
#else
    return QDir(env).filePath(QStringLiteral("bin/demucs"));
#endif
}

QString python_in_env(const QString& env)
{
#ifdef Q_OS_WIN
    return QDir(env).filePath(QStringLiteral("Scripts/python.exe"));
#else
    return QDir(env).filePath(QStringLiteral("bin/python3"));
#endif
}

QStringList user_command_dirs()
{
    QStringList dirs;
    for (const char* name : {"UV_TOOL_BIN_DIR", "PIPX_BIN_DIR", "XDG_BIN_HOME"}) {
        const QString dir = qEnvironmentVariable(name);
        if (!dir.isEmpty() && QDir::isAbsolutePath(dir))
            dirs.append(dir);
    }
    dirs.append(home_folder(".local/bin"));
    dirs.removeDuplicates();
    return dirs;
}

QString script_interpreter(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = file.read(512);
    if (!head.startsWith("#!"))
        return QString();
    QString line = QString::fromUtf8(head.mid(2, head.indexOf('\n') - 2)).trimmed();
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    // "#!/usr/bin/env python3" names the program after env.
    if (QFileInfo(words.first()).fileName() == QLatin1String("env") && words.size() > 1)
        return words.at(1);
    return words.first();
}

SeparatorCommand find_separator(const QString& module_python)
{
    const QString own = demucs_in_env(own_demucs_env());
    if (is_program(own))
        return {own, {}, python_in_env(own_demucs_env())};
    if (const auto found = which(QStringLiteral("demucs")))
        return {*found, {}, script_interpreter(*found)};
    for (const QString& dir : user_command_dirs()) {
        const QString candidate = QDir(dir).filePath(QStringLiteral("demucs"));
        if (is_program(candidate))
            return {candidate, {}, script_interpreter(candidate)};
    }
    if (!module_python.isEmpty())
        return {module_python, {QStringLiteral("-m"), QStringLiteral("demucs")}, module_python};
    return {};
}

QHash<QString, QString> demucs_child_environment()
{
    QHash<QString, QString> env = PYTHON_CHILD_ENVIRONMENT;
    env.insert(QStringLiteral("PYTHONSAFEPATH"), QStringLiteral("1"));
    // The Hugging Face hub's client draws its download bars only on a
    // terminal, unless tqdm is told where to draw them: a model's first
    // download then shows its progress through the pipe too.
    env.insert(QStringLiteral("TQDM_POSITION"), QStringLiteral("-1"));
    return env;
}

QString detect_demucs_python()
{
#ifdef Q_OS_WIN
    const auto python = which(QStringLiteral("python"));
#else
    const auto python = which(QStringLiteral("python3"));
#endif
    if (!python)
        return QString();
    // find_spec answers without importing the package (and torch with it).
    // `-c` would search the current folder first: the probe runs in an
    // empty folder of its own, with PYTHONSAFEPATH set too.
    QTemporaryDir empty;
    if (!empty.isValid())
        return QString();
    const auto out = run_probe(*python,
                               {QStringLiteral("-c"),
                                QStringLiteral("import importlib.util, sys; "
                                               "sys.exit(0 if importlib.util.find_spec('demucs') else 1)")},
                               empty.path(), demucs_child_environment());
    return out ? *python : QString();
}

}  // namespace stemdesk
