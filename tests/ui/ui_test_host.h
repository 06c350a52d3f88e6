#pragma once
// The host functions the dialog tests need, installed into hostApi() for one test: a
// translation table that also records every text asked for, a settings file in a fresh
// folder, a time format of its own, and a windowing layer on the headless back end with
// nothing listening to shown dialogs.

#include <morbex/windowing.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hostapi/host_api.h"
#include "scoped_host_override.h"

namespace morbex::test {

struct LocalizeCall {
  std::string text;
  std::string section;
  int flags;
};

class UiTestHost {
 public:
  UiTestHost() {
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("morbex_ui_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(folder_);
    iniPath_ = (folder_ / "morbex.ini").string();
    current() = this;
    HostApi& api = hostApi();
    api.localizeFunc = [](const char* text, const char* section, int flags) -> const char* {
      UiTestHost* host = current();
      host->calls.push_back({text, section != nullptr ? section : "", flags});
      auto it =
          host->translations.find(std::string(section != nullptr ? section : "") + "/" + text);
      return it != host->translations.end() ? it->second.c_str() : text;
    };
    api.getIniFile = []() -> const char* { return current()->iniPath_.c_str(); };
    api.formatTimeStr = [](double seconds, char* text, int size) {
      std::snprintf(text, static_cast<size_t>(size), "%.3f s", seconds);
    };
    api.localizePrepareDialog = nullptr;
    mwSelectBackend(MW_BACKEND_HEADLESS);
    mwSetShownHook(nullptr, nullptr);
  }
  ~UiTestHost() {
    mwSetShownHook(nullptr, nullptr);
    current() = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  UiTestHost(const UiTestHost&) = delete;
  UiTestHost& operator=(const UiTestHost&) = delete;

  const std::string& iniPath() const { return iniPath_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The calls made with section, in order.
  std::vector<LocalizeCall> callsIn(const std::string& section) const {
    std::vector<LocalizeCall> found;
    for (const LocalizeCall& call : calls) {
      if (call.section == section) found.push_back(call);
    }
    return found;
  }

  // "section/text" -> translation.
  std::map<std::string, std::string> translations;
  std::vector<LocalizeCall> calls;

 private:
  static UiTestHost*& current() {
    static UiTestHost* host = nullptr;
    return host;
  }

  ScopedHostOverride host_;  // the table comes back when the test host goes
  std::filesystem::path folder_;
  std::string iniPath_;
};

// The text of a window, whole.
inline std::string windowText(void* window) {
  const int length = mwGetWindowText(window, nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  mwGetWindowText(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

inline std::string listItem(void* list, int index) {
  const int length = mwListGetText(list, index, nullptr, 0);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  mwListGetText(list, index, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Runs action with each modal dialog once it is shown.
template <typename Action>
class OnShown {
 public:
  explicit OnShown(Action action) : action_(action) { mwSetShownHook(&OnShown::call, this); }
  ~OnShown() { mwSetShownHook(nullptr, nullptr); }
  OnShown(const OnShown&) = delete;
  OnShown& operator=(const OnShown&) = delete;
  int times = 0;

 private:
  static void call(void* window, void* self) {
    auto* me = static_cast<OnShown*>(self);
    ++me->times;
    me->action_(window);
  }
  Action action_;
};

}  // namespace morbex::test
