// Read before JUCE's VST3 client source in the Windows build. The build renames the client's
// GetPluginFactory, which plugin/Vst3Factory.cpp wraps and exports under the real name; the VST3
// SDK would export the renamed one as well, so the client's factory is declared without export.
// InitDll and ExitDll are exported by JUCE directly and stay exported.

#pragma once

#include <pluginterfaces/base/fplatform.h>

#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL
