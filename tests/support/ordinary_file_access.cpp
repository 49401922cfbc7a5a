#include "support/ordinary_file_access.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/fsuid.h>
#include <unistd.h>
#elif defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace stemdesk::test {

namespace {

#if defined(Q_OS_LINUX)
constexpr int NOBODY = 65534;

// setfsuid/setfsgid answer the previous value whether or not they succeed;
// an invalid id changes nothing and so reads the current one.
int current_fsuid() { return setfsuid(static_cast<uid_t>(-1)); }
#endif

}  // namespace

OrdinaryFileAccess::OrdinaryFileAccess()
{
#if defined(Q_OS_UNIX)
    if (geteuid() != 0) {
        permissions_apply_ = true;
        return;
    }
#if defined(Q_OS_LINUX)
    old_fsgid_ = setfsgid(NOBODY);
    old_fsuid_ = setfsuid(NOBODY);
    switched_ = true;
    permissions_apply_ = current_fsuid() == NOBODY;
#endif
#endif
}

OrdinaryFileAccess::~OrdinaryFileAccess()
{
#if defined(Q_OS_LINUX)
    if (switched_) {
        setfsuid(static_cast<uid_t>(old_fsuid_));
        setfsgid(static_cast<gid_t>(old_fsgid_));
    }
#endif
}

}  // namespace stemdesk::test
