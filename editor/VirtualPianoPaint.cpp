// Painting of the on-screen keyboard: the changed keys into the cached image, then the whole
// image onto the component. Message thread.
#include "editor/VirtualPiano.h"

namespace
{
    // Single-precision drawing constants; each product with them is rounded to float.
    constexpr float oneThird = 0.333333343f;       // 0x3EAAAAAB
    constexpr float bodyHeight = 0.649999976f;     // 0x3F266666, the float nearest 0.65
    constexpr float pressedHeight = 0.600000024f;  // 0x3F19999A
    constexpr float releasedHeight = 0.550000012f; // 0x3F0CCCCD
    constexpr float edgeFraction = 0.0500000007f;  // 0x3D4CCCCD

    const juce::Colour imageFill (0xff7fffd4);
    const juce::Colour whiteReleased (0xfffffff0);
    const juce::Colour whitePressed (0xffdcdcc8);
    const juce::Colour leftEdgeLine (0xffa52a2a);
    const juce::Colour black (0xff000000);
    const juce::Colour blackHighlightReleased (0xffa0a0a0);
    const juce::Colour blackHighlightPressed (0xff808080);

    void fill (juce::Graphics& g, juce::Colour colour, float x, float y, float w, float h)
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, y, w, h));
    }

    /** Calls place (k, left) for every key that is drawn, white keys first, then black keys,
        each in rising order: the order of a full redraw. left is a white key's x or a black
        key's bx, from the same single-precision running sums as always. */
    template <typename Place>
    void forEachKeyPlace (int numKeys, float whiteW, float halfW, Place&& place)
    {
        float x = 0.0f;
        for (int k = 0; k < numKeys; ++k)
        {
            if (! VirtualPiano::isWhiteKey (k))
                continue;
            place (k, x);
            x += whiteW;
        }

        float a = 0.0f;  // right edge of the white key before the black key
        for (int k = 0; k < numKeys; ++k)
        {
            if (VirtualPiano::isWhiteKey (k) || k == numKeys - 1)
                continue;  // a black last key is never drawn

            a += whiteW;
            place (k, a - halfW * 0.5f);

            const int r = k % 12;
            if (r == 3 || r == 10)
                a += whiteW;  // E-F and B-C have no black key between them
        }
    }
}

/** The sizes of one redraw, all single-precision. */
struct VirtualPiano::KeyGeometry
{
    float width, height, whiteW, halfW, quarterW, edgeH;
};

void VirtualPiano::paint (juce::Graphics& g)
{
    if (cachedImage.isNull())
    {
        cachedImage = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
        cachedImage.clear (cachedImage.getBounds(), imageFill);
    }

    {
        juce::Graphics imageContext (cachedImage);
        const juce::ScopedLock sl (keyStateLock);

        if (needsRedraw)
        {
            redrawDirtyKeys (imageContext);
            needsRedraw = false;
        }
    }

    g.drawImageAt (cachedImage, 0, 0, false);
}

void VirtualPiano::redrawDirtyKeys (juce::Graphics& g)
{
    KeyGeometry geo;
    geo.width = static_cast<float> (getWidth());
    geo.height = static_cast<float> (getHeight());
    geo.whiteW = static_cast<float> (static_cast<double> (getWidth()) / static_cast<double> (getNumWhiteKeys()));
    geo.halfW = geo.whiteW * 0.5f;
    geo.quarterW = geo.whiteW * 0.25f;
    geo.edgeH = geo.height * edgeFraction;

    juce::RectangleList<int> changed;
    forEachKeyPlace (numKeys, geo.whiteW, geo.halfW, [&] (int k, float left)
    {
        if (keyStates[k].isDirty != 0)
            changed.add (keyArea (geo, k, left));
    });
    changed.clipTo (cachedImage.getBounds());

    if (changed.isEmpty())
        return;

    // Anti-aliased edges blend with the pixels beneath them, so a key drawn over its own old
    // pixels would come out darker each time. The changed area goes back to the new image's
    // fill instead, and every key reaching into it is drawn again there, in full-redraw order:
    // the pixels come out as a fresh paint of the whole keyboard would give them.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (changed);
    g.fillAll (imageFill);

    forEachKeyPlace (numKeys, geo.whiteW, geo.halfW, [&] (int k, float left)
    {
        if (! changed.intersectsRectangle (keyArea (geo, k, left)))
            return;

        if (isWhiteKey (k))
            drawWhiteKey (g, geo, k, left);
        else
            drawBlackKey (g, geo, k, left);

        keyStates[k].isDirty = 0;
    });
}

juce::Rectangle<int> VirtualPiano::keyArea (const KeyGeometry& geo, int k, float left) const
{
    if (isWhiteKey (k))
    {
        auto area = juce::Rectangle<float> (left, 0.0f, geo.whiteW, geo.height);
        if (k == numKeys - 1)
            area = area.getUnion ({ geo.width - 1.0f, 0.0f, 2.0f, geo.height });
        return area.getSmallestIntegerContainer();
    }

    // The body and both highlights: a key changing state leaves the other highlight behind.
    const float highlightX = left + geo.halfW * 0.25f;
    return juce::Rectangle<float> (left, geo.quarterW * oneThird, geo.halfW + 1.0f, geo.height * bodyHeight)
        .getUnion ({ highlightX, geo.quarterW * 0.5f, geo.halfW - geo.quarterW + 1.0f, geo.height * pressedHeight })
        .getUnion ({ highlightX, geo.quarterW * oneThird, geo.halfW - geo.quarterW, geo.height * releasedHeight })
        .getSmallestIntegerContainer();
}

void VirtualPiano::drawWhiteKey (juce::Graphics& g, const KeyGeometry& geo, int k, float x)
{
    const float height = geo.height;

    if (keyStates[k].isDown != 0)
    {
        fill (g, whitePressed, x, 0.0f, geo.whiteW, height);

        if (k > 0 && keyStates[getPreviousWhiteKey (k)].isDown != 0)
            fill (g, leftEdgeLine, x, 0.0f, 1.0f, height);
        else
            fill (g, black, x, 0.0f, geo.quarterW, height);  // shadow of the key before

        fill (g, black, x, height - 1.0f, geo.whiteW, 1.0f);
    }
    else
    {
        fill (g, whiteReleased, x, 0.0f, geo.whiteW, height);
        fill (g, leftEdgeLine, x, 0.0f, 1.0f, height);
        fill (g, black, x, height - geo.edgeH, geo.whiteW, geo.edgeH);
    }

    fill (g, black, x, 0.0f, geo.whiteW, geo.edgeH);

    if (k == numKeys - 1)
        fill (g, black, geo.width - 1.0f, 0.0f, 2.0f, height);

    if (k == 0)
        fill (g, black, 0.0f, 0.0f, 1.0f, height);
}

void VirtualPiano::drawBlackKey (juce::Graphics& g, const KeyGeometry& geo, int k, float bx)
{
    const float halfW = geo.halfW, quarterW = geo.quarterW, height = geo.height;

    fill (g, black, bx, quarterW * oneThird, halfW + 1.0f, height * bodyHeight);

    if (keyStates[k].isDown != 0)
        fill (g, blackHighlightPressed, bx + halfW * 0.25f, quarterW * 0.5f,
              halfW - quarterW + 1.0f, height * pressedHeight);
    else
        fill (g, blackHighlightReleased, bx + halfW * 0.25f, quarterW * oneThird,
              halfW - quarterW, height * releasedHeight);
}
