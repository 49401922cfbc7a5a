#include "repair/duck_filters.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace stemdesk {

namespace {

using cplx = std::complex<double>;

enum class ButterKind { lowpass, highpass, bandpass };

QString hz_text(double hz)
{
    return QString::number(hz, 'g', 10);
}

void check_edge(double f, double sr)
{
    if (!(f > 0.0 && f < sr / 2.0))
        throw std::invalid_argument(
            QStringLiteral("Filter edge %1 Hz must lie strictly between 0 Hz and half the sample rate (%2 Hz)")
                .arg(hz_text(f), hz_text(sr / 2.0))
                .toStdString());
}

void check_design_args(int order, double sr)
{
    if (order < 1)
        throw std::invalid_argument(QStringLiteral("Filter order must be at least 1, not %1").arg(order).toStdString());
    if (!(sr > 0.0) || !std::isfinite(sr))
        throw std::invalid_argument(
            QStringLiteral("Sample rate must be positive, not %1 Hz").arg(hz_text(sr)).toStdString());
}

// The poles of the normalised analogue Butterworth low-pass of `order`: on
// the unit circle in the left half-plane, in conjugate pairs (computed from
// +θ and −θ, so the pairs are exact conjugates), plus −1 for an odd order.
std::vector<cplx> prototype_poles(int order)
{
    std::vector<cplx> poles;
    poles.reserve(static_cast<std::size_t>(order));
    for (int m = -order + 1; m < order; m += 2)
        poles.push_back(-std::polar(1.0, std::numbers::pi * m / (2.0 * order)));
    return poles;
}

// Groups poles into sections: conjugate pairs first, then real poles two at
// a time, a lone real pole last as a first-order section. Zeros are given as
// counts at z = +1 and z = −1 (all that Butterworth designs produce); each
// second-order section takes one of each while both last. The gain goes on
// the first section.
Sos to_sections(const std::vector<cplx>& poles, std::size_t zeros_at_one, std::size_t zeros_at_minus_one,
                double gain)
{
    struct Group {
        cplx p1, p2;
        bool second_order;
    };
    std::vector<Group> groups;
    std::vector<double> reals;
    for (const cplx& p : poles) {
        const double tiny = 1e-12 * std::max(1.0, std::abs(p));
        if (p.imag() > tiny)
            groups.push_back({p, std::conj(p), true});
        else if (std::abs(p.imag()) <= tiny)
            reals.push_back(p.real());
    }
    std::sort(reals.begin(), reals.end());
    for (std::size_t i = 0; i + 1 < reals.size(); i += 2)
        groups.push_back({reals[i], reals[i + 1], true});
    if (reals.size() % 2 == 1)
        groups.push_back({reals.back(), 0.0, false});
    // Poles far from the unit circle first, the sharpest resonances last.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return std::abs(a.p1) < std::abs(b.p1); });

    // Takes a zero at +1 when preferred (or when no −1 is left), else at −1.
    // The counts always add up to the number of poles.
    auto take_zero = [&](bool prefer_one) {
        if (zeros_at_one > 0 && (prefer_one || zeros_at_minus_one == 0)) {
            --zeros_at_one;
            return 1.0;
        }
        --zeros_at_minus_one;
        return -1.0;
    };
    Sos sos;
    sos.reserve(groups.size());
    for (const Group& g : groups) {
        SosSection s{};
        s[0] = 1.0;
        s[3] = 1.0;
        if (g.second_order) {
            const double z1 = take_zero(true);
            const double z2 = take_zero(false);
            s[1] = -(z1 + z2);
            s[2] = z1 * z2;
            s[4] = -(g.p1 + g.p2).real();
            s[5] = (g.p1 * g.p2).real();
        } else {
            s[1] = -take_zero(true);
            s[4] = -g.p1.real();
        }
        sos.push_back(s);
    }
    for (int k = 0; k < 3 && !sos.empty(); ++k)
        sos.front()[static_cast<std::size_t>(k)] *= gain;
    return sos;
}

Sos butterworth(int order, ButterKind kind, double lo, double hi, double sr)
{
    check_design_args(order, sr);
    check_edge(lo, sr);
    if (kind == ButterKind::bandpass) {
        check_edge(hi, sr);
        if (!(lo < hi))
            throw std::invalid_argument(QStringLiteral("Band-pass low edge %1 Hz must lie below its high edge %2 Hz")
                                            .arg(hz_text(lo), hz_text(hi))
                                            .toStdString());
    }
    // Edges pre-warped so that the bilinear transform maps them back to
    // exactly lo and hi.
    const double fs2 = 2.0 * sr;
    auto warp = [&](double f) { return fs2 * std::tan(std::numbers::pi * f / sr); };

    const std::vector<cplx> proto = prototype_poles(order);
    std::vector<cplx> analog;
    std::size_t zeros_at_origin = 0;
    cplx gain = 1.0;
    switch (kind) {
    case ButterKind::lowpass: {
        const double wo = warp(lo);
        for (const cplx& p : proto)
            analog.push_back(wo * p);
        gain = std::pow(wo, order);
        break;
    }
    case ButterKind::highpass: {
        const double wo = warp(lo);
        cplx prod = 1.0;
        for (const cplx& p : proto) {
            analog.push_back(wo / p);
            prod *= -p;
        }
        zeros_at_origin = static_cast<std::size_t>(order);
        gain = 1.0 / prod;
        break;
    }
    case ButterKind::bandpass: {
        const double w1 = warp(lo);
        const double w2 = warp(hi);
        const double bw = w2 - w1;
        const double wo2 = w1 * w2;
        for (const cplx& p : proto) {
            const cplx pl = p * (bw / 2.0);
            const cplx d = std::sqrt(pl * pl - wo2);
            analog.push_back(pl + d);
            analog.push_back(pl - d);
        }
        zeros_at_origin = static_cast<std::size_t>(order);
        gain = std::pow(bw, order);
        break;
    }
    }

    // Bilinear transform: s -> z = (2·sr + s) / (2·sr − s); zeros at the
    // origin go to z = 1, zeros at infinity to z = −1.
    std::vector<cplx> digital;
    digital.reserve(analog.size());
    cplx denom = 1.0;
    for (const cplx& p : analog) {
        digital.push_back((fs2 + p) / (fs2 - p));
        denom *= fs2 - p;
    }
    const double k = (gain * std::pow(fs2, static_cast<double>(zeros_at_origin)) / denom).real();
    return to_sections(digital, zeros_at_origin, analog.size() - zeros_at_origin, k);
}

// Steady state of each section for a constant input of 1 (transposed direct
// form II), scaled by the DC gain of the sections before it.
std::vector<std::array<double, 2>> steady_states(const Sos& sos)
{
    std::vector<std::array<double, 2>> zi;
    zi.reserve(sos.size());
    double scale = 1.0;
    for (const SosSection& s : sos) {
        const double b0 = s[0], b1 = s[1], b2 = s[2], a1 = s[4], a2 = s[5];
        const double z1 = ((b1 - a1 * b0) + (b2 - a2 * b0)) / (1.0 + a1 + a2);
        const double z2 = (1.0 + a1) * z1 - (b1 - a1 * b0);
        zi.push_back({z1 * scale, z2 * scale});
        scale *= (b0 + b1 + b2) / (1.0 + a1 + a2);
    }
    return zi;
}

// One pass of S sections over n samples at `data`, `data + step`, ... in
// place, sample by sample through the whole cascade so that the sections'
// recursions overlap in the processor (transposed direct form II, as the
// steady states assume). `state` holds 2·S values and is updated. Every
// section does the same operations in any grouping, so running sections
// one at a time gives identical results.
template <std::size_t S>
void cascade_pass(const SosSection* sections, double* state, double* data, std::ptrdiff_t n, std::ptrdiff_t step)
{
    std::array<double, 5 * S> c;
    std::array<double, 2 * S> z;
    for (std::size_t s = 0; s < S; ++s) {
        c[5 * s + 0] = sections[s][0];
        c[5 * s + 1] = sections[s][1];
        c[5 * s + 2] = sections[s][2];
        c[5 * s + 3] = sections[s][4];
        c[5 * s + 4] = sections[s][5];
        z[2 * s] = state[2 * s];
        z[2 * s + 1] = state[2 * s + 1];
    }
    double* p = data;
    for (std::ptrdiff_t i = 0; i < n; ++i, p += step) {
        double x = *p;
#pragma GCC unroll 8
        for (std::size_t s = 0; s < S; ++s) {
            const double* k = &c[5 * s];
            const double y = k[0] * x + z[2 * s];
            z[2 * s] = (k[1] * x + z[2 * s + 1]) - k[3] * y;
            z[2 * s + 1] = k[2] * x - k[4] * y;
            x = y;
        }
        *p = x;
    }
    std::copy(z.begin(), z.end(), state);
}

// Butterworth sections have numerators g·[1, BETA, GAMMA]: [1, 2, 1] for
// the low-pass, [1, −2, 1] for the high-pass, [1, 0, −1] for the band-pass,
// with the gain g on the first section only. One such section for one
// sample, as cascade_pass() computes it with those products written out:
// g·2·x is exactly 2·(g·x) and g·(−1)·x exactly −(g·x), so the results are
// bit for bit the same, for about half the arithmetic. In place on `x`;
// the state (z0, z1) moves on. (References throughout, so that it also
// serves wider vectors in code built for them.)
template <int BETA, int GAMMA, class Value>
inline void shaped_section(Value& x, Value& z0, Value& z1, const Value& a1, const Value& a2)
{
    const Value y = x + z0;
    Value t = z1;
    if constexpr (BETA == 2)
        t = (x + x) + t;
    else if constexpr (BETA == -2)
        t = t - (x + x);
    z0 = t - a1 * y;
    z1 = (GAMMA == 1 ? x : -x) - a2 * y;
    x = y;
}

// The shaped cascade over n samples. `Value` is double for one channel, or
// a pair of doubles (Lanes) for two channels side by side, which the
// processor computes at once: every operation acts on each lane alone, in
// the same order, so each channel gets exactly the values a pass of its
// own gives.
template <int BETA, int GAMMA, std::size_t S, class Value, class Io>
void shaped_cascade_pass(const Sos& sos, Io io, std::ptrdiff_t n)
{
    const Value gain = Value{} + sos[0][0];
    std::array<Value, 2 * S> a;
    std::array<Value, 2 * S> z;
    for (std::size_t s = 0; s < S; ++s) {
        a[2 * s] = Value{} + sos[s][4];
        a[2 * s + 1] = Value{} + sos[s][5];
    }
    io.load_state(z);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        Value x = gain * io.get(i);
#pragma GCC unroll 8
        for (std::size_t s = 0; s < S; ++s)
            shaped_section<BETA, GAMMA>(x, z[2 * s], z[2 * s + 1], a[2 * s], a[2 * s + 1]);
        io.put(i, x);
    }
    io.store_state(z);
}

