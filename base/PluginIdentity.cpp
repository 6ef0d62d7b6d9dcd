/*
 * Defines the constant identity record: two strings followed by two numbers.
 */
#include "framework/PluginIdentity.h"

const PluginIdentity pluginIdentity { "Vorlane Piano", "Halvorsk Music", 1000, 2300 };
