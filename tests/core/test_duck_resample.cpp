// Rate conversion and alignment of the repair's signals in memory: the
// output lengths of both resampling paths and cutting to the shortest.

#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "audio/hq_resampler.h"
#include "core/tools.h"
#include "repair/duck_audio.h"
#include "audio/resample.h"
#include "support/duck_fixtures.h"

using namespace stemdesk;
using namespace stemdesk::test;

class TestDuckResample : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after each row, even a failed or skipped one, so no row starts with the
    // flag left set by the one before.
    void cleanup() { HAS_HQ_RESAMPLER = false; }

    void output_lengths_data()
    {
        QTest::addColumn<bool>("hq");
        QTest::addColumn<int>("orig_sr");
        QTest::addColumn<int>("target_sr");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("expected");
        QTest::newRow("polyphase 44.1k one second") << false << 44100 << 48000 << 44100 << 48000;
        // 48000 / 44100 reduces to 160 / 147, so 147 frames in make exactly 160 out, with nothing
        // to round.
        QTest::newRow("polyphase 44.1k 147 frames") << false << 44100 << 48000 << 147 << 160;
        // 9601 frames halve to 4800.5, and the half frame is rounded up to 4801.
        QTest::newRow("polyphase 96k") << false << 96000 << 48000 << 9601 << 4801;
        // In double, 48000 / 44100 rounds a hair high, so N × ratio lands
        // just above a whole number and the ceiling adds one frame.
        QTest::newRow("hq 44.1k one second") << true << 44100 << 48000 << 44100 << 48001;
        QTest::newRow("hq 44.1k 147 frames") << true << 44100 << 48000 << 147 << 161;
        QTest::newRow("hq 96k") << true << 96000 << 48000 << 9601 << 4801;
    }

    void output_lengths()
    {
        QFETCH(bool, hq);
        QFETCH(int, orig_sr);
        QFETCH(int, target_sr);
        QFETCH(int, frames);
        QFETCH(int, expected);
        if (!select_resampler(hq))
            QSKIP("built without libsoxr");
        const Signal out = resample_if_needed(sine_signal(std::size_t(frames), 2, orig_sr, 1000, 0.5), orig_sr, target_sr);
        QCOMPARE(out.channels, 2);
        QCOMPARE(out.frames(), std::size_t(expected));
        // A 1 kHz tone keeps its level through either converter (away from the ends).
        const std::size_t mid = out.frames() / 2;
        float peak = 0.0f;
        // At 48 kHz one period of the 1 kHz tone is 48 frames, so this window holds a crest
        // wherever it starts. Even the shortest row, 160 frames out, has room for it: 80 + 48 is
        // 128.
        for (std::size_t i = mid; i < mid + 48 && i < out.frames(); ++i)
            peak = std::max(peak, std::fabs(out.data[2 * i]));
        QVERIFY2(std::fabs(peak - 0.5f) < 0.02f, qPrintable(QString::number(peak)));
    }

    // The converter's output may end where mapped memory ends (a large
    // buffer has pages of its own): nothing past it is touched, and what
    // is made is what a buffer with room after it gets.
    void output_may_end_where_memory_ends_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("mono") << 1;
        QTest::newRow("stereo") << 2;
        QTest::newRow("six stems' worth") << 6;
    }
    void output_may_end_where_memory_ends()
    {
        QFETCH(int, channels);
        if (!select_resampler(true))
            QSKIP("built without libsoxr");
        const auto width = static_cast<std::size_t>(channels);
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Two pages, the second one not to be touched.
        void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(memory != MAP_FAILED);
        QCOMPARE(mprotect(static_cast<char*>(memory) + page, page, PROT_NONE), 0);
        float* const edge = reinterpret_cast<float*>(static_cast<char*>(memory) + page);
        const Signal in = sine_signal(2000, channels, 44100, 440, 0.5);
        HqResampler at_edge(44100, 48000, channels);
        HqResampler roomy(44100, 48000, channels);
        std::vector<float> made_at_edge;
        std::vector<float> made_roomy;
        std::vector<float> room(16 * width);
        std::size_t taken_at_edge = 0;
        std::size_t taken_roomy = 0;
        // A frame or three at a time, each time at the very end of the page.
        for (std::size_t round = 0; taken_at_edge < 2000 && round < 20000; ++round) {
            const std::size_t capacity = 1 + round % 3;
            float* out = edge - capacity * width;
            const Conversion a = at_edge.convert(in.data.data() + taken_at_edge * width, 2000 - taken_at_edge, out, capacity);
            made_at_edge.insert(made_at_edge.end(), out, out + a.made * width);
            taken_at_edge += a.taken;
            const Conversion b = roomy.convert(in.data.data() + taken_roomy * width, 2000 - taken_roomy, room.data(), capacity);
            made_roomy.insert(made_roomy.end(), room.data(), room.data() + b.made * width);
            taken_roomy += b.taken;
        }
        munmap(memory, 2 * page);
        QCOMPARE(taken_at_edge, std::size_t(2000));
        QVERIFY(made_at_edge.size() > 1000 * width);
        QVERIFY(made_at_edge == made_roomy);
    }

    void equal_rates_pass_through()
    {
        const Signal x = sine_signal(100, 3, 48000, 440, 0.5);
        QCOMPARE(resample_if_needed(x, 48000, 48000).data, x.data);
    }

    void bad_rates_fail()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resample_if_needed(constant_signal(10, 1, 0.f), 0, 48000));
    }

    void align_to_shortest_data()
    {
        QTest::addColumn<QList<int>>("lengths");  // −1: absent
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("mixed") << QList<int>{1000, -1, 800, 1200} << QList<int>{800, -1, 800, 800};
        QTest::newRow("all absent") << QList<int>{-1, -1, -1, -1} << QList<int>{-1, -1, -1, -1};
        QTest::newRow("one present") << QList<int>{-1, 300, -1, -1} << QList<int>{-1, 300, -1, -1};
        QTest::newRow("empty list") << QList<int>{} << QList<int>{};
    }

    void align_to_shortest()
    {
        QFETCH(QList<int>, lengths);
        QFETCH(QList<int>, expected);
        std::vector<std::optional<Signal>> in;
        for (int n : lengths) {
            if (n < 0)
                in.emplace_back();
            else
                in.emplace_back(sine_signal(std::size_t(n), 2, 48000, 300, 0.5));
        }
        // The qualified name is needed: inside the class, align_to_shortest alone finds the slot,
        // which takes no arguments.
        const auto out = stemdesk::align_to_shortest(in);
        QCOMPARE(out.size(), in.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const auto k = std::size_t(i);
            QCOMPARE(out[k].has_value(), expected[i] >= 0);
            if (!out[k])
                continue;
            QCOMPARE(out[k]->frames(), std::size_t(expected[i]));
            // The cut must come off the end, so what is left equals the start of the input sample
            // for sample.
            QVERIFY(std::equal(out[k]->data.begin(), out[k]->data.end(), in[k]->data.begin()));
        }
    }
};

QTEST_GUILESS_MAIN(TestDuckResample)
#include "test_duck_resample.moc"
