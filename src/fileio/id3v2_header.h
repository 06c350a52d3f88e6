#pragma once
// The ID3v2 header parse lives in base, where the decoder can use it too; the tag readers
// include it by this name.

#include "base/id3v2_header.h"
