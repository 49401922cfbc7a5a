#include "core/work_folder.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

#include "core/places.h"

namespace stemdesk {

WorkFolder::WorkFolder(const QString& what)
    : dir_(QDir(temp_dir()).filePath(QStringLiteral("%1%2-%3-XXXXXX")
                                         .arg(WORK_FOLDER_PREFIX, what)
                                         .arg(QCoreApplication::applicationPid())))
{
    if (!dir_.isValid())
        throw std::runtime_error(QStringLiteral("Cannot make a working folder in %1: %2")
                                     .arg(QDir::toNativeSeparators(temp_dir()), dir_.errorString())
                                     .toStdString());
    path_ = dir_.path();
}

std::shared_ptr<WorkFolder> WorkFolder::make(const QString& what)
{
    return std::shared_ptr<WorkFolder>(new WorkFolder(what));
}

QString WorkFolder::file(const QString& name) const
{
    return QDir(path_).filePath(name);
}

}  // namespace stemdesk
