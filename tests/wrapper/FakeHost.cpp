/*
 * Plays the host for a wrapped plug-in: the callback records each request in one process-wide
 * FakeHost, and the fixture builds a plug-in on that callback and checks after closing it that no
 * processor or editor is left. SetUp resets the shared host, configuration and call log, and
 * open() reads the configuration, so a test changes it between the two.
 */
#include "FakeHost.h"

const PluginIdentity testIdentity { "Vorlane Piano", "Halvorsk Music", 1000, 2300 };

intptr_t FakeHost::callback (vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void*, float opt)
{
    auto& host = get();
    // Copied under the lock but called after its release: the handler may lead to another host
    // call, which would deadlock on this mutex.
    std::function<void (vst::AEffect*, int32_t, float)> automate;
    {
        const std::lock_guard<std::mutex> lock (host.mutex);
        host.recorded.push_back ({ opcode, index, value, opt });
        if (opcode == vst::audioMasterVersion)
            return host.versionAnswer;
        if (opcode == vst::audioMasterAutomate)
            automate = host.onAutomate;
    }
    if (automate)
        automate (effect, index, opt);
    return 0;
}

FakeHost& FakeHost::get()
{
    static FakeHost host;
    return host;
}

void FakeHost::reset()
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded.clear();
    versionAnswer = 2400;
    onAutomate = nullptr;
}

std::vector<HostCall> FakeHost::calls() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return recorded;
}

std::vector<HostCall> FakeHost::callsOf (int32_t opcode) const
{
    std::vector<HostCall> result;
    // calls() takes the lock and returns a copy, so the lock must not be held here.
    for (const auto& c : calls())
        if (c.opcode == opcode)
            result.push_back (c);
    return result;
}

void WrapperFixture::SetUp()
{
    FakeHost::get().reset();
    testConfig() = TestConfig();
    callLog().clear();
}

void WrapperFixture::TearDown()
{
    close();
    EXPECT_EQ (TestProcessor::alive.load(), 0) << "every processor is deleted at close";
    EXPECT_EQ (TestEditor::alive.load(), 0) << "every editor is deleted at close";
}

void WrapperFixture::open()
{
    effect = JuceVSTWrapper::createEffect (FakeHost::callback, makeTestProcessor, testIdentity);
    ASSERT_NE (effect, nullptr);
    ASSERT_NE (TestProcessor::last, nullptr);
}

void WrapperFixture::close()
{
    if (effect != nullptr)
        effect->dispatcher (effect, vst::effClose, 0, 0, nullptr, 0.0f);
    // Makes a second close do nothing, such as the one in TearDown after a test has closed the
    // plug-in itself.
    effect = nullptr;
}

intptr_t WrapperFixture::dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}
