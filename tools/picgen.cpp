// Draws the tunnel picture, Quorvane.tmc: a 768-byte palette (256 entries of 6-bit red, green,
// blue) followed by 320 x 200 palette indices, top row first. No header.
//
// The show animates the picture only by turning palette entries 31..255 (225 entries) by k = 31,
// 32, 37 or 59 places a frame, a colour at index j moving to j - k, and now and then by tinting the
// entries to one hue, keeping only their largest channel. So the design lives in how depth maps to
// an index and what colour each index holds:
//
//  - One turn of the 225 entries is exactly one ring, and every channel of its colour is the same
//    single cosine over the 225 entries: no shorter period, no harmonics, in the colours or in the
//    largest channel. A turn of k then moves every ring k/225 of a ring spacing: 0.14, 0.14, 0.16
//    and 0.26 for the four turns, all well below one half, so all four read as steady motion the
//    same way. A pattern repeating within the range (period 75, 45, 25, ...) would alias at least
//    one of the four turns backwards or into a strobe, and so would a strong second harmonic (for
//    it 59 places is 0.52 of its period).
//  - The index falls as depth grows, so j -> j - k carries every colour deeper: into the tunnel.
//  - Rings sit at equal steps of depth, so their spacing on screen shrinks as 1/depth^2. Near the
//    far end that would go below a pixel and break into moire, which flickers when it moves; there
//    the spacing is held, wide enough that even where the bend crowds the rings together they stay
//    three pixels apart, and the rings run on evenly into the vanishing point.
//  - Every pixel's colour cycles, so the far end cannot be made steadily darker or smoother by
//    mixing phases: neighbouring pixels half a ring apart read as a checkerboard that shimmers as
//    the colours turn. So nothing there is dithered, and the tiles' checker (below) is gone before
//    the spacing is held: the centre is clean rings, one phase along each.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace picgen {

