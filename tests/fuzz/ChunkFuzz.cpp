// Fuzz target: the state chunk reader, through the real processor's loadState.
//
// The input is the chunk itself. Every input is checked against a reference reading of the
// chunk layout (int32 count; per program a 0-terminated name, int32 n, n bytes), then:
//   - saving gives exactly the reference writing of what was read (names cut to 32 bytes),
//   - that chunk, loaded into a fresh processor and saved again, gives the same bytes,
//   - selecting program 0 applies its bytes, whatever they are, and a later save holds one
//     4-byte value per parameter for it.
// The reader gets an exactly sized heap copy, so AddressSanitizer sees any read past the end.
#include "FuzzSupport.h"

#include "engine/VorlaneOrgan.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
    struct ModelProgram
    {
        std::vector<uint8_t> name;    // bytes before the 0 byte
        std::vector<uint8_t> values;
    };

    int32_t readInt32 (const uint8_t* p) noexcept
    {
        return static_cast<int32_t> (static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8)
                                     | (static_cast<uint32_t> (p[2]) << 16) | (static_cast<uint32_t> (p[3]) << 24));
    }

    void appendInt32 (std::vector<uint8_t>& out, int32_t v)
    {
        const auto u = static_cast<uint32_t> (v);
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back (static_cast<uint8_t> (u >> shift));
    }

    /** The chunk layout read independently of ProgramList, bounds checked at every step. */
    std::vector<ModelProgram> modelRead (const uint8_t* data, size_t size)
    {
        std::vector<ModelProgram> programs;
        if (size < 4)
            return programs;

        const int32_t count = readInt32 (data);
        size_t pos = 4;
        for (int32_t i = 0; i < count; ++i)
        {
            size_t end = pos;
            while (end < size && data[end] != 0)
                ++end;
            if (end >= size)
                break;

            ModelProgram p;
            p.name.assign (data + pos, data + end);
            pos = end + 1;
            if (size - pos < 4)
                break;

            const int32_t n = readInt32 (data + pos);
            pos += 4;
            if (n < 0)
            {
                programs.push_back (std::move (p));
                break;
            }
            if (static_cast<size_t> (n) > size - pos)
                break;

            p.values.assign (data + pos, data + pos + n);
            pos += static_cast<size_t> (n);
            programs.push_back (std::move (p));
        }
        return programs;
    }

    std::vector<uint8_t> modelWrite (const std::vector<ModelProgram>& programs)
    {
        std::vector<uint8_t> out;
        appendInt32 (out, static_cast<int32_t> (programs.size()));
        for (const auto& p : programs)
        {
            const size_t length = p.name.size() < 32 ? p.name.size() : 32;
            out.insert (out.end(), p.name.begin(), p.name.begin() + static_cast<std::ptrdiff_t> (length));
            out.push_back (0);
            appendInt32 (out, static_cast<int32_t> (p.values.size()));
            out.insert (out.end(), p.values.begin(), p.values.end());
        }
        return out;
    }

    std::vector<uint8_t> save (VorlaneOrgan& organ)
    {
        juce::MemoryBlock block;
        organ.saveState (block);
        const auto* bytes = static_cast<const uint8_t*> (block.getData());
        return std::vector<uint8_t> (bytes, bytes + block.getSize());
    }

    void load (VorlaneOrgan& organ, const std::vector<uint8_t>& chunk)
    {
        // Exactly sized, so that a read past the end is a heap overflow.
        auto copy = std::make_unique<uint8_t[]> (chunk.size());
        if (! chunk.empty())
            std::memcpy (copy.get(), chunk.data(), chunk.size());
        organ.loadState (copy.get(), static_cast<int> (chunk.size()));
    }

    void checkMatchesModel (VorlaneOrgan& organ, const std::vector<ModelProgram>& model)
    {
        FUZZ_CHECK (organ.getNumPrograms() == static_cast<int> (model.size()), "program count differs from the layout");

        for (int i = 0; i < organ.getNumPrograms(); ++i)
        {
            const juce::String name = organ.getProgramName (i);
            const auto& expected = model[static_cast<size_t> (i)];
            FUZZ_CHECK (name.length() == static_cast<int> (expected.name.size()), "name length differs");
            for (int c = 0; c < name.length(); ++c)
                FUZZ_CHECK (name[c] == static_cast<juce::juce_wchar> (expected.name[static_cast<size_t> (c)]),
                            "name byte is not the character of the same code");

            const juce::MemoryBlock* values = organ.programs.getProgramData (i);
            FUZZ_CHECK (values != nullptr, "an existing program has no values block");
            FUZZ_CHECK (values->getSize() == expected.values.size(), "values block size differs");
            FUZZ_CHECK (expected.values.empty() || std::memcmp (values->getData(), expected.values.data(), expected.values.size()) == 0,
                        "values bytes differ");
        }

        FUZZ_CHECK (organ.getProgramName (-1) == "Unknown Program", "index -1 must be unknown");
        FUZZ_CHECK (organ.getProgramName (organ.getNumPrograms()) == "Unknown Program", "index count must be unknown");
        FUZZ_CHECK (organ.programs.getProgramData (organ.getNumPrograms()) == nullptr, "no data past the end");
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;   // the reader takes an int32 size; a megabyte says all there is to say

    const std::vector<uint8_t> chunk (data, data + size);
    const auto model = modelRead (data, size);

    VorlaneOrgan organ;
    load (organ, chunk);
    checkMatchesModel (organ, model);

    const auto saved = save (organ);
    FUZZ_CHECK (saved == modelWrite (model), "saving does not write back what was read");

    // Whatever was read, the chunk written from it loads whole and saves to the same bytes.
    {
        VorlaneOrgan fresh;
        load (fresh, saved);
        FUZZ_CHECK (fresh.getNumPrograms() == organ.getNumPrograms(), "a saved chunk loses programs");
        FUZZ_CHECK (save (fresh) == saved, "save, load, save is not byte for byte");
    }

    // Applying arbitrary value bytes (NaN, short blocks, odd sizes) through the parameter store.
    if (organ.getNumPrograms() > 0)
    {
        organ.setCurrentProgram (0);
        FUZZ_CHECK (organ.getCurrentProgram() == 0, "program 0 exists and must become current");
        const auto afterSelect = save (organ);
        FUZZ_CHECK (organ.programs.getProgramData (0)->getSize() == static_cast<size_t> (4 * organ.getNumParameters()),
                    "the current program holds one value per parameter after a save");

        VorlaneOrgan fresh;
        load (fresh, afterSelect);
        FUZZ_CHECK (save (fresh) == afterSelect, "save, load, save after a program change");
    }

    // Loading the same chunk again replaces the programs rather than adding to them.
    load (organ, chunk);
    FUZZ_CHECK (organ.getNumPrograms() == static_cast<int> (model.size()), "a second load must replace, not append");
    return 0;
}
