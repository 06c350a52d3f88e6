#pragma once
// A registry of reference-counted items found by name, names compared byte for byte: the
// module's file-name table, its shared-file tables and its frame-index cache. File names on
// this platform are their bytes, so Song.mp3 and song.mp3 are two files and two items. It owns
// its items. It has no lock: each owner guards it with its own, and destroys what release()
// hands back outside that lock when the destruction may take other locks.
//
// Item needs `int refCount` and a std::string member holding its name, given as NameMember.

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace morbex {

template <typename Item, std::string Item::*NameMember>
class NameRegistry {
 public:
  NameRegistry() = default;
  // Items still referenced belong to owners that outlived the registry (a host that never
  // destroyed its sources before unloading the module): they are left to them, not freed
  // under them. Unreferenced ones are freed.
  ~NameRegistry() {
    for (auto& item : items_) {
      if (item->refCount > 0) static_cast<void>(item.release());
    }
  }
  NameRegistry(const NameRegistry&) = delete;
  NameRegistry& operator=(const NameRegistry&) = delete;

  // [one owner] The item of this name, or null.
  Item* find(std::string_view name) const {
    auto at = lowerBound(name);
    return at != items_.end() && matches(**at, name) ? at->get() : nullptr;
  }

  // [one owner] The item of this name with one more reference; when missing, make(name) gives
  // a new one (a std::unique_ptr<Item>, null when it cannot), which gets the first reference.
  // Null only when make fails. An item that found no room in the registry is still handed
  // out: usable by its taker, not findable by others, and freed by its last release().
  template <typename Make>
  Item* acquire(std::string_view name, Make&& make) {
    auto at = lowerBound(name);
    if (at != items_.end() && matches(**at, name)) {
      ++(*at)->refCount;
      return at->get();
    }
    std::unique_ptr<Item> made = make(name);
    if (!made) return nullptr;
    made->refCount = 1;
    Item* item = made.get();
    try {
      items_.insert(at, std::move(made));
    } catch (const std::bad_alloc&) {
      static_cast<void>(made.release());  // owned by its taker until its last release
    }
    return item;
  }

  // [one owner] Drops one reference. The last one takes the item out of the registry and
  // hands it back for the caller to destroy; otherwise null. Null is ignored.
  std::unique_ptr<Item> release(Item* item) {
    if (item == nullptr || --item->refCount > 0) return nullptr;
    return remove(item);
  }

  // [one owner] Takes the item (found by identity) out whatever its references, and hands it
  // back. An item the registry no longer holds is adopted, so that it is freed all the same.
  std::unique_ptr<Item> remove(Item* item) {
    if (item == nullptr) return nullptr;
    auto at = std::find_if(items_.begin(), items_.end(), [item](const std::unique_ptr<Item>& held) {
      return held.get() == item;
    });
    if (at == items_.end()) return std::unique_ptr<Item>(item);
    std::unique_ptr<Item> taken = std::move(*at);
    items_.erase(at);
    return taken;
  }

  // [one owner] Items held, and the one at a position of the name order (null past the end).
  size_t size() const { return items_.size(); }
  Item* at(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }

 private:
  static bool matches(const Item& item, std::string_view name) {
    return std::string_view(item.*NameMember) == name;
  }
  typename std::vector<std::unique_ptr<Item>>::const_iterator lowerBound(
      std::string_view name) const {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const std::unique_ptr<Item>& item, std::string_view key) {
                              return std::string_view(item.get()->*NameMember) < key;
                            });
  }

  std::vector<std::unique_ptr<Item>> items_;  // sorted by name, byte for byte
};

}  // namespace morbex
