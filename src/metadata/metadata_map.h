#pragma once
// The module's set of metadata texts: namespaced keys ("ID3:TIT2", "APE:Title", "XMP:dc/title",
// "IXML:PROJECT") with UTF-8 values, kept sorted by key with A-Z folded to a-z, one entry per
// key. The storage begins with the host's MetadataList record, so a MetadataMap* can be handed
// to the host as a MetadataList* and read in place.
//
// A tag's reader puts its items in between beginBatch and endBatch: they are collected as they
// come and sorted once at the end, so that a tag of n items is read in O(n log n) instead of
// moving the sorted array at every insert. A tag gives at most kMaxItemsPerTag items; the rest
// is ignored, and counted in ignoredItems.

#include <morbex/host_abi.h>

#include <cstddef>
#include <string_view>

namespace morbex {

// The value that stands for binary content (pictures, private frames, binary APE items).
inline constexpr const char* kBinaryDataMarker = "[Binary data] ";
// Tests for binary entries compare only this many leading characters ("[Binary data]").
inline constexpr size_t kBinaryDataMarkerPrefix = 13;

// [any thread] True when value begins with "[Binary data]".
bool isBinaryDataValue(const char* value);

// The most items one tag (an APE tag, an XMP packet, an iXML document) puts in a map.
inline constexpr int kMaxItemsPerTag = 65536;

class MetadataMap {
 public:
  MetadataMap();
  ~MetadataMap();
  MetadataMap(const MetadataMap&) = delete;
  MetadataMap& operator=(const MetadataMap&) = delete;

  // [one owner] Copies key and value (each cut at its first byte 0). An existing key, in
  // any letter case, keeps its stored key text and gets the new value. Returns false when
  // memory runs out; the map is then unchanged.
  bool insert(std::string_view key, std::string_view value);
  // [one owner] From here to endBatch, insert only collects (at most limit entries, the
  // rest counted in ignoredItems); nothing may be looked up, removed or read in between.
  void beginBatch(int limit = kMaxItemsPerTag);
  // [one owner] Sorts what was collected once and merges it: the map then holds what the
  // inserts one by one would have given (a key's first spelling, its last value). False when
  // memory ran out; the entries collected are then all in the map, the last value of a key
  // not guaranteed.
  bool endBatch();
  // Items a tag gave beyond kMaxItemsPerTag, ignored, since the map was made or cleared.
  int ignoredItems() const { return ignoredItems_; }
  // [one owner] Removes the entry of key (any letter case); false when it was absent.
  bool remove(std::string_view key);
  // [one owner] Frees every entry.
  void clear();
  // [one owner] Replaces the contents by copies of other's entries; false (and the map
  // emptied) when memory runs out.
  bool copyFrom(const MetadataMap& other);

  // [any thread] While nothing writes it: the value of key, or null when absent.
  const char* find(std::string_view key) const;
  // [any thread] While nothing writes it: index of key in sorted order, or -1.
  int indexOf(std::string_view key) const;
  int count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // [any thread] While nothing writes it: entry at a position in sorted order; null outside
  // 0..count-1.
  const char* keyAt(int index) const;
  const char* valueAt(int index) const;
  // [any thread] While nothing writes it: true when some key begins with prefix in any letter case.
  bool hasKeyWithPrefix(std::string_view prefix) const;

  // The record the host reads: pairs and their size in bytes.
  const MetadataList* list() const { return &list_; }
  MetadataList* list() { return &list_; }

 private:
  // Index of the first entry whose key is not below key; found tells whether it is equal.
  int lowerBound(std::string_view key, bool* found) const;
  bool reserve(int wanted);
  void syncList() { list_.sizeBytes = count_ * static_cast<int>(sizeof(MetadataPair)); }

  MetadataList list_{};  // must stay the first member
  int count_ = 0;
  int capacity_ = 0;
  // While a batch runs: where its entries begin, how many more it may take.
  bool batching_ = false;
  int batchStart_ = 0;
  int batchRoom_ = 0;
  int nestedBatches_ = 0;
  int ignoredItems_ = 0;
};

}  // namespace morbex
