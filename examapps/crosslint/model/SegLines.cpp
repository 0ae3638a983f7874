#include "model/SegLines.h"

#include <cstdlib>

bool SegLineTable::grow(void** array, size_t* cap, size_t n, size_t size) {
  if (n < *cap) return true;
  size_t bigger = *cap == 0 ? 16 : 2 * *cap;
  void* p = realloc(*array, bigger * size);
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
  size_t needed = (size_t)((count + n - 1) >> BLOCK_SHIFT) + 1;
  while (numBlocks < needed)
    if (!addBlock()) return -1;
  return 0;
}

int64_t SegLineTable::lineAt(int64_t pos) const {
  if (pos < 0 || pos >= count) return 0;
  uint64_t low = blocks[pos >> BLOCK_SHIFT][pos & (BLOCK_SIZE - 1)];
  // The last change of the high part at or before pos.
  size_t lo = 0, hi = numHighs;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (highs[mid].pos <= pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  uint64_t high = lo == 0 ? 0 : highs[lo - 1].high;
  return (int64_t)(high << 32 | low);
}

void SegLineTable::clear() {
  for (size_t i = 0; i < numBlocks; ++i) free(blocks[i]);
  free(blocks);
  free(highs);
  blocks = nullptr;
  highs = nullptr;
  numBlocks = blockCap = numHighs = highCap = 0;
  count = 0;
  lastHigh = 0;
}
