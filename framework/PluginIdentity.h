#pragma once

#include <cstdint>

/** The fixed identity a wrapper answers the host with, besides the processor's FilterProperties. */
struct PluginIdentity
{
    const char* effectName;   // also the product name
    const char* vendorName;
    int32_t vendorVersion;
    int32_t vstVersion;       // answered to effGetVstVersion
};

/** The instrument's identity, defined by the plug-in base. */
extern const PluginIdentity pluginIdentity;
