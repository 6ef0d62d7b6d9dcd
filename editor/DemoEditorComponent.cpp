/*
 * Builds a fixed-size panel from a keyboard and a title label, paints the bands and edges behind
 * them, and takes itself off the owner's parameter store before deleting them. Children sit at
 * absolute positions set once in the constructor, so the painted band and the keyboard bounds must
 * be changed together.
 */
#include "editor/DemoEditorComponent.h"

#include "base/PluginParameterManager.h"
#include "engine/VorlaneOrgan.h"

namespace
{
    const juce::Colour background (0xff87ceeb);
    const juce::Colour keyboardBand (0xff67bedb);
    const juce::Colour lightEdge (0xff97eefb);  // also the title's text colour
    const juce::Colour darkEdge (0xff000000);
    const juce::Colour transparent (0x00000000);

    void fill (juce::Graphics& g, juce::Colour colour, float x, float y, float w, float h)
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, y, w, h));
    }
}

DemoEditorComponent::DemoEditorComponent (VorlaneOrgan* ownerFilter)
    : AudioFilterEditor (ownerFilter), owner (ownerFilter)
{
    // 87 keys from octave 2: notes 24 to 110.
    keyboard = new VirtualPiano (87, 2);
    addAndMakeVisible (keyboard, -1);
    // 87 keys give (87 * 7 + 11) / 12 = 51 white keys, each about 12.5 pixels wide here.
    keyboard->setBounds (10, 65, 640, 80);

    juce::Font titleFont (40.0f, juce::Font::plain);
    titleFont.setStyleFlags (juce::Font::bold);

    titleLabel = new juce::Label ("TitleLabel", "Electric Piano");
    addAndMakeVisible (titleLabel, -1);
    titleLabel->setBounds (5, 7, 640, 40);
    titleLabel->setFont (titleFont);
    titleLabel->setColour (juce::Label::textColourId, lightEdge);
    titleLabel->setColour (juce::Label::backgroundColourId, transparent);
    titleLabel->setColour (juce::Label::outlineColourId, transparent);
    titleLabel->setColour (juce::Label::textWhenEditingColourId, transparent);
    titleLabel->setColour (juce::Label::backgroundWhenEditingColourId, transparent);
    titleLabel->setColour (juce::TextEditor::highlightColourId, transparent);  // handed to the label's editor

    setSize (660, 155);
}

// Reads through owner, so the processor and its parameter store must still exist.
DemoEditorComponent::~DemoEditorComponent()
{
    // The processor's hook-up registered this editor; no broadcast may reach it once it is gone.
    owner->parameterManager->removeChangeListener (this);

    // Removes grandchildren only; this component's own child list keeps its length, so the index
    // stays valid.
    for (int i = 0; i < getNumChildComponents(); ++i)
        getChildComponent (i)->deleteAllChildren();

    // If the mouse still holds a key, the keyboard's destructor posts its note-off here.
    deleteAllChildren();  // the keyboard and the title label
}

void DemoEditorComponent::paint (juce::Graphics& g)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());

    g.fillAll (background);
    // Spans y 55 to 150, ending where the bottom edge starts at height 155 and leaving the
    // keyboard (65 to 145) a margin.
    fill (g, keyboardBand, 0.0f, 55.0f, width, 95.0f);
    fill (g, lightEdge, 0.0f, 0.0f, 2.0f, height);
    fill (g, lightEdge, 0.0f, 0.0f, width, 5.0f);
    // Drawn after the light edges, so dark wins in the shared corners.
    fill (g, darkEdge, 0.0f, height - 5.0f, width, 5.0f);
    fill (g, darkEdge, width - 1.0f, 0.0f, 1.0f, height);
}

void DemoEditorComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Parameter changes have nothing to show.
}

void DemoEditorComponent::buttonClicked (juce::Button*)
{
}
