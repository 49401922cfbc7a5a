/*
 * Adds its columns before its rows, as QTest needs, so it belongs in a test's _data function; the
 * test must fetch both values as QString.
 */
#include "support/pitchless_rows.h"

#include <QString>
#include <QTest>

namespace stemdesk::test {

void add_pitchless_stem_rows()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("kind");
    QTest::newRow("noise as the melody") << QStringLiteral("Other") << QStringLiteral("noise");
    QTest::newRow("noise as the bass") << QStringLiteral("Bass") << QStringLiteral("noise");
    QTest::newRow("drums") << QStringLiteral("Drums") << QStringLiteral("drums");
    QTest::newRow("silence") << QStringLiteral("Piano") << QStringLiteral("silence");
}

}  // namespace stemdesk::test