// One channel: samples `step` apart, one state; read from `in`, written to
// `out` (the same place for a pass in place).
struct OneChannel {
    double* state;
    const double* in;
    double* out;
    std::ptrdiff_t step;
    double get(std::ptrdiff_t i) const { return in[i * step]; }
    void put(std::ptrdiff_t i, double v) const { out[i * step] = v; }
    template <class Z>
    void load_state(Z& z) const
    {
        std::copy(state, state + z.size(), z.begin());
    }
    template <class Z>
    void store_state(const Z& z) const
    {
        std::copy(z.begin(), z.end(), state);
    }
};

// Two doubles side by side, filtered as one.
using Lanes = double __attribute__((vector_size(16)));

// The two states of a pair of lanes, loaded into and stored from them.
struct LaneStates {
    double* state_a;
    double* state_b;
    template <class Z>
    void load_state(Z& z) const
    {
        for (std::size_t k = 0; k < z.size(); ++k)
            z[k] = Lanes{state_a[k], state_b[k]};
    }
    template <class Z>
    void store_state(const Z& z) const
    {
        for (std::size_t k = 0; k < z.size(); ++k) {
            state_a[k] = z[k][0];
            state_b[k] = z[k][1];
        }
    }
};

// Two adjacent channels (frames `step` apart), two states, as lanes.
struct TwoChannels : LaneStates {
    const double* in;
    double* out;
    std::ptrdiff_t step;
    Lanes get(std::ptrdiff_t i) const { return Lanes{in[i * step], in[i * step + 1]}; }
    void put(std::ptrdiff_t i, Lanes v) const
    {
        out[i * step] = v[0];
        out[i * step + 1] = v[1];
    }
};

