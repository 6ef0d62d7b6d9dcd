#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/** Writes a 32-bit IEEE float WAV file frame by frame: RIFF header, a format chunk (tag 3),
    a fact chunk and the interleaved data; the sizes are filled in by close(). */
class WavFileWriter
{
public:
    WavFileWriter() = default;
    ~WavFileWriter();   // closes; a file not closed successfully is removed
    WavFileWriter (const WavFileWriter&) = delete;
    WavFileWriter& operator= (const WavFileWriter&) = delete;

    /** The most frames a file can hold: the RIFF sizes are 32-bit. */
    static int64_t maxFrames (int numChannels) noexcept;

    /** Creates the file; false with a one-line reason if it cannot be written. */
    bool open (const std::string& path, int sampleRate, int numChannels, std::string& error);

    /** Appends numFrames frames, one pointer per channel. */
    bool write (const float* const* channels, int numFrames, std::string& error);

    /** Completes the header and closes the file. */
    bool close (std::string& error);

private:
    bool fail (const char* what, std::string& error);

    std::FILE* file = nullptr;
    std::string filePath;
    int channelCount = 0;
    int sampleRateWritten = 0;
    int64_t framesWritten = 0;
};
