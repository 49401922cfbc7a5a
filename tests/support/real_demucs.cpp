/*
 * Points a test at a real Demucs environment named by environment variables. A test first asks
 * missing_real_demucs_reason() and skips on any text; use_real_demucs() relies on that check and
 * does not repeat it. Its environment changes last as long as the ScopedEnv passed in.
 */
#include "support/real_demucs.h"

#include <QDir>
#include <QFileInfo>

#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "support/scoped_env.h"

namespace stemdesk::test {

QString real_demucs_env()
{
    return qEnvironmentVariable("STEMDESK_REAL_DEMUCS_ENV");
}

QString test_models_dir()
{
    return qEnvironmentVariable("STEMDESK_TEST_MODELS");
}

QString missing_real_demucs_reason()
{
    if (real_demucs_env().isEmpty() || test_models_dir().isEmpty())
        return QStringLiteral("no real Demucs was configured (scripts/test.sh sets it up and configures it)");
    if (!QFileInfo(demucs_in_env(real_demucs_env())).isExecutable())
        return QStringLiteral("%1 holds no demucs command").arg(real_demucs_env());
    // The file "ready" stands for the whole set of models; the models themselves are not looked
    // at.
    if (!QFileInfo::exists(QDir(test_models_dir()).filePath(QStringLiteral("ready"))))
        return QStringLiteral("the test models are not in %1 (the demucs_test_models fixture writes them)")
            .arg(test_models_dir());
    return QString();
}

void use_real_demucs(ScopedEnv& env)
{
    env.prepend_path(QFileInfo(demucs_in_env(real_demucs_env())).absolutePath());
    env.set("HF_HUB_OFFLINE", QStringLiteral("1"));
    // Both spellings are set, since programs differ in which one they read.
    for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        env.set(proxy, QStringLiteral("http://127.0.0.1:9"));
    // Hosts listed here would bypass the proxy and could be reached after all.
    env.unset("NO_PROXY");
    env.unset("no_proxy");
    HAS_DEMUCS_MODULE = false;
    DEMUCS_PYTHON.clear();
    HAS_DEMUCS = true;
}

}  // namespace stemdesk::test