// The same stretch of one channel in two places, as the two lanes of a pair.
struct OneChannelPair : LaneStates {
    const double* in_a;
    double* out_a;
    const double* in_b;
    double* out_b;
    std::ptrdiff_t step;
    Lanes get(std::ptrdiff_t i) const { return Lanes{in_a[i * step], in_b[i * step]}; }
    void put(std::ptrdiff_t i, Lanes v) const
    {
        out_a[i * step] = v[0];
        out_b[i * step] = v[1];
    }
};

// Whether every section is g·[1, beta, gamma] with g == 1 after the first.
bool has_shape(const Sos& sos, double beta, double gamma)
{
    for (std::size_t s = 0; s < sos.size(); ++s) {
        const double g = sos[s][0];
        if ((s > 0 && g != 1.0) || g == 0.0 || sos[s][1] != beta * g || sos[s][2] != gamma * g || sos[s][3] != 1.0)
            return false;
    }
    return !sos.empty();
}

template <int BETA, int GAMMA, class Value, class Io>
bool try_shaped(const Sos& sos, Io io, std::ptrdiff_t n)
{
    if (!has_shape(sos, BETA, GAMMA))
        return false;
    switch (sos.size()) {
    case 2:
        shaped_cascade_pass<BETA, GAMMA, 2, Value>(sos, io, n);
        return true;
    case 4:
        shaped_cascade_pass<BETA, GAMMA, 4, Value>(sos, io, n);
        return true;
    default:
        return false;
    }
}

