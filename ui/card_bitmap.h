// One operator card picture: memory DC, bitmap, previously selected object
// and pixel buffer, released in that order.
#pragma once

#include <windows.h>

struct CardBitmap {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* pixels = nullptr;

    CardBitmap() = default;
    CardBitmap(const CardBitmap&) = delete;
    CardBitmap& operator=(const CardBitmap&) = delete;
    ~CardBitmap() {
        if (dc && previous) SelectObject(dc, previous);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
    }
};

