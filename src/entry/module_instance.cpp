/*
 * Holds the module handle in one atomic pointer, so threads can read it without a lock.
 */
#include "entry/module_instance.h"

#include <atomic>

namespace morbex {

namespace {
std::atomic<void*> gInstance{nullptr};
}

void setModuleInstance(void* instance) { gInstance.store(instance, std::memory_order_release); }

void* moduleInstance() { return gInstance.load(std::memory_order_acquire); }

}  // namespace morbex