#if defined(__GNUC__) && defined(__x86_64__)

// Two stretches of two channels as the four lanes of one AVX register:
// twice the independent recursions of the two-channel pass, which the
// sixteen AVX registers hold where SSE's would run out. Built for AVX alone
// (no FMA: each product is rounded before its sum, as everywhere else) and
// only called where the processor has it.
using Quad = double __attribute__((vector_size(32)));

template <int BETA, int GAMMA, std::size_t S>
__attribute__((target("avx"))) void avx_pair_pass(const Sos& sos, double* const states[4], const double* in_a,
                                                  double* out_a, const double* in_b, double* out_b, std::ptrdiff_t n,
                                                  std::ptrdiff_t step)
{
    const Quad gain = Quad{} + sos[0][0];
    Quad a[2 * S];
    Quad z[2 * S];
    for (std::size_t k = 0; k < 2 * S; ++k) {
        a[k] = Quad{} + sos[k / 2][4 + k % 2];
        z[k] = Quad{states[0][k], states[1][k], states[2][k], states[3][k]};
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double* fa = in_a + i * step;
        const double* fb = in_b + i * step;
        Quad x = gain * Quad{fa[0], fa[1], fb[0], fb[1]};
#pragma GCC unroll 8
        for (std::size_t s = 0; s < S; ++s)
            shaped_section<BETA, GAMMA>(x, z[2 * s], z[2 * s + 1], a[2 * s], a[2 * s + 1]);
        double* oa = out_a + i * step;
        double* ob = out_b + i * step;
        oa[0] = x[0];
        oa[1] = x[1];
        ob[0] = x[2];
        ob[1] = x[3];
    }
    for (std::size_t k = 0; k < 2 * S; ++k) {
        for (std::size_t lane = 0; lane < 4; ++lane)
            states[lane][k] = z[k][lane];
    }
}

template <int BETA, int GAMMA>
bool try_avx_pair(const Sos& sos, double* const states[4], const double* in_a, double* out_a, const double* in_b,
                  double* out_b, std::ptrdiff_t n, std::ptrdiff_t step)
{
    if (!has_shape(sos, BETA, GAMMA))
        return false;
    switch (sos.size()) {
    case 2:
        avx_pair_pass<BETA, GAMMA, 2>(sos, states, in_a, out_a, in_b, out_b, n, step);
        return true;
    case 4:
        avx_pair_pass<BETA, GAMMA, 4>(sos, states, in_a, out_a, in_b, out_b, n, step);
        return true;
    default:
        return false;
    }
}

