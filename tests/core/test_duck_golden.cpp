// The processor and the polyphase resampler against reference vectors
// computed with numpy and scipy (tests/data/golden/duck): one
// row per manifest case, each at the case's own tolerance.

#include <QTest>

#include <map>
#include <optional>

#include "repair/duck_filters.h"
#include "repair/duck_processor.h"
#include "audio/resample.h"
#include "support/duck_fixtures.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Turns each case of the manifest into a call and compares its results with the stored arrays.
// every_case_data makes a row per case; every_case hands the row to run_case, which picks the
// function by the case's "op" text, loads its inputs and returns the results by name as Output
// values. Filter cases get their coefficients from design_of, whose arguments end with the sample
// rate, after one edge frequency or two. An unknown design or operation throws, so a new kind of
// case fails until it is added here.
Sos design_of(const QJsonObject& params)
{
    const QString design = params.value(QStringLiteral("design")).toString();
    const QJsonArray args = params.value(QStringLiteral("args")).toArray();
    const int sr = args.last().toInt();
    if (design == QStringLiteral("safe_sos_lowpass"))
        return safe_sos_lowpass(args[0].toDouble(), sr);
    if (design == QStringLiteral("safe_sos_highpass"))
        return safe_sos_highpass(args[0].toDouble(), sr);
    if (design == QStringLiteral("safe_sos_bandpass"))
        return safe_sos_bandpass(args[0].toDouble(), args[1].toDouble(), sr);
    throw std::runtime_error("unknown design " + design.toStdString());
}

// One result of a case: its values (32-bit results widened exactly) and
// its channel count (1 for plain curves).
struct Output {
    std::vector<double> values;
    int channels = 1;
};

// Keeps the interleaved order and the channel count, so a result with the right samples but the
// wrong shape still fails in every_case.
Output output_of(const Signal& s)
{
    return {std::vector<double>(s.data.begin(), s.data.end()), s.channels};
}

Output output_of(const std::vector<float>& curve)
{
    return {std::vector<double>(curve.begin(), curve.end()), 1};
}

// Wraps the result of an operation with a single output, so that run_case can return the same map
// type for these and for the three stems.
std::map<QString, Output> one(const char* name, Output out)
{
    std::map<QString, Output> m;
    m.emplace(QLatin1String(name), std::move(out));
    return m;
}

// Runs the case's operation; gives each output under the manifest's name.
std::map<QString, Output> run_case(const QJsonObject& c)
{
    const QString op = c.value(QStringLiteral("op")).toString();
    const QJsonObject p = c.value(QStringLiteral("params")).toObject();
    const QJsonObject in = c.value(QStringLiteral("inputs")).toObject();
    auto input = [&](const char* name) { return load_golden_array(in.value(QLatin1String(name)).toObject()); };
    // Qt gives 0 for a parameter that is absent from the case, so these readers do not report a
    // misspelt name.
    auto number = [&](const char* name) { return p.value(QLatin1String(name)).toDouble(); };
    auto integer = [&](const char* name) { return p.value(QLatin1String(name)).toInt(); };
    auto curve = [](const std::vector<float>& v) { return output_of(v); };

    // The input stays in double here, while the other operations first narrow theirs to 32-bit, as
    // their functions take.
    if (op == QStringLiteral("filtfilt"))  // in double throughout
        return one("y", Output{sosfiltfilt(design_of(p), input("x").values), 1});
    if (op == QStringLiteral("rms_envelope"))
        return one("y", curve(rms_envelope(to_float(input("x").values), number("win_ms"), integer("sr"))));
    if (op == QStringLiteral("smooth_attack_release"))
        return one("y", curve(smooth_attack_release(to_float(input("ctrl").values), number("attack_s"),
                                                  number("release_s"), integer("sr"))));
    if (op == QStringLiteral("build_kick_control"))
        return one("control", curve(build_kick_control(to_signal(input("drums")), integer("sr"), number("env_ms"))));
    if (op == QStringLiteral("make_inverse_gain"))
        return one("gain", curve(make_inverse_gain(to_float(input("control").values), number("max_boost_db"),
                                                 number("gamma"), number("attack_s"), number("release_s"),
                                                 integer("sr"), number("limit_boost_db"))));
    if (op == QStringLiteral("resample_polyphase"))
        return one("y", output_of(resample_polyphase(to_signal(input("x")), integer("orig_sr"), integer("target_sr"))));
    if (op == QStringLiteral("process_inverse_duck")) {
        auto stem = [&](const char* name) -> std::optional<Signal> {
            // A stem not listed among the inputs is passed as absent, not as silence, so no output
            // is expected for it.
            if (!in.contains(QLatin1String(name)))
                return std::nullopt;
            return to_signal(input(name));
        };
        // The case supplies the signals and the sample rate; bands, ranges and the remaining
        // settings are fixed here, so the stored arrays hold for these values alone.
        DuckStems out = process_inverse_duck(to_signal(input("drums")), {stem("vocals"), stem("bass"), stem("melody")},
                                             integer("sr"), DuckFixBands{}, DuckFixRangesDB{}, 0.01, 0.12, 1.0, 3.0);
        std::map<QString, Output> results;
        // Pairs each name with a pointer, which avoids copying the signals. *s is then the
        // optional stem and **s the signal inside it.
        for (auto [name, s] : {std::pair{"vocals", &out.vocals}, {"bass", &out.bass}, {"melody", &out.melody}}) {
            if (*s)
                results.emplace(QLatin1String(name), output_of(**s));
        }
        return results;
    }
    throw std::runtime_error("unknown operation " + op.toStdString());
}

}  // namespace

class TestDuckGolden : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_case_data()
    {
        QTest::addColumn<QJsonObject>("golden");
        const QJsonArray cases = golden_cases();
        // Without this check, a manifest that gave no cases would leave nothing to compare.
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue& c : cases)
            QTest::newRow(qPrintable(c.toObject().value(QStringLiteral("name")).toString())) << c.toObject();
    }

    void every_case()
    {
        QFETCH(QJsonObject, golden);
        // Read from the case because the operations differ in precision; a case without the entry
        // gets 0, which asks for exact equality.
        const double tol = golden.value(QStringLiteral("tol_abs")).toDouble();
        const QJsonObject outputs = golden.value(QStringLiteral("outputs")).toObject();
        const std::map<QString, Output> actual = run_case(golden);
        // The loop below looks up just the expected names, so an extra result would go unnoticed
        // without this comparison of the counts.
        QCOMPARE(actual.size(), static_cast<std::size_t>(outputs.size()));
        for (auto it = outputs.begin(); it != outputs.end(); ++it) {
            const GoldenArray expected = load_golden_array(it.value().toObject());
            const auto found = actual.find(it.key());
            QVERIFY2(found != actual.end(), qPrintable(it.key()));
            // The second dimension is the channel count: a shape of 4800 by 2 gives 2, and a plain
            // curve of 4800 values gives 1.
            const int channels = expected.shape.size() > 1 ? static_cast<int>(expected.shape[1]) : 1;
            QCOMPARE(found->second.channels, channels);
            const QString diff = compare_close(found->second.values, expected.values, tol);
            // An empty text means that the values agree; otherwise it is shown after the output's
            // name, which tells the stems of one case apart.
            QVERIFY2(diff.isEmpty(), qPrintable(it.key() + QStringLiteral(": ") + diff));
        }
    }
};

QTEST_GUILESS_MAIN(TestDuckGolden)
#include "test_duck_golden.moc"
