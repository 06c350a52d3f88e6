#pragma once
// The table of host functions a module fetches through PluginInfo::lookupFunction.

#include <vector>

namespace morbex::host {

// [any thread] The host function of that name, null for a name the host does not provide.
void* lookupHostFunction(const char* name);

// The names the host provides, in the order of the table.
std::vector<const char*> hostFunctionNames();

}  // namespace morbex::host
