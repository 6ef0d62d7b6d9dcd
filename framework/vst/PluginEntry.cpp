// Placeholder until the wrapper lands: the module exports its two entry points.
#include "framework/vst/VstAbi.h"

extern "C" __attribute__ ((visibility ("default"))) vst::AEffect* VSTPluginMain (vst::HostCallback)
{
    return nullptr;
}

extern "C" __attribute__ ((visibility ("default"))) vst::AEffect* vstMainEntry (vst::HostCallback host) asm ("main");
vst::AEffect* vstMainEntry (vst::HostCallback host) { return VSTPluginMain (host); }
