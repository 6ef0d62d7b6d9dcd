/*
 * Holds each program's name and value bytes, and turns the whole list into one chunk and back.
 * writeTo and readFrom mirror each other field by field, so a change of layout must be made in
 * both. The helpers at the top fix the byte order and the one-byte characters, while value blocks
 * are copied as they stand.
 */
#include "base/ProgramList.h"

#include <cstring>
#include <vector>

#include "base/PluginParameterManager.h"

namespace
{
    const char* const unknownProgramText = "Unknown Program";

    // Shifting gives the same bytes on any machine: 300 becomes 2C 01 00 00, and -1 becomes FF FF
    // FF FF.
    void appendInt32 (juce::MemoryBlock& dest, int32_t value)
    {
        const auto bits = static_cast<uint32_t> (value);
        const uint8_t bytes[4] { static_cast<uint8_t> (bits), static_cast<uint8_t> (bits >> 8),
                                 static_cast<uint8_t> (bits >> 16), static_cast<uint8_t> (bits >> 24) };
        dest.append (bytes, sizeof (bytes));
    }

    // The caller must have checked that 4 bytes are there. Each byte is widened to unsigned before
    // its shift, so a top byte of 80 or more does not overflow an int.
    int32_t readInt32 (const uint8_t* bytes) noexcept
    {
        const uint32_t bits = static_cast<uint32_t> (bytes[0])
                            | (static_cast<uint32_t> (bytes[1]) << 8)
                            | (static_cast<uint32_t> (bytes[2]) << 16)
                            | (static_cast<uint32_t> (bytes[3]) << 24);
        return static_cast<int32_t> (bits);
    }

    // Byte b is the character with code b (b is never 0 here: 0 ends the name).
    juce::String nameFromBytes (const uint8_t* bytes, size_t length)
    {
        // The extra element stays 0 and ends the string; an empty name is that 0 alone.
        std::vector<juce::juce_wchar> characters (length + 1, 0);

        for (size_t i = 0; i < length; ++i)
            characters[i] = static_cast<juce::juce_wchar> (bytes[i]);

        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }

    void appendName (juce::MemoryBlock& dest, const juce::String& name)
    {
        // One byte more than the longest name, all zero, so even a name cut to 32 characters is
        // followed by its 0.
        uint8_t bytes[ProgramList::maxNameLength + 1] {};
        int length = 0;

        for (auto c = name.getCharPointer(); ! c.isEmpty() && length < ProgramList::maxNameLength; ++length)
        {
            const juce::juce_wchar character = c.getAndAdvance();
            bytes[length] = character <= 0xff ? static_cast<uint8_t> (character) : static_cast<uint8_t> ('?');
        }

        dest.append (bytes, static_cast<size_t> (length) + 1);   // the name and its 0 byte
    }
}

ProgramList::~ProgramList()
{
    records.clear (true);
}

void ProgramList::clear (bool deleteObjects)
{
    records.clear (deleteObjects);
}

int ProgramList::getNumPrograms() const noexcept
{
    return records.size();
}

void ProgramList::storeCurrentValues (int index, PluginParameterManager* store)
{
    if (index < 0 || index >= records.size() || store == nullptr)
        return;

    auto& values = records.getUnchecked (index)->values;
    // appendValuesTo only appends; without the reset, 3 parameters would grow from 12 to 24 bytes
    // on the second store.
    values.reset();
    store->appendValuesTo (values);
}

juce::MemoryBlock* ProgramList::getProgramData (int index)
{
    if (index < 0 || index >= records.size())
        return nullptr;

    // Points into the record itself, so it is valid only until readFrom or clear deletes that
    // record.
    return &records.getUnchecked (index)->values;
}

juce::String ProgramList::getProgramName (int index) const
{
    if (index < 0 || index >= records.size())
        return unknownProgramText;

    return records.getUnchecked (index)->name;
}

void ProgramList::renameProgram (int index, const juce::String& newName)
{
    if (index < 0 || index >= records.size())
        return;

    records.getUnchecked (index)->name = newName;
}

void ProgramList::writeTo (juce::MemoryBlock& dest) const
{
    // One program named "A" with two values makes 4 + 2 + 4 + 8 = 18 bytes.
    appendInt32 (dest, static_cast<int32_t> (records.size()));

    for (const auto* program : records)
    {
        appendName (dest, program->name);
        appendInt32 (dest, static_cast<int32_t> (program->values.getSize()));
        dest.append (program->values.getData(), program->values.getSize());
    }
}

void ProgramList::readFrom (const void* data, int sizeInBytes)
{
    // Cleared before the input is looked at, so null or too short data leaves an empty list, not
    // the old one.
    records.clear (true);

    if (data == nullptr || sizeInBytes < 4)
        return;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const size_t size = static_cast<size_t> (sizeInBytes);
    const int32_t count = readInt32 (bytes);
    size_t position = 4;

    // A count of zero or less runs no pass, and one that is too large ends at the first incomplete
    // program.
    for (int32_t i = 0; i < count; ++i)
    {
        // position never passes size, so the subtraction cannot wrap. With nothing left the search
        // covers 0 bytes and finds no end.
        const auto* nameEnd = static_cast<const uint8_t*> (std::memchr (bytes + position, 0, size - position));

        if (nameEnd == nullptr)
            return;

        // The 32-character limit applies only to writing; a longer name is read whole.
        const size_t nameLength = static_cast<size_t> (nameEnd - (bytes + position));
        // Held by the unique_ptr until release, so the early returns below delete a half-read
        // program.
        auto program = std::make_unique<ProgramRecord>();
        program->name = nameFromBytes (bytes + position, nameLength);
        position += nameLength + 1;

        if (size - position < 4)
            return;

        const int32_t valueSize = readInt32 (bytes + position);
        position += 4;

        // Tested before the cast below, where -1 would become a huge size and the program would be
        // dropped instead of kept.
        if (valueSize < 0)
        {
            records.add (program.release());
            return;
        }

        // Compares with the bytes left instead of adding to position, so the sum cannot overflow.
        if (static_cast<size_t> (valueSize) > size - position)
            return;

        program->values.replaceAll (bytes + position, static_cast<size_t> (valueSize));
        records.add (program.release());
        position += static_cast<size_t> (valueSize);
    }
}
