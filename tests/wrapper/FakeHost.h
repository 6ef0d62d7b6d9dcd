#pragma once

// A host callback that records what the plug-in asks, and a fixture that builds one wrapped
// TestProcessor through the entry path, as a host would.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "TestProcessor.h"
#include "framework/vst/JuceVSTWrapper.h"

struct HostCall
{
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
};

class FakeHost
{
public:
    static intptr_t callback (vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    static FakeHost& get();

    void reset();
    std::vector<HostCall> calls() const;
    std::vector<HostCall> callsOf (int32_t opcode) const;

    intptr_t versionAnswer = 2400;
    std::function<void (vst::AEffect*, int32_t index, float value)> onAutomate;   // runs outside the lock

private:
    mutable std::mutex mutex;
    std::vector<HostCall> recorded;
};

extern const PluginIdentity testIdentity;

class WrapperFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Builds the instance with the current testConfig(); fails the test if none is made. */
    void open();
    void close();

    intptr_t dispatch (int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    TestProcessor& processor() { return *TestProcessor::last; }

    vst::AEffect* effect = nullptr;
};
