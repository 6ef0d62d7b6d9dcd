#pragma once

#include <juce_core/juce_core.h>

class PluginParameterManager;

/** One program: a name and its raw parameter values. */
struct ProgramRecord
{
    juce::String name;          // only characters U+0001..U+00FF: names come from 8-bit text
    juce::MemoryBlock values;   // float32 raw values in parameter order; from a chunk, any size
};

/** The programs and the saved-state chunk they make, which is all the state the instrument keeps.
    The list starts empty; only readFrom() brings programs into being.

    Chunk layout, little-endian, no padding:
        int32 count
        per program: name (at most 32 characters, one byte each, then a 0 byte),
                     int32 n, then n bytes of values.
    An empty list is the 4 bytes 00 00 00 00.

    Threads: the message thread (program and state requests). No lock. Indices are signed and
    checked at both ends; out of range gives null, "Unknown Program" or no action. */
class ProgramList
{
public:
    static constexpr int maxNameLength = 32;   // characters written per name

    ProgramList() = default;
    ~ProgramList();   // deletes every record, last first

    /** Removes every record, deleting each (last first) when deleteObjects is true. */
    void clear (bool deleteObjects);

    int getNumPrograms() const noexcept;

    /** Replaces program index's values with the store's current raw values (4 bytes per
        parameter); nothing for an index out of range, -1 ("no current program") included. */
    void storeCurrentValues (int index, PluginParameterManager* store);

    /** The program's values block, still owned by the list; null out of range. */
    juce::MemoryBlock* getProgramData (int index);

    juce::String getProgramName (int index) const;   // "Unknown Program" out of range

    /** Renames an existing program; notifies nobody. Out of range: nothing. */
    void renameProgram (int index, const juce::String& newName);

    /** Appends the whole chunk to dest without emptying it first. A name longer than 32
        characters is cut to 32; a character above U+00FF (never made here) is written as '?'. */
    void writeTo (juce::MemoryBlock& dest) const;

    /** Deletes every program, then reads those the chunk holds. Never reads outside
        sizeInBytes: a program the chunk ends inside is dropped, the ones before it stay; a
        negative value size keeps that program with no values and ends the reading. */
    void readFrom (const void* data, int sizeInBytes);

private:
    juce::OwnedArray<ProgramRecord> records;   // program i is record i; never a null entry

    JUCE_DECLARE_NON_COPYABLE (ProgramList)
};
