#include "source/module_state.h"

namespace morbex {

namespace {
// At namespace scope, so that it is built while the module loads, before anything can call in.
ModuleState gModuleState;
}  // namespace

ModuleState& moduleState() { return gModuleState; }

}  // namespace morbex
