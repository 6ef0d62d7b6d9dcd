/*
 * Sits between the host's calls and two stores: live values behind the parameter manager's
 * pointers, saved ones in the program list's byte blocks. Switching programs and saving both copy
 * the live values into the current program first, so edits made since the last copy are kept.
 * Loading runs the other way, from chunk to list to live values.
 */
#include "base/OrvFilterBase.h"

OrvFilterBase::OrvFilterBase()
{
    // Made last, after the programs and the current program, with this processor as its owner.
    parameterManager = new PluginParameterManager (this);
}

OrvFilterBase::~OrvFilterBase()
{
    // The store goes before the programs; the members and the two bases follow in reverse order.
    delete parameterManager;
    parameterManager = nullptr;
}

int OrvFilterBase::getNumParameters()
{
    return parameterManager->getNumParameters();
}

const juce::String OrvFilterBase::getParameterName (int index)
{
    return parameterManager->getParameterName (index);
}

float OrvFilterBase::getParameter (int index)
{
    return parameterManager->getParameter (index);
}

const juce::String OrvFilterBase::getParameterValueText (int index)
{
    return parameterManager->getParameterValueText (index);
}

void OrvFilterBase::setParameter (int index, float newValue)
{
    parameterManager->setParameter (index, newValue);
}

int OrvFilterBase::getNumPrograms()
{
    return programs.getNumPrograms();
}

int OrvFilterBase::getCurrentProgram()
{
    return currentProgram;
}

void OrvFilterBase::setCurrentProgram (int index)
{
    // Only the upper end is tested here; a negative index is stopped by the null block below,
    // after the store.
    if (index >= programs.getNumPrograms() || index == currentProgram)
        return;

    // Has to come first: setValuesFrom overwrites the live variables, and the outgoing program's
    // edits would be lost.
    programs.storeCurrentValues (currentProgram, parameterManager);

    if (auto* block = programs.getProgramData (index))
    {
        parameterManager->setValuesFrom (static_cast<const float*> (block->getData()),
                                         static_cast<int> (block->getSize()));
        currentProgram = index;
    }
}

const juce::String OrvFilterBase::getProgramName (int index)
{
    return programs.getProgramName (index);
}

void OrvFilterBase::renameProgram (int index, const juce::String& newName)
{
    programs.renameProgram (index, newName);
}

void OrvFilterBase::saveState (juce::MemoryBlock& destData)
{
    // Without this the chunk would carry the values of the last store, not the present ones.
    programs.storeCurrentValues (currentProgram, parameterManager);
    programs.writeTo (destData);
}

void OrvFilterBase::loadState (const void* data, int sizeInBytes)
{
    programs.readFrom (data, sizeInBytes);

    // Null when there is no current program or the new list is too short for it; the live values
    // then stay as they were.
    if (auto* block = programs.getProgramData (currentProgram))
        parameterManager->setValuesFrom (static_cast<const float*> (block->getData()),
                                         static_cast<int> (block->getSize()));
}
