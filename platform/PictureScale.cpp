#include "platform/PictureScale.h"

#include "res/resource.h"

namespace {

constexpr unsigned kBaseDpi = 96;
constexpr unsigned kScales[] = {100, 125, 150, 175, 200};

struct ScaledBitmap {
    unsigned base;
    unsigned scaled[4];  // at 125, 150, 175 and 200 %
};

constexpr ScaledBitmap kScaledBitmaps[] = {
    {IDB_CONNECT, {IDB_CONNECT_125, IDB_CONNECT_150, IDB_CONNECT_175, IDB_CONNECT_200}},
    {IDB_REPLUG, {IDB_REPLUG_125, IDB_REPLUG_150, IDB_REPLUG_175, IDB_REPLUG_200}},
};

}  // namespace

unsigned NearestPictureScale(unsigned dpi)
{
    // Distances in hundredths of a dot per inch keep the comparison in integers.
    unsigned best = kScales[0];
    unsigned long long bestDistance = ~0ull;
    for (unsigned scale : kScales) {
        const unsigned long long wanted = static_cast<unsigned long long>(dpi) * 100;
        const unsigned long long drawn = static_cast<unsigned long long>(scale) * kBaseDpi;
        const unsigned long long distance = wanted > drawn ? wanted - drawn : drawn - wanted;
        if (distance <= bestDistance) {
            best = scale;
            bestDistance = distance;
        }
    }
    return best;
}

unsigned ScaledBitmapId(unsigned bitmapId, unsigned dpi)
{
    const unsigned scale = NearestPictureScale(dpi);
    if (scale == 100) {
        return bitmapId;
    }
    for (const ScaledBitmap& bitmap : kScaledBitmaps) {
        if (bitmap.base == bitmapId) {
            return bitmap.scaled[(scale - 125) / 25];
        }
    }
    return bitmapId;
}

int LargeIconSide(unsigned dpi)
{
    if (dpi == 0) {
        dpi = kBaseDpi;
    }
    return static_cast<int>((32ull * dpi + kBaseDpi / 2) / kBaseDpi);
}
