/*
 * Stores texts as separately allocated C strings owned by one array of pointer pairs, which is
 * searched by bisection on the case-folded key. A plain insert finds its place and shifts the
 * tail; between beginBatch and endBatch it appends at the end instead, and endBatch sorts, removes
 * duplicates and merges. Lookups and removal all go through lowerBound, so they need the sorted
 * order and must wait until the outermost batch has ended. Changes to count_ are followed by
 * syncList, which keeps the byte size in the host's record in step.
 */
#include "metadata/metadata_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/text.h"

namespace morbex {

namespace {

// Stored texts end at their first 0, so a key sought with bytes after one could never equal its
// stored form without this cut.
std::string_view untilNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

char* copyText(std::string_view text) {
  // Allocated with malloc because entries are released with free, and because failure is reported
  // as null, not thrown.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

bool isBinaryDataValue(const char* value) {
  // The 13 characters end at the bracket, so "[Binary data]" matches with or without the marker's
  // trailing space.
  return value && std::strncmp(value, kBinaryDataMarker, kBinaryDataMarkerPrefix) == 0;
}

MetadataMap::MetadataMap() = default;

MetadataMap::~MetadataMap() {
  clear();
  std::free(list_.pairs);
}

void MetadataMap::clear() {
  for (int i = 0; i < count_; ++i) {
    std::free(list_.pairs[i].key);
    std::free(list_.pairs[i].value);
  }
  count_ = 0;
  ignoredItems_ = 0;
  // A batch still running would otherwise begin beyond the emptied array; the array itself keeps
  // its capacity for reuse.
  batchStart_ = 0;
  syncList();
}

bool MetadataMap::reserve(int wanted) {
  if (wanted <= capacity_) return true;
  // Bounded so that sizeBytes, an int in the host's record, cannot overflow.
  constexpr int kMaxEntries =
      std::numeric_limits<int>::max() / static_cast<int>(sizeof(MetadataPair));
  if (wanted > kMaxEntries) return false;
  // Grows by half, 16, 24, 36 and so on, computed in 64 bits because the product could overflow an
  // int. A larger request wins: from 16, asking for 100 gives 100.
  int64_t grown = capacity_ < 16 ? 16 : static_cast<int64_t>(capacity_) * 3 / 2;
  if (grown < wanted) grown = wanted;
  if (grown > kMaxEntries) grown = kMaxEntries;
  void* pairs = std::realloc(list_.pairs, static_cast<size_t>(grown) * sizeof(MetadataPair));
  // A failed realloc leaves the old array allocated and list_.pairs still pointing to it, so the
  // map stays usable.
  if (!pairs) return false;
  list_.pairs = static_cast<MetadataPair*>(pairs);
  capacity_ = static_cast<int>(grown);
  return true;
}

int MetadataMap::lowerBound(std::string_view key, bool* found) const {
  int low = 0;
  int high = count_;
  // Entries before low are below key and those from high on are not. With a, c, e and key "d", low
  // becomes 2 after "c", high becomes 2 after "e", and 2 is returned as the insertion place, found
  // being false.
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (compareIgnoreCase(list_.pairs[middle].key, key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *found = low < count_ && compareIgnoreCase(list_.pairs[low].key, key) == 0;
  return low;
}

bool MetadataMap::insert(std::string_view key, std::string_view value) {
  key = untilNul(key);
  value = untilNul(value);
  if (batching_) {
    // Room counts collected items, not distinct keys, so duplicates use it up too. An ignored item
    // still returns true, since false means that memory ran out.
    if (batchRoom_ <= 0) {
      ++ignoredItems_;
      return true;
    }
    char* keyText = copyText(key);
    char* valueText = copyText(value);
    if (!keyText || !valueText || !reserve(count_ + 1)) {
      std::free(keyText);
      std::free(valueText);
      return false;
    }
    list_.pairs[count_].key = keyText;
    list_.pairs[count_].value = valueText;
    ++count_;
    --batchRoom_;
    syncList();
    return true;
  }
  bool found = false;
  int at = lowerBound(key, &found);
  // Copied before the old value is freed, so a failure leaves the entry intact and value may even
  // point into the text being replaced.
  char* valueCopy = copyText(value);
  if (!valueCopy) return false;
  if (found) {
    std::free(list_.pairs[at].value);
    list_.pairs[at].value = valueCopy;
    return true;
  }
  char* keyCopy = copyText(key);
  // Everything that can fail happens before the array is shifted, which keeps the map unchanged on
  // failure.
  if (!keyCopy || !reserve(count_ + 1)) {
    std::free(keyCopy);
    std::free(valueCopy);
    return false;
  }
  std::memmove(list_.pairs + at + 1, list_.pairs + at,
               static_cast<size_t>(count_ - at) * sizeof(MetadataPair));
  list_.pairs[at].key = keyCopy;
  list_.pairs[at].value = valueCopy;
  ++count_;
  syncList();
  return true;
}

void MetadataMap::beginBatch(int limit) {
  if (batching_) {
    ++nestedBatches_;  // a tag inside another (an XMP packet in an ID3v2 frame): one batch
    return;
  }
  batching_ = true;
  batchStart_ = count_;
  batchRoom_ = limit;
}

bool MetadataMap::endBatch() {
  if (!batching_) return true;
  // An inner end sorts nothing: its entries stay unsorted until the outermost endBatch, and they
  // share that batch's limit.
  if (nestedBatches_ > 0) {
    --nestedBatches_;
    return true;
  }
  batching_ = false;
  MetadataPair* pairs = list_.pairs;
  const int start = batchStart_;
  if (count_ == start) return true;
  const auto below = [](const MetadataPair& a, const MetadataPair& b) {
    return compareIgnoreCase(a.key, b.key) < 0;
  };
  // Stable: of equal keys the first collected comes first, the last one last.
  std::stable_sort(pairs + start, pairs + count_, below);
  // One entry per key among the new ones: the first spelling, the last value.
  int unique = start;
  for (int i = start; i < count_; ++i) {
    // Collected B=3, C=4, b=5 sort to B=3, b=5, C=4 and shrink to B=5, C=4. The later key and the
    // earlier value are freed here because no pair refers to them afterwards.
    if (unique > start && compareIgnoreCase(pairs[unique - 1].key, pairs[i].key) == 0) {
      std::free(pairs[i].key);
      std::free(pairs[unique - 1].value);
      pairs[unique - 1].value = pairs[i].value;
      continue;
    }
    pairs[unique++] = pairs[i];
  }
  count_ = unique;
  // Merged with the entries from before the batch: an existing key keeps its spelling and
  // takes the new value.
  auto* merged =
      static_cast<MetadataPair*>(std::malloc(static_cast<size_t>(count_) * sizeof(MetadataPair)));
  if (!merged) {
    // Still one sorted array, in O(n log n): the values of keys present twice are not settled.
    std::stable_sort(pairs, pairs + count_, below);
    syncList();
    return false;
  }
  int out = 0;
  int old = 0;
  int added = start;
  // Both runs are sorted and free of duplicates, so a key can meet at most one equal. Old a=1, c=2
  // merged with B=5, C=4 gives a=1, B=5, c=4.
  while (old < start || added < count_) {
    if (added >= count_ ||
        (old < start && compareIgnoreCase(pairs[old].key, pairs[added].key) < 0)) {
      merged[out++] = pairs[old++];
    } else if (old >= start || compareIgnoreCase(pairs[added].key, pairs[old].key) < 0) {
      merged[out++] = pairs[added++];
    } else {
      std::free(pairs[old].value);
      std::free(pairs[added].key);
      merged[out] = pairs[old++];
      merged[out++].value = pairs[added++].value;
    }
  }
  // The result always fits, as merging never yields more pairs than went in; only pointers move,
  // not the texts.
  std::memcpy(pairs, merged, static_cast<size_t>(out) * sizeof(MetadataPair));
  std::free(merged);
  count_ = out;
  syncList();
  return true;
}

bool MetadataMap::remove(std::string_view key) {
  bool found = false;
  int at = lowerBound(untilNul(key), &found);
  if (!found) return false;
  std::free(list_.pairs[at].key);
  std::free(list_.pairs[at].value);
  std::memmove(list_.pairs + at, list_.pairs + at + 1,
               static_cast<size_t>(count_ - at - 1) * sizeof(MetadataPair));
  --count_;
  syncList();
  return true;
}

bool MetadataMap::copyFrom(const MetadataMap& other) {
  if (&other == this) return true;
  clear();
  // The contents are already gone at this point, so a failure leaves the map empty.
  if (!reserve(other.count_)) return false;
  for (int i = 0; i < other.count_; ++i) {
    char* key = copyText(other.list_.pairs[i].key);
    char* value = copyText(other.list_.pairs[i].value);
    if (!key || !value) {
      std::free(key);
      std::free(value);
      clear();
      return false;
    }
    list_.pairs[i].key = key;
    list_.pairs[i].value = value;
    // Raised only after both texts are in place, so that clear on a later failure frees exactly
    // the finished pairs.
    count_ = i + 1;
  }
  syncList();
  return true;
}

const char* MetadataMap::find(std::string_view key) const {
  int at = indexOf(key);
  // The text belongs to the map: it lasts until this entry is replaced or removed or the map is
  // cleared, while inserting other keys moves only the pairs.
  return at < 0 ? nullptr : list_.pairs[at].value;
}

int MetadataMap::indexOf(std::string_view key) const {
  bool found = false;
  int at = lowerBound(untilNul(key), &found);
  return found ? at : -1;
}

const char* MetadataMap::keyAt(int index) const {
  return index >= 0 && index < count_ ? list_.pairs[index].key : nullptr;
}

const char* MetadataMap::valueAt(int index) const {
  return index >= 0 && index < count_ ? list_.pairs[index].value : nullptr;
}

bool MetadataMap::hasKeyWithPrefix(std::string_view prefix) const {
  bool found = false;
  int at = lowerBound(prefix, &found);
  if (found) return true;
  if (at >= count_) return false;
  // A key that begins with prefix cannot sort below it, so the first such key, if there is one,
  // stands here. For "BWF" this may be "BWF:Description".
  std::string_view key = list_.pairs[at].key;
  return key.size() >= prefix.size() &&
         compareIgnoreCase(key.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace morbex
