/*
 * Answers the entry's lookups and registrations through plain functions that take no host
 * argument, so they reach the live host through FakeHost::current. Constructing a FakeHost makes
 * it their target and destroying any FakeHost clears the pointer, so a host must be alive whenever
 * the entry calls back. The set of provided names decides what a lookup returns, and the set of
 * refused names decides what a registration answers.
 */
#include "fake_host.h"

#include <string>
#include <utility>

namespace morbex::test {

FakeHost* FakeHost::current = nullptr;

namespace {

// One distinct function per name, so that a pointer stored in the wrong slot shows.
template <int N>
void hostStub() {}

template <int... N>
std::vector<void*> makeStubs(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&hostStub<N>)...};
}

const std::vector<void*>& stubs() {
  // functionFor indexes this table without a bounds check, so it must hold at least as many stubs
  // as both name lists have names together.
  static const std::vector<void*> all = makeStubs(std::make_integer_sequence<int, 24>());
  return all;
}

const char* fakeLocalize(const char* text, const char* section, int flags) {
  // Static so that the returned pointer outlives the call; the next call on the same thread
  // overwrites the text.
  static thread_local std::string answer;
  FakeHost::current->localizeCalls.push_back(std::string(text) + "|" + section + "|" +
                                             std::to_string(flags));
  answer = std::string("<") + text + ">";
  return answer.c_str();
}

void* lookup(const char* name) {
  FakeHost& host = *FakeHost::current;
  host.lookups.push_back(name);
  return host.functionFor(name);
}

int registerItem(const char* name, void* item) {
  FakeHost& host = *FakeHost::current;
  host.registrations.push_back(name);
  // The name is already recorded here, so refused attempts also show in registrations, but only
  // accepted ones reach items.
  if (host.refused.count(name)) return 0;
  host.items[name] = item;
  return 1;
}

}  // namespace

FakeHost::FakeHost() { current = this; }
FakeHost::~FakeHost() { current = nullptr; }

void FakeHost::provideAllExcept(const std::set<std::string>& missing) {
  provided.clear();
  for (const auto& name : hostFunctionNames()) {
    if (!missing.count(name)) provided.insert(name);
  }
  for (const auto& name : localisationHookNames()) {
    if (!missing.count(name)) provided.insert(name);
  }
}

void* FakeHost::functionFor(const std::string& name) const {
  if (!provided.count(name)) return nullptr;
  if (name == "__localizeFunc") return reinterpret_cast<void*>(&fakeLocalize);
  const auto& functions = hostFunctionNames();
  for (size_t i = 0; i < functions.size(); ++i) {
    if (functions[i] == name) return stubs()[i];
  }
  const auto& hooks = localisationHookNames();
  for (size_t i = 0; i < hooks.size(); ++i) {
    // Hooks take the stubs after those of the host functions, so no hook shares a stub with one.
    if (hooks[i] == name) return stubs()[functions.size() + i];
  }
  return nullptr;
}

PluginInfo FakeHost::info(int version) {
  PluginInfo record{};
  record.callerVersion = version;
  record.mainWindow = mainWindow;
  record.registerItem = withRegisterItem ? &registerItem : nullptr;
  record.lookupFunction = &lookup;
  return record;
}

}  // namespace morbex::test