bool has_avx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// Two stretches of two channels through the AVX pass when the processor
// and the design allow it; false when they do not.
bool run_avx_pair(const Sos& sos, const SosStretch& a, const SosStretch& b, std::ptrdiff_t frames,
                  std::ptrdiff_t step)
{
    if (!has_avx())
        return false;
    double* const states[4] = {a.states[0].data(), a.states[1].data(), b.states[0].data(), b.states[1].data()};
    return try_avx_pair<2, 1>(sos, states, a.in, a.out, b.in, b.out, frames, step) ||
           try_avx_pair<-2, 1>(sos, states, a.in, a.out, b.in, b.out, frames, step) ||
           try_avx_pair<0, -1>(sos, states, a.in, a.out, b.in, b.out, frames, step);
}

#else

bool run_avx_pair(const Sos&, const SosStretch&, const SosStretch&, std::ptrdiff_t, std::ptrdiff_t)
{
    return false;
}

#endif

// The cascade through the shaped pass when the design allows it; false
// when it does not.
template <class Value, class Io>
bool run_shaped(const Sos& sos, Io io, std::ptrdiff_t n)
{
    return try_shaped<2, 1, Value>(sos, io, n) || try_shaped<-2, 1, Value>(sos, io, n) ||
           try_shaped<0, -1, Value>(sos, io, n);
}

// One channel of any design, `in` to `out`.
void run_one(const Sos& sos, SosState& state, const double* in, double* out, std::ptrdiff_t n, std::ptrdiff_t step)
{
    if (run_shaped<double>(sos, OneChannel{state.data(), in, out, step}, n))
        return;
    if (in != out) {
        for (std::ptrdiff_t i = 0; i < n; ++i)
            out[i * step] = in[i * step];
    }
    for (std::size_t s = 0; s < sos.size(); ++s)
        cascade_pass<1>(&sos[s], state.data() + 2 * s, out, n, step);
}

}  // namespace

Sos butterworth_lowpass(int order, double fc, double sr)
{
    return butterworth(order, ButterKind::lowpass, fc, 0.0, sr);
}

Sos butterworth_highpass(int order, double fc, double sr)
{
    return butterworth(order, ButterKind::highpass, fc, 0.0, sr);
}

Sos butterworth_bandpass(int order, double lo, double hi, double sr)
{
    return butterworth(order, ButterKind::bandpass, lo, hi, sr);
}

// Edges are bounded to [1 Hz, 0.45 × sr] (a NaN edge takes the bound); a
// band that is empty or inverted after bounding becomes 50 to 5000 Hz,
// without the bounds.
Sos safe_sos_bandpass(double lo, double hi, int sr, int order)
{
    const double lo_b = std::max(1.0, lo);
    const double hi_b = std::min(0.45 * sr, hi);
    if (lo_b < hi_b)
        return butterworth_bandpass(order, lo_b, hi_b, sr);
    return butterworth_bandpass(order, 50.0, 5000.0, sr);
}

Sos safe_sos_lowpass(double fc, int sr, int order)
{
    return butterworth_lowpass(order, std::min(0.45 * sr, fc), sr);
}

Sos safe_sos_highpass(double fc, int sr, int order)
{
    return butterworth_highpass(order, std::max(1.0, fc), sr);
}

SosState sos_steady_state(const Sos& sos, double level)
{
    const auto zi = steady_states(sos);
    SosState state(2 * sos.size());
    for (std::size_t s = 0; s < sos.size(); ++s) {
        state[2 * s] = zi[s][0] * level;
        state[2 * s + 1] = zi[s][1] * level;
    }
    return state;
}

void sos_run(const Sos& sos, SosState& state, double* data, std::ptrdiff_t n, std::ptrdiff_t step)
{
    run_one(sos, state, data, data, n, step);
}

void sos_run_channels(const Sos& sos, std::span<SosState> states, const double* in, double* out,
                      std::ptrdiff_t frames, std::ptrdiff_t step)
{
    std::size_t c = 0;
    for (; c + 1 < states.size(); c += 2) {
        const TwoChannels pair{{states[c].data(), states[c + 1].data()}, in + c, out + c, step};
        if (!run_shaped<Lanes>(sos, pair, frames)) {
            run_one(sos, states[c], in + c, out + c, frames, step);
            run_one(sos, states[c + 1], in + c + 1, out + c + 1, frames, step);
        }
    }
    if (c < states.size())
        run_one(sos, states[c], in + c, out + c, frames, step);
}

