#pragma once
// What a file put in another's place takes over from it: owner, group, permission bits and
// extended attributes, each as far as the user may set it (a user who is not the owner cannot
// give the file away; only root sets "trusted." attributes). The replacement is a new file,
// so the other names of a hard-linked original keep the old contents.

namespace morbex {

struct AttributeCopyResult {
  bool ownerKept = true;       // owner and group as they were
  bool modeKept = true;        // the permission bits (07777) as they were
  bool attributesKept = true;  // every extended attribute that could be read
};

// [any thread] Gives the file open at to the owner, group, mode and extended attributes of
// the file open at from, as far as they may be set.
AttributeCopyResult copyFileAttributes(int from, int to);

// [any thread] The number of names (hard links) of the open file; 0 when unknown.
unsigned long linkCount(int fd);

}  // namespace morbex
