// A receiver of a page's rows while a reader decodes them, for work that
// needs each row once and never the whole page: the reader then keeps no
// full-size raster.
#pragma once

#include "imaging/Bitmap.h"

namespace corvale {

class TRowSink {
public:
    virtual ~TRowSink() = default;

    // Called by a reader that can hand its rows over, once it knows the
    // page: shape holds the rows' format and colour table and no pixels.
    // True: every row goes to Rows and the reader's raster stays empty;
    // false: the reader keeps its rows as usual. Never raises.
    bool Open(const TBitmap& shape, int width, int height) noexcept {
        FTaken = false;
        FTaken = Accepts(shape, width, height);
        if (FTaken) FWidth = width, FHeight = height;
        return FTaken;
    }
    // Rows first .. first + rows - 1 of the page, in band's rows 0 .. rows - 1.
    // Every row comes once, in any order; several threads may hand over
    // different rows at the same time.
    virtual void Rows(const TBitmap& band, int rows, int first) = 0;

    // Called by a reader that opened the sink and then keeps its rows after
    // all, before handing any over.
    void Drop() noexcept {
        if (FTaken) Dropped();
        FTaken = false;
    }

    // Whether the last Open took the rows, and the page's size then.
    bool Taken() const { return FTaken; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

protected:
    virtual bool Accepts(const TBitmap& shape, int width, int height) noexcept = 0;
    virtual void Dropped() noexcept {}

private:
    bool FTaken = false;
    int FWidth = 0, FHeight = 0;
};

}  // namespace corvale
