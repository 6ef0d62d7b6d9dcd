/*
 * Writes planar float channels to disk as a 32-bit float WAV file. Opening writes a header for
 * zero frames as a placeholder, each write appends interleaved samples, and closing seeks back to
 * store the real sizes. Only a successful close leaves a finished file: errors, or destruction
 * while still open, delete it.
 */
#include "host/WavFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace
{
// 58 bytes in total. It has to match what makeHeader emits, since the size fields and the frame
// limit are computed from it.
constexpr uint32_t headerBytes = 12 + (8 + 18) + (8 + 4) + 8;   // RIFF, fmt, fact, data header
constexpr uint16_t formatIeeeFloat = 3;

// Low byte first, whatever the machine's own order: 0x1234 is stored as 34 12.
void putU16 (std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back (static_cast<uint8_t> (v & 0xff));
    out.push_back (static_cast<uint8_t> ((v >> 8) & 0xff));
}

void putU32 (std::vector<uint8_t>& out, uint32_t v)
{
    putU16 (out, v & 0xffff);
    putU16 (out, v >> 16);
}

void putTag (std::vector<uint8_t>& out, const char* tag)
{
    out.insert (out.end(), tag, tag + 4);
}

// The length depends on no argument, which lets close overwrite the first header in place. The
// 32-bit sizes rely on write having enforced maxFrames.
std::vector<uint8_t> makeHeader (int sampleRate, int numChannels, int64_t frames)
{
    const uint32_t frameBytes = static_cast<uint32_t> (numChannels) * 4u;
    const uint32_t dataBytes = static_cast<uint32_t> (frames) * frameBytes;
    std::vector<uint8_t> h;
    putTag (h, "RIFF");
    // The RIFF size leaves out its own tag and size field: 100 stereo frames are 800 data bytes,
    // giving 58 - 8 + 800 = 850.
    putU32 (h, headerBytes - 8 + dataBytes);
    putTag (h, "WAVE");
    putTag (h, "fmt ");
    putU32 (h, 18);
    putU16 (h, formatIeeeFloat);
    putU16 (h, static_cast<uint32_t> (numChannels));
    putU32 (h, static_cast<uint32_t> (sampleRate));
    putU32 (h, static_cast<uint32_t> (sampleRate) * frameBytes);
    putU16 (h, frameBytes);
    putU16 (h, 32);
    putU16 (h, 0);   // no extension
    putTag (h, "fact");
    putU32 (h, 4);
    putU32 (h, static_cast<uint32_t> (frames));
    putTag (h, "data");
    putU32 (h, dataBytes);
    return h;
}
} // namespace

// A file still open here was never completed by close, so the partial result is removed.
WavFileWriter::~WavFileWriter()
{
    if (file != nullptr)
    {
        std::fclose (file);
        std::remove (filePath.c_str());
    }
}

// Keeps header plus data within 32 bits: for stereo, (4294967295 - 58) / 8 gives 536870904 frames.
// The channel count must not be zero.
int64_t WavFileWriter::maxFrames (int numChannels) noexcept
{
    return (int64_t { 0xffffffff } - headerBytes) / (int64_t { 4 } * numChannels);
}

// The message is built first, because fclose and remove can change errno. When opening failed
// there is no stream, so whatever exists at the path is not deleted.
bool WavFileWriter::fail (const char* what, std::string& error)
{
    error = std::string ("cannot ") + what + " '" + filePath + "': " + std::strerror (errno);
    if (file != nullptr)
    {
        std::fclose (file);
        file = nullptr;
        std::remove (filePath.c_str());
    }
    return false;
}

bool WavFileWriter::open (const std::string& path, int sampleRate, int numChannels, std::string& error)
{
    filePath = path;
    channelCount = numChannels;
    framesWritten = 0;
    file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return fail ("write", error);
    const auto header = makeHeader (sampleRate, numChannels, 0);
    if (std::fwrite (header.data(), 1, header.size(), file) != header.size())
        return fail ("write", error);
    sampleRateWritten = sampleRate;
    return true;
}

bool WavFileWriter::write (const float* const* channels, int numFrames, std::string& error)
{
    // Checked before anything is written. No system call has failed at this point, so errno is set
    // by hand to give the message a reason.
    if (framesWritten + numFrames > maxFrames (channelCount))
    {
        errno = EFBIG;
        return fail ("write", error);
    }
    // Little-endian IEEE floats, as this platform holds them.
    std::vector<float> interleaved (static_cast<size_t> (numFrames) * static_cast<size_t> (channelCount));
    for (int f = 0; f < numFrames; ++f)
        for (int c = 0; c < channelCount; ++c)
            interleaved[static_cast<size_t> (f * channelCount + c)] = channels[c][f];
    if (std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), file) != interleaved.size())
        return fail ("write", error);
    framesWritten += numFrames;
    return true;
}

bool WavFileWriter::close (std::string& error)
{
    if (file == nullptr)
        return true;
    const auto header = makeHeader (sampleRateWritten, channelCount, framesWritten);
    // Flushing here brings out delayed write errors, such as a full disk, while the stream is
    // still open.
    if (std::fseek (file, 0, SEEK_SET) != 0
        || std::fwrite (header.data(), 1, header.size(), file) != header.size()
        || std::fflush (file) != 0)
        return fail ("write", error);
    // The stream is gone even when fclose fails, so the pointer is cleared before the result is
    // examined; otherwise the destructor would close it again.
    const int closed = std::fclose (file);
    file = nullptr;
    if (closed != 0)
    {
        error = "cannot write '" + filePath + "': " + std::strerror (errno);
        std::remove (filePath.c_str());
        return false;
    }
    return true;
}
