// Nothing lost: a chunk given to the built plug-in (through the host, as a project restore does)
// comes back byte for byte, and what it saves, loaded into a fresh instance, saves to the same
// bytes again. Chunks with 0, 1 and many programs; names of 0 to 32 characters made of every
// byte value 1..255; value blocks of any size, odd ones and non-finite bit patterns included.
#include <gtest/gtest.h>

#include "host/VstPluginHost.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    void appendInt32 (Bytes& out, int32_t v)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back (static_cast<uint8_t> (static_cast<uint32_t> (v) >> shift));
    }

    struct Program { Bytes name; Bytes values; };

    Bytes chunkOf (const std::vector<Program>& programs)
    {
        Bytes out;
        appendInt32 (out, static_cast<int32_t> (programs.size()));
        for (const auto& p : programs)
        {
            out.insert (out.end(), p.name.begin(), p.name.end());
            out.push_back (0);
            appendInt32 (out, static_cast<int32_t> (p.values.size()));
            out.insert (out.end(), p.values.begin(), p.values.end());
        }
        return out;
    }

    Bytes floats (std::initializer_list<uint32_t> bits)
    {
        Bytes out;
        for (uint32_t b : bits)
            appendInt32 (out, static_cast<int32_t> (b));
        return out;
    }

    /** 200 programs: names of every length 0..32, together holding every byte 1..255; value
        blocks of 0 to 27 floats and odd sizes, with NaN, infinities, denormals and -0. */
    std::vector<Program> manyPrograms()
    {
        std::vector<Program> programs;
        int nextByte = 1;
        for (int i = 0; i < 200; ++i)
        {
            Program p;
            const int length = i % 33;
            for (int c = 0; c < length; ++c)
            {
                p.name.push_back (static_cast<uint8_t> (nextByte));
                nextByte = nextByte == 255 ? 1 : nextByte + 1;
            }
            const int valueBytes = (i % 7 == 3) ? (i % 5) + 1 : 4 * (i % 28);
            for (int v = 0; v < valueBytes; ++v)
                p.values.push_back (static_cast<uint8_t> ((i * 31 + v * 7) & 0xff));
            programs.push_back (p);
        }
        programs[5].values = floats ({ 0x7fc00000u, 0x7f800000u, 0xff800000u, 0x00000001u, 0x80000000u, 0x3f000000u });
        return programs;
    }

    std::unique_ptr<VstPluginHost> freshInstance()
    {
        std::string error;
        auto host = VstPluginHost::load (VORLANE_PLUGIN_PATH, VstPluginHost::Settings(), error);
        EXPECT_NE (host, nullptr) << error;
        return host;
    }

    struct Case { const char* why; Bytes given; Bytes expectedSave; };

    std::vector<Case> cases()
    {
        const Bytes oneA = { 1, 0, 0, 0, 'A', 0, 8, 0, 0, 0, 0, 0, 0, 0x3f, 0, 0, 0x80, 0x3f };
        Bytes name32;
        for (int c = 0; c < 32; ++c)
            name32.push_back (static_cast<uint8_t> (0xe0 + (c % 32)));   // 8-bit characters only
        Bytes name40 (40, 'x');

        const auto many = chunkOf (manyPrograms());
        return {
            { "no programs: the four-byte empty list", chunkOf ({}), chunkOf ({}) },
            { "one program named A with 0.5 and 1.0, eighteen bytes", oneA, oneA },
            { "one program, empty name and no values", chunkOf ({ { {}, {} } }), chunkOf ({ { {}, {} } }) },
            { "a 32-character name of 8-bit characters and 27 values", chunkOf ({ { name32, Bytes (108, 0x41) } }),
              chunkOf ({ { name32, Bytes (108, 0x41) } }) },
            { "200 programs, every name length, every byte value, odd value sizes", many, many },
            { "a 40-character name comes back as its first 32 characters", chunkOf ({ { name40, {} } }),
              chunkOf ({ { Bytes (32, 'x'), {} } }) },
        };
    }
}

TEST (StateRoundTrip, ChunksComeBackByteForByteThroughFreshInstances)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.why);
        auto first = freshInstance();
        ASSERT_NE (first, nullptr);
        first->restoreSavedState (c.given);   // program 0, the chunk, mains on again, as hosts do
        const Bytes saved = first->getChunk();
        EXPECT_EQ (saved, c.expectedSave) << "the saved chunk is the list as it was loaded";
        EXPECT_EQ (first->getChunk (true), saved) << "a single-program request gets the same chunk";

        auto second = freshInstance();
        ASSERT_NE (second, nullptr);
        second->setChunk (saved);
        EXPECT_EQ (second->getChunk(), saved) << "save, load into a fresh instance, save: the same bytes";
    }
}

TEST (StateRoundTrip, PlayingAndParameterChangesBetweenLoadAndSaveLoseNothing)
{
    const auto chunk = chunkOf (manyPrograms());
    auto host = freshInstance();
    ASSERT_NE (host, nullptr);
    host->setChunk (chunk);

    std::vector<float> left (512), right (512);
    float* outputs[2] = { left.data(), right.data() };
    const TimedMidiEvent events[] = { { 0, { 0x90, 60, 100 }, 3 }, { 100, { 0xb0, 64, 127 }, 3 }, { 300, { 0x80, 60, 0 }, 3 } };
    ASSERT_TRUE (host->processBlock (outputs, 512, events, 3, VstPluginHost::ProcessMode::replacing));
    for (int i = -2; i < 30; ++i)
        host->setParameter (i, 0.75f);
    host->setProgram (0);   // the host was told of no programs: nothing is selected

    EXPECT_EQ (host->getChunk(), chunk);
}
