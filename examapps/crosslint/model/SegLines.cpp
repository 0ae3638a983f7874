/*
 * Splits each line number into a low half, stored in fixed-size blocks, and a high half, stored
 * only where it changes; lookup joins the two. Appending fills blocks in position order, and
 * compaction later replaces a full block of consecutive lines with its first line, leaving a null
 * block pointer that tells lookup to count up from there.
 */
#include "model/SegLines.h"

#include <cstdlib>

bool SegLineTable::grow(void** array, size_t* cap, size_t n, size_t size) {
  if (n < *cap) return true;
  size_t bigger = *cap == 0 ? 16 : 2 * *cap;
  void* p = realloc(*array, bigger * size);
  // On failure the old array and its capacity stay valid, so recorded lines remain readable.
  if (p == nullptr) return false;
  *array = p;
  *cap = bigger;
  return true;
}

bool SegLineTable::addBlock() {
  if (!grow(reinterpret_cast<void**>(&blocks), &blockCap, numBlocks,
            sizeof(uint32_t*)))
    return false;
  uint32_t* b = static_cast<uint32_t*>(malloc(BLOCK_SIZE * sizeof(uint32_t)));
  if (b == nullptr) return false;
  blocks[numBlocks++] = b;
  return true;
}

int SegLineTable::append(int64_t line) {
  uint32_t high = (uint32_t)((uint64_t)line >> 32);
  // lastHigh starts at 0, so lines below 2^32 add no entry and highAt answers 0 for them.
  if (high != lastHigh) {
    if (!grow(reinterpret_cast<void**>(&highs), &highCap, numHighs,
              sizeof(HighStart)))
      return -1;
    highs[numHighs++] = {count, high};
    lastHigh = high;
  }
  size_t block = (size_t)(count >> BLOCK_SHIFT);
  if (block == numBlocks && !addBlock()) return -1;
  blocks[block][count & (BLOCK_SIZE - 1)] = (uint32_t)line;
  ++count;
  return 0;
}

int SegLineTable::reserve(int64_t n) {
  if (n <= 0) return 0;
  // With count 16380 and n 10, the last position is 16389, in block 1, so two blocks are needed.
  size_t needed = (size_t)((count + n - 1) >> BLOCK_SHIFT) + 1;
  while (numBlocks < needed)
    if (!addBlock()) return -1;
  return 0;
}

uint64_t SegLineTable::highAt(int64_t pos) const {
  // The last change of the high part at or before pos.
  size_t lo = 0, hi = numHighs;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (highs[mid].pos <= pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? 0 : highs[lo - 1].high;
}

int64_t SegLineTable::lineAt(int64_t pos) const {
  if (pos < 0 || pos >= count) return 0;
  const uint32_t* block = blocks[pos >> BLOCK_SHIFT];
  if (block == nullptr)
    return firstLines[pos >> BLOCK_SHIFT] + (pos & (BLOCK_SIZE - 1));
  uint64_t low = block[pos & (BLOCK_SIZE - 1)];
  return (int64_t)(highAt(pos) << 32 | low);
}

int SegLineTable::compact() {
  const size_t numFull = (size_t)(count >> BLOCK_SHIFT);
  if (numFull == 0) return 0;
  // Growing before any block is freed means a failure here changes nothing.
  if (numFirstLines < numFull) {
    void* p = realloc(firstLines, numFull * sizeof(int64_t));
    if (p == nullptr) return -1;
    firstLines = static_cast<int64_t*>(p);
    numFirstLines = numFull;
  }
  for (size_t b = 0; b < numFull; ++b) {
    const uint32_t* low = blocks[b];
    if (low == nullptr) continue;
    const int64_t start = (int64_t)b << BLOCK_SHIFT;
    // A change of the high part inside the block keeps it; without one the
    // lines follow each other exactly when their low parts do.
    if (highAt(start + BLOCK_SIZE - 1) != highAt(start)) continue;
    bool consecutive = true;
    for (uint32_t k = 1; k < (uint32_t)BLOCK_SIZE; ++k)
      consecutive &= low[k] == low[0] + k;
    if (!consecutive) continue;
    // Must come before the free: lineAt still reads the low part from this block.
    firstLines[b] = lineAt(start);
    free(blocks[b]);
    blocks[b] = nullptr;
  }
  return 0;
}

void SegLineTable::clear() {
  // Compacted blocks are null, which free ignores.
  for (size_t i = 0; i < numBlocks; ++i) free(blocks[i]);
  free(blocks);
  free(firstLines);
  free(highs);
  blocks = nullptr;
  firstLines = nullptr;
  highs = nullptr;
  // Zeroed sizes let the table be filled again or cleared twice.
  numBlocks = blockCap = numFirstLines = numHighs = highCap = 0;
  count = 0;
  lastHigh = 0;
}