bool sos_pair_interleaves(std::size_t channels)
{
#if defined(__GNUC__) && defined(__x86_64__)
    return channels == 1 || (channels == 2 && has_avx());
#else
    return channels == 1;
#endif
}

void sos_run_pair(const Sos& sos, const SosStretch& a, const SosStretch& b, std::ptrdiff_t frames,
                  std::ptrdiff_t step)
{
    const std::size_t channels = a.states.size();
    if (channels == 1 && b.states.size() == 1) {
        const OneChannelPair pair{{a.states[0].data(), b.states[0].data()}, a.in, a.out, b.in, b.out, step};
        if (run_shaped<Lanes>(sos, pair, frames))
            return;
    } else if (channels == 2 && b.states.size() == 2) {
        if (run_avx_pair(sos, a, b, frames, step))
            return;
    }
    sos_run_channels(sos, a.states, a.in, a.out, frames, step);
    sos_run_channels(sos, b.states, b.in, b.out, frames, step);
}

std::size_t sos_settle_length(const Sos& sos)
{
    // The slowest pole decays as r^n; its share of a wrong start state is
    // below SETTLE_FRACTION after ln(SETTLE_FRACTION) / ln(r) samples, where
    // it is lost in the rounding of double arithmetic.
    constexpr double SETTLE_FRACTION = 1e-16;
    double radius = 0.0;
    for (const SosSection& s : sos) {
        const double a1 = s[4], a2 = s[5];
        const double disc = a1 * a1 - 4.0 * a2;
        if (disc < 0.0) {
            radius = std::max(radius, std::sqrt(a2));
        } else {
            const double root = std::sqrt(disc);
            radius = std::max({radius, std::fabs(-a1 + root) / 2.0, std::fabs(-a1 - root) / 2.0});
        }
    }
    if (!(radius < 1.0))
        throw std::invalid_argument("A filter with a pole on or outside the unit circle never settles");
    const double minimum = static_cast<double>(2 * sos.size() + 1);
    if (radius == 0.0)
        return static_cast<std::size_t>(minimum);
    return static_cast<std::size_t>(std::max(minimum, std::ceil(std::log(SETTLE_FRACTION) / std::log(radius))));
}

std::size_t zero_phase_padlen(const Sos& sos)
{
    return 3 * (2 * sos.size() + 1);
}

void require_zero_phase_length(const Sos& sos, std::size_t n)
{
    const std::size_t pad = zero_phase_padlen(sos);
    if (n <= pad)
        throw std::invalid_argument(
            QStringLiteral("A signal of %1 samples is too short for zero-phase filtering; it needs more than %2")
                .arg(n)
                .arg(pad)
                .toStdString());
}

void sosfiltfilt_padded(const Sos& sos, std::span<double> buffer)
{
    const std::size_t pad = zero_phase_padlen(sos);
    const std::size_t n = buffer.size() >= 2 * pad ? buffer.size() - 2 * pad : 0;
    require_zero_phase_length(sos, n);

    // Odd reflection about the end samples.
    double* x = buffer.data() + pad;
    for (std::size_t k = 1; k <= pad; ++k) {
        x[-static_cast<std::ptrdiff_t>(k)] = 2.0 * x[0] - x[k];
        x[n - 1 + k] = 2.0 * x[n - 1] - x[n - 1 - k];
    }

    const auto total = static_cast<std::ptrdiff_t>(buffer.size());
    double* first = buffer.data();
    double* last = first + total - 1;
    SosState state = sos_steady_state(sos, *first);
    sos_run(sos, state, first, total, 1);
    state = sos_steady_state(sos, *last);
    sos_run(sos, state, last, total, -1);
}

std::vector<double> sosfiltfilt(const Sos& sos, std::span<const double> x)
{
    const std::size_t pad = zero_phase_padlen(sos);
    std::vector<double> buffer(x.size() + 2 * pad);
    std::copy(x.begin(), x.end(), buffer.begin() + static_cast<std::ptrdiff_t>(pad));
    sosfiltfilt_padded(sos, buffer);
    buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(pad + x.size()), buffer.end());
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pad));
    return buffer;
}

}  // namespace stemdesk