namespace {

inline constexpr int Width = 320;
inline constexpr int Height = 200;
inline constexpr int FirstCycled = 31;  // entries 31..255 turn every frame
inline constexpr int CycleLength = 225;
inline constexpr double Pi = 3.14159265358979323846;

// Mode X shows 320 x 400 on a 4:3 tube, so a pixel is 5/3 as wide as it is tall. Distances below
// are in picture half-heights (100 rows).
inline constexpr double PixelAspect = 5.0 / 3.0;

// The worm: the ring at depth z is a circle of radius 1/z around a centre that slides from the near
// centre to the vanishing point as the tunnel bends, by (BendDepth / (z + BendDepth))^2 of the way.
// The slide is slower than the rings shrink (8/27 * |Far - Near| * BendDepth < 1), so deeper rings
// always nest inside nearer ones and every pixel lies on exactly one depth.
inline constexpr double FarX = 0.62, FarY = -0.16;    // vanishing point, right of and above centre
inline constexpr double NearX = -0.45, NearY = 0.30;  // centre of the nearest rings
inline constexpr double BendDepth = 1.0;
inline constexpr double RingsPerDepth = 2.6;
// Ring radius below which the spacing is held: 100 * 0.44^2 / 2.6 = 7.4 rows, 4.5 pixels across;
// on the side where the bend crowds them, about 3.3 pixels.
inline constexpr double EndRadius = 0.44;

// Tiles: the wall is cut into segments around the tunnel, and every other segment runs half a ring
// behind its neighbours, a checker that flows with the rings. The cuts twist slowly with depth.
// The checker fades out towards the far end, where the tiles would be too small to read, and is
// gone where the ring spacing is held: a tile edge across rings a few pixels apart breaks them
// into the same shimmering checkerboard.
inline constexpr int Segments = 10;           // even, so the checker closes around the tunnel
inline constexpr double SegmentTwist = 0.06;  // turns of the cuts per ring
inline constexpr double CheckerFadeFrom = 1.8 * EndRadius;  // ring radius where the fade begins

// Ring colours (6-bit levels): violet in the gaps, gold on the crests.
inline constexpr double GapR = 3, GapG = 0, GapB = 8;
inline constexpr double CrestR = 63, CrestG = 45, CrestB = 20;

struct Rgb {
    double r, g, b;
};

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// 0 at e0, 1 at e1, smooth in between; e1 may lie below e0.
double Smoothstep(double e0, double e1, double v) {
    double t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// Rings counted along the tunnel for a ring of screen radius rho = 1/z. Inside EndRadius the
// spacing is held at its value there (the count goes on with the same slope).
double RingsAt(double rho) {
    if (rho >= EndRadius) return RingsPerDepth / rho;
    return RingsPerDepth / EndRadius + RingsPerDepth / (EndRadius * EndRadius) * (EndRadius - rho);
}

// Centre of the ring at depth z.
void RingCentre(double z, double& cx, double& cy) {
    double bend = BendDepth / (z + BendDepth);
    bend *= bend;
    cx = FarX + (NearX - FarX) * bend;
    cy = FarY + (NearY - FarY) * bend;
}

// The depth of the ring through (x, y): the nested circles give |p - centre(z)| - 1/z a single
// root, found by bisection on log z.
double DepthAt(double x, double y) {
    double lo = std::log(0.01), hi = std::log(1.0e4);
    for (int i = 0; i < 80; ++i) {
        double mid = 0.5 * (lo + hi);
        double z = std::exp(mid);
        double cx, cy;
        RingCentre(z, cx, cy);
        double outside = std::hypot(x - cx, y - cy) - 1.0 / z;
        if (outside < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return std::exp(0.5 * (lo + hi));
}

// Colour at phase t in [0, 1) of a ring: t = 0 is the darkest point of the gap, t = 0.5 the crest.
// Every channel runs on a straight line from the gap colour to the crest colour, so any mix of them
// (what the eye reads, and the largest channel the tints keep) is the same single cosine.
// Entry 31, the first of the cycle, is the one the tints leave alone and the show may set itself,
// so it gets the near-black of the gap, where any stray colour it carries round stays unseen.
Rgb CycleColour(double t) {
    double v = 0.5 - 0.5 * std::cos(2.0 * Pi * t);
    return {GapR + (CrestR - GapR) * v, GapG + (CrestG - GapG) * v, GapB + (CrestB - GapB) * v};
}

uint8_t Level(double v) {
    long q = std::lround(v);
    return static_cast<uint8_t>(q < 0 ? 0 : (q > 63 ? 63 : q));
}

// Palette index of the pixel at column px, row py.
uint8_t PixelIndex(int px, int py) {
    double x = (px + 0.5 - Width / 2.0) * PixelAspect / (Height / 2.0);
    double y = (py + 0.5 - Height / 2.0) / (Height / 2.0);
    double z = DepthAt(x, y);
    double rho = 1.0 / z;
    double cx, cy;
    RingCentre(z, cx, cy);
    double angle = std::atan2(y - cy, x - cx) / (2.0 * Pi);  // -0.5 .. 0.5 turns

    double phase = RingsAt(rho);
    double twist = SegmentTwist * RingsAt(std::fmax(rho, EndRadius));
    double cut = std::floor(Segments * (angle + 0.5 + twist));
    if (static_cast<long>(cut) % 2 != 0) {
        phase += 0.5 * Smoothstep(EndRadius, CheckerFadeFrom, rho);
    }

    // Deeper means a lower index, so the show's turn j -> j - k carries colours inward.
    long step = std::lround(phase * CycleLength);
    long j = ((-step) % CycleLength + CycleLength) % CycleLength;
    return static_cast<uint8_t>(FirstCycled + j);
}

std::vector<uint8_t> DrawRecord() {
    std::vector<uint8_t> record(768 + Width * Height, 0);
    // Entries 0..30 stay black: the show sets its own colours there.
    for (int j = 0; j < CycleLength; ++j) {
        Rgb c = CycleColour(static_cast<double>(j) / CycleLength);
        size_t at = static_cast<size_t>(FirstCycled + j) * 3;
        record[at + 0] = Level(c.r);
        record[at + 1] = Level(c.g);
        record[at + 2] = Level(c.b);
    }
    for (int py = 0; py < Height; ++py) {
        for (int px = 0; px < Width; ++px) {
            record[768 + static_cast<size_t>(py) * Width + px] = PixelIndex(px, py);
        }
    }
    return record;
}

}  // namespace

}  // namespace picgen

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: picgen <outfile>\n");
        return 2;
    }
    std::vector<uint8_t> record = picgen::DrawRecord();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    size_t written = std::fwrite(record.data(), 1, record.size(), out);
    if (std::fclose(out) != 0 || written != record.size()) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
