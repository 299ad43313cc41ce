// One operator card picture: the grade's PNG decoded once into a 32-bit
// top-down DIB section of 128 x 128 premultiplied BGRA pixels, selected into
// a memory DC for AlphaBlend, with a copy of the pixels that the shine
// starts from each time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "foundation/unique_handle.h"

// RCDATA ids of the grade pictures: grade n is 23700 + n.
inline constexpr int grade_picture_resource_base = 23700;

struct CardBitmap {
    qor::UniqueDc dc;
    qor::UniqueBitmap bitmap;
    HGDIOBJ previous = nullptr;
    std::uint8_t* pixels = nullptr;
    std::vector<std::uint8_t> base;
    int width = 0;
    int height = 0;
    unsigned phase = 0;
    bool load_attempted = false;
    bool usable = false;

    CardBitmap() = default;
    CardBitmap(const CardBitmap&) = delete;
    CardBitmap& operator=(const CardBitmap&) = delete;
    // The bitmap must leave the DC before either can be deleted.
    ~CardBitmap() {
        if (dc && previous) SelectObject(dc.get(), previous);
    }

    // Restores the base pixels and draws the shine of `phase` over them;
    // nothing when that phase is already shown.
    void apply_pulse(unsigned new_phase);
};

// Loads the picture of `grade` (1..10) on the first call, from this
// program's resources; later calls only report whether that worked. The
// calling thread must have COM initialised.
bool card_picture(CardBitmap& picture, int grade);
