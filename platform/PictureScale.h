#pragma once
// Which drawing of a picture a window shows at its DPI. Bitmaps 141 and 142 are drawn for
// 96 DPI (100 %); the resources also hold them drawn again for 125, 150, 175 and 200 %, so a
// window at another scale shows the drawing nearest its DPI, sharp and at the size its dialog
// layout has at that scale. The icon follows the same scales.

// The scale in percent of the drawing nearest to `dpi`: 100, 125, 150, 175 or 200. Halfway
// between two drawings the larger one wins; below 100 % and above 200 % the ends are taken.
unsigned NearestPictureScale(unsigned dpi);

// The bitmap resource that shows picture `bitmapId` at `dpi`: `bitmapId` itself at 100 % and
// for a bitmap that has no other drawings.
unsigned ScaledBitmapId(unsigned bitmapId, unsigned dpi);

// The side in pixels of the program's large icon at `dpi`: 32 at 96 DPI, 40, 48, 56 and 64 at
// 125 to 200 %.
int LargeIconSide(unsigned dpi);
