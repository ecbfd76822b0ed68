// The drawing of a picture that a window shows at its DPI: the originals at 96 DPI, the
// nearest scaled drawing elsewhere, and the icon side that goes with each scale.
#include "platform/PictureScale.h"

#include <gtest/gtest.h>

#include "res/resource.h"

namespace {

struct DpiCase {
    unsigned dpi;
    unsigned scale;
    unsigned connect;
    unsigned replug;
    int iconSide;
};

TEST(PictureScale, EachDpiShowsTheNearestDrawing)
{
    const DpiCase cases[] = {
        {72, 100, IDB_CONNECT, IDB_REPLUG, 24},          // below 100 %: the originals
        {96, 100, IDB_CONNECT, IDB_REPLUG, 32},
        {107, 100, IDB_CONNECT, IDB_REPLUG, 36},         // 111 %: still nearer 100 %
        {108, 125, IDB_CONNECT_125, IDB_REPLUG_125, 36},  // 112.5 %: halfway, the larger wins
        {120, 125, IDB_CONNECT_125, IDB_REPLUG_125, 40},
        {144, 150, IDB_CONNECT_150, IDB_REPLUG_150, 48},
        {168, 175, IDB_CONNECT_175, IDB_REPLUG_175, 56},
        {180, 200, IDB_CONNECT_200, IDB_REPLUG_200, 60},  // 187.5 %: halfway
        {192, 200, IDB_CONNECT_200, IDB_REPLUG_200, 64},
        {288, 200, IDB_CONNECT_200, IDB_REPLUG_200, 96},  // 300 %: the largest drawing there is
    };
    for (const DpiCase& c : cases) {
        SCOPED_TRACE("dpi " + std::to_string(c.dpi));
        EXPECT_EQ(NearestPictureScale(c.dpi), c.scale);
        EXPECT_EQ(ScaledBitmapId(IDB_CONNECT, c.dpi), c.connect);
        EXPECT_EQ(ScaledBitmapId(IDB_REPLUG, c.dpi), c.replug);
        EXPECT_EQ(LargeIconSide(c.dpi), c.iconSide);
    }
}

TEST(PictureScale, BitmapsWithoutScaledDrawingsStayThemselves)
{
    for (unsigned dpi : {96u, 144u, 192u}) {
        EXPECT_EQ(ScaledBitmapId(IDB_CONNECT_150, dpi), static_cast<unsigned>(IDB_CONNECT_150));
        EXPECT_EQ(ScaledBitmapId(999, dpi), 999u);
    }
}

}  // namespace
