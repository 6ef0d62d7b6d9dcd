#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** What a window shows on the screen: its pixels as 0xAARRGGBB, alpha always 0xff. */
struct Screenshot
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;   // row by row from the top left

    bool empty() const noexcept { return pixels.empty(); }
    /** The pixel at (x, y); 0 outside the picture. */
    uint32_t at (int x, int y) const noexcept;
    /** Pixels of exactly this colour inside [x0, x1) by [y0, y1). */
    int count (uint32_t colour, int x0, int y0, int x1, int y1) const noexcept;

    /** Writes a PNG file (its folder is made when missing). False when nothing was written. */
    bool savePng (const std::string& path) const;
};

/** Reads a window's area from the screen through an X connection of its own (any thread), so
    the picture holds whatever child windows cover it, as the user sees it. Empty when there
    is no display or the window is not mapped. */
Screenshot captureWindow (unsigned long window);

/** A file in the test artefacts folder (outside the source tree). */
std::string artefactPath (const std::string& fileName);

/** "0xffdcdcc8". */
std::string colourText (uint32_t argb);
