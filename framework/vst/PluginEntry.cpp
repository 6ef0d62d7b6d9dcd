// The module's two exported entry points. Hosts look up VSTPluginMain first, then main; both
// build one instance of the instrument around the host's callback.
#include "framework/AudioFilterBase.h"
#include "framework/PluginIdentity.h"
#include "framework/vst/JuceVSTWrapper.h"

extern "C" __attribute__ ((visibility ("default"))) vst::AEffect* VSTPluginMain (vst::HostCallback host)
{
    return JuceVSTWrapper::createEffect (host, createFilterInstance, pluginIdentity);
}

// A C++ function cannot be called main; the asm label gives the C symbol that name.
extern "C" __attribute__ ((visibility ("default"))) vst::AEffect* vstMainEntry (vst::HostCallback host) asm ("main");
vst::AEffect* vstMainEntry (vst::HostCallback host) { return VSTPluginMain (host); }
