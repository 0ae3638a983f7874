// Input line numbers of the segments of a list, by list position, kept
// beside the list rather than in every Seg.
//
// Line numbers only grow along the list, so only their low 32 bits are
// stored per segment (4 bytes each, in blocks); the high part is recorded at
// the few positions where it changes. Once a list is read, a full block
// whose lines follow each other (a file of segment lines without comments
// between them) keeps only its first line.
#ifndef CROSSLINT_SEGLINES_H
#define CROSSLINT_SEGLINES_H

#include <cstddef>
#include <cstdint>

class SegLineTable {
 public:
  SegLineTable() = default;
  SegLineTable(const SegLineTable&) = delete;
  SegLineTable& operator=(const SegLineTable&) = delete;
  ~SegLineTable() { clear(); }

  // Appends the 1-based line of the next segment, not less than the last
  // one; -1 when memory is short.
  int append(int64_t line);
  // Makes room for n more lines; -1 when memory is short.
  int reserve(int64_t n);
  // Counts n more lines, for which there is room, to be set with setAt, all
  // with the high part of the last line appended.
  void extendReserved(int64_t n) { count += n; }
  // Sets the line at a position counted by extend, before compact; line
  // has the high part of the last line appended (highOfLast).
  void setAt(int64_t pos, int64_t line) {
    blocks[pos >> BLOCK_SHIFT][pos & (BLOCK_SIZE - 1)] = (uint32_t)line;
  }
  uint32_t highOfLast() const { return lastHigh; }
  // The line of the segment at list position pos; 0 when not recorded.
  int64_t lineAt(int64_t pos) const;
  // Frees every full block whose lines follow each other; lines may still
  // be appended. -1 when memory is short (nothing changes).
  int compact();
  // Number of segments recorded.
  int64_t size() const { return count; }
  // Forgets every line and frees the memory.
  void clear();

 private:
  static constexpr int BLOCK_SHIFT = 14;
  static constexpr int64_t BLOCK_SIZE = (int64_t)1 << BLOCK_SHIFT;

  // From this list position on, the lines' high 32 bits are high.
  struct HighStart {
    int64_t pos;
    uint32_t high;
  };

  uint32_t** blocks = nullptr;    // the blocks of low parts; NULL: compacted
  int64_t* firstLines = nullptr;  // a compacted block's first line, by block
  size_t numFirstLines = 0;       // entries of firstLines
  size_t numBlocks = 0;           // blocks allocated
  size_t blockCap = 0;            // capacity of blocks
  HighStart* highs = nullptr;     // changes of the high part, by position
  size_t numHighs = 0;            // used entries of highs
  size_t highCap = 0;             // capacity of highs
  int64_t count = 0;              // lines recorded
  uint32_t lastHigh = 0;          // high part of the last line

  // Allocates one more block of low parts; false when memory is short.
  bool addBlock();
  // The high part of the line at pos.
  uint64_t highAt(int64_t pos) const;
  // Grows an array of n entries of size bytes each to hold one more.
  static bool grow(void** array, size_t* cap, size_t n, size_t size);
};

#endif  // CROSSLINT_SEGLINES_H
