/*
 * Copies a window's area off the root window into an array of pixels, which tests can read one by
 * one, search for a colour or save as a PNG. captureWindow returns an empty Screenshot when it
 * fails, so empty() is the test for success. The last two functions build a path for saved
 * pictures and print a colour for messages.
 */
#include "window/Screenshot.h"

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

uint32_t Screenshot::at (int x, int y) const noexcept
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return pixels[static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x)];
}

int Screenshot::count (uint32_t colour, int x0, int y0, int x1, int y1) const noexcept
{
    int n = 0;
    // The area may reach past the picture. The bounds are tested besides at(), which answers 0
    // outside: a count of colour 0 would otherwise include pixels that do not exist.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (at (x, y) == colour && x >= 0 && y >= 0 && x < width && y < height)
                ++n;
    return n;
}

bool Screenshot::savePng (const std::string& path) const
{
    if (empty())
        return false;

    // The image starts uncleared, since the loops below write each pixel.
    juce::Image image (juce::Image::RGB, width, height, false);
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data.setPixelColour (x, y, juce::Colour (at (x, y)));
    }

    const juce::File file (path);
    file.getParentDirectory().createDirectory();
    // FileOutputStream writes on at the end of an existing file, so an older picture has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

namespace
{
// Where a mask's lowest set bit lies, and how many bits it has: turns a pixel value of any
// true-colour visual into 8-bit channels.
uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // Without a set bit the search for the shift would never end.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const unsigned long bits = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    // Scales to 0..255 with rounding: in a 5-bit channel bits is 31, so 16 becomes (4080 + 15) /
    // 31 = 132 and 31 becomes 255.
    return static_cast<uint32_t> ((value * 255u + bits / 2u) / bits);
}
} // namespace

Screenshot captureWindow (unsigned long window)
{
    Screenshot shot;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return shot;

    XWindowAttributes attributes {};
    // IsViewable also requires the window's ancestors to be mapped.
    if (XGetWindowAttributes (display, static_cast<Window> (window), &attributes) != 0
        && attributes.map_state == IsViewable)
    {
        // The root window's pixels at the window's place: what the screen shows there, child
        // windows of any depth included (a window's own image leaves those undefined).
        const Window root = DefaultRootWindow (display);
        int rootX = 0, rootY = 0;
        Window child = 0;
        // Finds where the window's top left corner lies on the root, since the image is read in
        // root coordinates.
        XTranslateCoordinates (display, static_cast<Window> (window), root, 0, 0, &rootX, &rootY, &child);

        if (XImage* image = XGetImage (display, root, rootX, rootY, static_cast<unsigned> (attributes.width),
                                       static_cast<unsigned> (attributes.height), AllPlanes, ZPixmap))
        {
            // The size is set only once an image is there, so a failure leaves width and height at
            // 0.
            shot.width = attributes.width;
            shot.height = attributes.height;
            shot.pixels.resize (static_cast<size_t> (shot.width) * static_cast<size_t> (shot.height));
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x)
                {
                    const unsigned long p = XGetPixel (image, x, y);
                    shot.pixels[static_cast<size_t> (y) * static_cast<size_t> (shot.width) + static_cast<size_t> (x)]
                        = 0xff000000u | (channel (p, image->red_mask) << 16) | (channel (p, image->green_mask) << 8)
                          | channel (p, image->blue_mask);
                }
            // Frees the pixel data along with the image structure.
            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return shot;
}

std::string artefactPath (const std::string& fileName)
{
    return std::string (VORLANE_TEST_ARTEFACTS) + "/" + fileName;
}

std::string colourText (uint32_t argb)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08x", static_cast<unsigned> (argb));
    return text;
}
