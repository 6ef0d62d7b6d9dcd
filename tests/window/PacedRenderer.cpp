/*
 * Renders a plug-in block by block on one thread, sleeping between blocks so that the audio keeps
 * step with the clock, and appends the first two channels to a growing recording. Events queued by
 * playInNextBlock are taken by the render loop when it begins its next block, and the waiting
 * functions poll the recording from other threads. One mutex covers the queue, the recording and
 * the start position; the count of finished frames is atomic. The free functions at the end
 * measure stretches of samples.
 */
#include "window/PacedRenderer.h"

#include <algorithm>
#include <cmath>

PacedRenderer::PacedRenderer (VstPluginHost& h)
    : host (h), blockSize (h.getSettings().maxBlockSize), sampleRate (h.getSettings().sampleRate)
{
}

PacedRenderer::~PacedRenderer()
{
    // The loop uses the members, and destroying a std::thread that is still joinable ends the
    // process, so the join comes first.
    stop();
}

void PacedRenderer::start()
{
    if (running.exchange (true))
        return;
    thread = std::thread ([this] { run(); });
}

void PacedRenderer::stop()
{
    // The flag is tested only between blocks, so the join can also wait out the sleep that follows
    // the current block.
    running = false;
    if (thread.joinable())
        thread.join();
}

int64_t PacedRenderer::framesFor (std::chrono::milliseconds time) const noexcept
{
    // The fraction is dropped: 5 ms at 44100 Hz is 220.5, so 220 frames.
    return static_cast<int64_t> (static_cast<double> (time.count()) * sampleRate / 1000.0);
}

void PacedRenderer::run()
{
    // At least two channels, because the recording step reads channels 0 and 1 whatever the
    // plug-in has.
    const int numOutputs = std::max (2, host.getNumOutputs());
    std::vector<std::vector<float>> channels (static_cast<size_t> (numOutputs), std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<float*> outputs;
    for (auto& c : channels)
        outputs.push_back (c.data());

    const auto blockTime = std::chrono::duration<double> (static_cast<double> (blockSize) / sampleRate);
    const auto startTime = std::chrono::steady_clock::now();
    int64_t blocks = 0;

    std::vector<TimedMidiEvent> events;

    while (running)
    {
        {
            // Taking the events and moving framesStarted under one lock keeps the answer of
            // playInNextBlock true: with blocks of 512, an event queued before the first block
            // starts is answered 0, one queued just after it 512.
            const std::lock_guard<std::mutex> lock (recordingLock);
            // The swap brings back the last block's events, which must be cleared or they would
            // play again.
            events.swap (pendingEvents);
            pendingEvents.clear();
            framesStarted += blockSize;
        }
        host.processBlock (outputs.data(), blockSize, events.data(), static_cast<int> (events.size()),
                           VstPluginHost::ProcessMode::replacing);
        {
            const std::lock_guard<std::mutex> lock (recordingLock);
            for (int c = 0; c < 2; ++c)
                recorded[c].insert (recorded[c].end(), channels[static_cast<size_t> (c)].begin(),
                                    channels[static_cast<size_t> (c)].end());
        }
        // Raised only after the samples are stored, so frames below this count can already be
        // copied.
        framesRendered += blockSize;
        ++blocks;
        // The deadline is counted from the start, so late wake-ups do not add up: with 480 frames
        // at 48000 Hz, block 3 ends 30 ms after the start. When rendering falls behind, the sleep
        // returns at once until it has caught up.
        std::this_thread::sleep_until (startTime + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                       blockTime * static_cast<double> (blocks)));
    }
}

int64_t PacedRenderer::playInNextBlock (const std::vector<TimedMidiEvent>& events)
{
    const std::lock_guard<std::mutex> lock (recordingLock);
    pendingEvents.insert (pendingEvents.end(), events.begin(), events.end());
    return framesStarted;   // the next block to take events starts here
}

std::vector<float> PacedRenderer::copy (int channel, int64_t from, int64_t to) const
{
    const std::lock_guard<std::mutex> lock (recordingLock);
    const auto& source = recorded[channel == 0 ? 0 : 1];
    const auto size = static_cast<int64_t> (source.size());
    // Clamping from first gives to its lower limit, so a reversed range or one past the end is
    // empty. With 1024 frames recorded, 1000 to 2000 gives 24 samples.
    from = std::clamp<int64_t> (from, 0, size);
    to = std::clamp<int64_t> (to, from, size);
    return std::vector<float> (source.begin() + from, source.begin() + to);
}

int64_t PacedRenderer::waitForSound (int64_t from, float threshold, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int64_t checked = from;
    for (;;)
    {
        const auto now = getFramesRendered();
        const auto samples = copy (0, checked, now);
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::fabs (samples[i]) > threshold)
                return checked + static_cast<int64_t> (i);
        // Moves on only by what was copied, so no sample is examined twice and a start in the
        // future simply waits.
        checked += static_cast<int64_t> (samples.size());
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

bool PacedRenderer::waitForFrames (int64_t frames, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (getFramesRendered() < frames)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max (peak, std::fabs (s));
    return peak;
}

double rmsOf (const std::vector<float>& samples)
{
    if (samples.empty())
        return 0.0;
    double sum = 0.0;
    for (float s : samples)
        sum += static_cast<double> (s) * static_cast<double> (s);
    return std::sqrt (sum / static_cast<double> (samples.size()));
}

double powerAt (const std::vector<float>& samples, double sampleRate, double frequency)
{
    const size_t n = samples.size();
    if (n < 2)
        return 0.0;
    const double pi = 3.14159265358979323846;
    const double coefficient = 2.0 * std::cos (2.0 * pi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // The window falls to 0 at both ends; its divisor n - 1 is why fewer than two samples
        // return early.
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n - 1));
        const double s0 = static_cast<double> (samples[i]) * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing by n squared makes lengths comparable: a long sine of amplitude 1 at this frequency
    // gives about 1/16.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (static_cast<double> (n) * static_cast<double> (n));
}

double noteFrequency (int note)
{
    return 440.0 * std::pow (2.0, static_cast<double> (note - 69) / 12.0);
}
