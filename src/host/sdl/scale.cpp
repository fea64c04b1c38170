#include "host/sdl/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

SDL_Rect PictureRect(int w, int h) {
    SDL_Rect r{0, 0, w, h};
    if (int64_t{w} * 3 > int64_t{h} * 4)
        r.w = h * 4 / 3;
    else
        r.h = w * 3 / 4;
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

int PrescaleFactor(int source, int target, int largestPrescaled) {
    return std::clamp((target + source - 1) / source, 1, std::max(1, largestPrescaled / source));
}

ScaleAxis SharpAxis(int source, int target, int largestPrescaled) {
    ScaleAxis axis;
    if (source <= 0 || target <= 0) return axis;
    axis.target = target;
    const int factor = PrescaleFactor(source, target, largestPrescaled);
    const int prescaled = source * factor;
    for (int i = 0; i < target; ++i) {
        // Where a linear sample of the prescaled picture falls for target pixel i, centre on
        // centre, as a graphics card takes it.
        const double at = (i + 0.5) * prescaled / target - 0.5;
        const int p0 = std::clamp(int(std::floor(at)), 0, prescaled - 1);
        const int p1 = std::min(p0 + 1, prescaled - 1);
        const double fraction = std::clamp(at - p0, 0.0, 1.0);
        ScaleTap tap{p0 / factor, 0, 1};
        const int weight = p1 / factor == tap.first ? 0 : int(std::lround(fraction * 256));
        if (weight >= 256)
            tap.first = p1 / factor;
        else
            tap.weight = uint16_t(weight);
        ScaleTap* last = axis.taps.empty() ? nullptr : &axis.taps.back();
        if (tap.weight == 0 && last && last->weight == 0 && last->first == tap.first &&
            last->count < UINT16_MAX)
            ++last->count;
        else
            axis.taps.push_back(tap);
    }
    axis.pick.reserve(size_t(target));
    for (const ScaleTap& tap : axis.taps) {
        if (tap.weight != 0) axis.blends.emplace_back(int32_t(axis.pick.size()), tap);
        axis.pick.insert(axis.pick.end(), tap.count, tap.first);
    }
    if (target == source * factor && axis.blends.empty()) axis.exactFactor = factor;
    return axis;
}

namespace {

// a and b mixed, b by weight / 256, each of the four bytes on its own: two of them at a time,
// 16 bits apart, so that no product reaches the next.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t keep = 256 - weight;
    const uint32_t redBlue = ((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight) >> 8;
    const uint32_t alphaGreen = ((a >> 8 & 0xFF00FFu) * keep + (b >> 8 & 0xFF00FFu) * weight) >> 8;
    return (redBlue & 0xFF00FFu) | (alphaGreen & 0xFF00FFu) << 8;
}

// Blend over a row.
void BlendRow(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, size_t n) {
    size_t x = 0;
#if defined(__SSE2__)
    // Bytes widened to 16 bits: a * (256 - w) + b * w stays below 65536.
    const __m128i keep = _mm_set1_epi16(int16_t(256 - weight));
    const __m128i take = _mm_set1_epi16(int16_t(weight));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i low =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), keep),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), take)),
                           8);
        const __m128i high =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), keep),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), take)),
                           8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < n; ++x) out[x] = Blend(a[x], b[x], weight);
}

#if defined(__SSE2__)
// Each source pixel as `Factor` target pixels, whole 16-byte stores at a time (four source pixels
// give Factor of them).
template <int Factor>
void WidenRow(const uint32_t* in, size_t sourcePixels, uint32_t* out) {
    size_t i = 0;
    for (; i + 4 <= sourcePixels; i += 4, out += 4 * Factor) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const auto put = [&](int k, __m128i w) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), w);
        };
        if constexpr (Factor == 2) {
            put(0, _mm_unpacklo_epi32(v, v));
            put(1, _mm_unpackhi_epi32(v, v));
        } else if constexpr (Factor == 3) {
            put(0, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 0, 0)));
            put(1, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1)));
            put(2, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2)));
        } else {
            static_assert(Factor == 4);
            put(0, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)));
            put(1, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1)));
            put(2, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)));
            put(3, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
    for (; i < sourcePixels; ++i) out = std::fill_n(out, Factor, in[i]);
}
#endif

// A source row of `sourcePixels` scaled across into `out`.
void ScaleRow(const uint32_t* in, size_t sourcePixels, const ScaleAxis& columns, uint32_t* out) {
#if defined(__SSE2__)
    switch (columns.exactFactor) {
        case 2: WidenRow<2>(in, sourcePixels, out); return;
        case 3: WidenRow<3>(in, sourcePixels, out); return;
        case 4: WidenRow<4>(in, sourcePixels, out); return;
        default: break;
    }
#else
    (void)sourcePixels;
#endif
    const size_t n = columns.pick.size();
    const int32_t* pick = columns.pick.data();
    size_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_setr_epi32(int32_t(in[pick[x]]), int32_t(in[pick[x + 1]]),
                                        int32_t(in[pick[x + 2]]), int32_t(in[pick[x + 3]])));
#endif
    for (; x < n; ++x) out[x] = in[pick[x]];
    for (const auto& [at, tap] : columns.blends)
        out[at] = Blend(in[tap.first], in[tap.first + 1], tap.weight);
}

}  // namespace

void ScaleSharp(const uint32_t* source, size_t sourcePixels, size_t sourcePitch,
                const ScaleAxis& columns, const ScaleAxis& rows, uint32_t* out, size_t outPitch,
                std::vector<uint32_t>& scratch) {
    const size_t width = size_t(columns.target);
    const auto repeat = [&](const ScaleTap& tap) {
        for (int k = 1; k < tap.count; ++k)
            std::memcpy(out + size_t(k) * outPitch, out, width * sizeof(uint32_t));
        out += size_t(tap.count) * outPitch;
    };
    if (columns.exactFactor != 0) {
        // Scaling across is only repeating pixels then, so two rows are blended before it,
        // where they are narrow, and each target row is scaled straight into place.
        scratch.resize(sourcePixels);
        for (const ScaleTap& tap : rows.taps) {
            const uint32_t* row = source + size_t(tap.first) * sourcePitch;
            if (tap.weight != 0) {
                BlendRow(row, row + sourcePitch, tap.weight, scratch.data(), sourcePixels);
                row = scratch.data();
            }
            ScaleRow(row, sourcePixels, columns, out);
            repeat(tap);
        }
        return;
    }
    // Otherwise each source row is scaled across once; the two last are kept, as target rows
    // walk the source rows in order.
    scratch.resize(2 * width);
    int32_t held[2] = {-1, -1};
    const auto scaled = [&](int32_t row) -> const uint32_t* {
        for (size_t k = 0; k < 2; ++k)
            if (held[k] == row) return scratch.data() + k * width;
        const size_t k = held[0] < held[1] ? 0 : 1;  // the older one goes
        held[k] = row;
        ScaleRow(source + size_t(row) * sourcePitch, sourcePixels, columns,
                 scratch.data() + k * width);
        return scratch.data() + k * width;
    };
    for (const ScaleTap& tap : rows.taps) {
        const uint32_t* a = scaled(tap.first);
        if (tap.weight != 0)
            BlendRow(a, scaled(tap.first + 1), tap.weight, out, width);
        else
            std::memcpy(out, a, width * sizeof(uint32_t));
        repeat(tap);
    }
}

}  // namespace host
