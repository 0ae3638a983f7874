// The segment file reader on arbitrary bytes: NUL bytes, carriage returns,
// missing final newlines, signs, overflowing numbers, and lines long enough
// to cross and outgrow the read buffer. The list must hold exactly the
// segments that a line-by-line reading of the same bytes gives, and the
// reading in pieces, with windows and pieces of any size, the same list
// with the same line numbers and the same printed text.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "model/SegList.h"
#include "readers/ParallelReader.h"
#include "readers/SegTextReader.h"

namespace {

std::string* filePath;  // made once, rewritten for every input

bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The segments of one physical line, as the reader is meant to see it.
void expectLine(std::string line, std::vector<Seg>& out) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find('\0') != std::string::npos) return;  // never a segment
  const std::string& text = line;
  size_t from = 0;
  while (from < text.size() && isScanSpace(text[from])) from++;
  size_t to = text.find('#', from);
  if (to == std::string::npos) to = text.size();
  while (to > from && text[to - 1] == ' ') to--;
  if (to == from) return;
  Seg s;
  if (s.fromStr(text.substr(from, to - from).c_str()) != 0 || s.isPoint())
    return;
  out.push_back(s);
}

std::vector<Seg> expectedSegs(const std::string& bytes) {
  std::vector<Seg> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    expectLine(bytes.substr(pos, nl - pos), out);
    pos = nl + 1;
  }
  return out;
}

// Comment lines of 64 bytes, the last one cut to make up `size` bytes.
std::string commentFiller(size_t size) {
  std::string s(size, 'c');
  for (size_t i = 0; i < size; i += 64) s[i] = '#';
  for (size_t i = 63; i < size; i += 64) s[i] = '\n';
  if (size > 0) s[size - 1] = '\n';
  return s;
}

// Most inputs are read as they are. Some are put behind filler of about the
// reader's first buffer size, so that their lines straddle its end, or are
// grown into one line longer than it.
std::string fileBytes(FuzzedDataProvider& in) {
  const size_t kBuf = 1 << 20;
  int mode = in.ConsumeIntegralInRange(0, 31);
  size_t offset = in.ConsumeIntegralInRange<size_t>(0, 64);
  std::string body = in.ConsumeRemainingBytesAsString();
  switch (mode) {
    case 0:  // lines up to just before or after the buffer's end
      return commentFiller(kBuf - offset) + body;
    case 1:
      return commentFiller(kBuf + offset) + body;
    case 2:  // leading blanks that make the first line outgrow the buffer
      return std::string(kBuf + offset, ' ') + body;
    default:
      return body;
  }
}

// Each segment of the list with its line number, in list order.
std::vector<std::pair<Seg, int64_t>> listed(SegList& list) {
  std::vector<std::pair<Seg, int64_t>> out;
  ArIter<Seg> it(list);
  for (int64_t pos = 0; it.next() == 0; ++pos)
    out.push_back({*it.memb, list.lines.lineAt(pos)});
  return out;
}

// Reads the file with the line reader (windowBytes 0) or in pieces, its
// printed text into a temporary file whose bytes go to *printed.
int readOnce(SegList& list, int threads, size_t windowBytes, size_t pieceBytes,
             std::string* printed) {
  FILE* out = tmpfile();
  FUZZ_CHECK(out != nullptr, "no temporary file");
  RunContext run;
  run.info = out;
  SegListReader reader(&list);
  reader.run = &run;
  FUZZ_CHECK(reader.open(filePath->c_str()) == 0, "cannot open");
  int status = windowBytes == 0
                   ? reader.readAll()
                   : readAllInPieces(reader, threads, windowBytes, pieceBytes);
  reader.close();
  fflush(out);
  rewind(out);
  printed->clear();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, out)) > 0)
    printed->append(chunk, got);
  fclose(out);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceStdout();
  filePath = new std::string(
      (std::filesystem::temp_directory_path() / "tarvo-fuzz-reader-XXXXXX")
          .string());
  int fd = mkstemp(&(*filePath)[0]);
  if (fd < 0) {
    perror("mkstemp");
    abort();
  }
  close(fd);
  atexit([] { unlink(filePath->c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int threads = in.ConsumeIntegralInRange(2, 4);
  const size_t windowBytes = in.ConsumeIntegralInRange<size_t>(1, 1 << 12);
  const size_t pieceBytes = in.ConsumeIntegralInRange<size_t>(1, 1 << 10);
  std::string bytes = fileBytes(in);
  FILE* f = fopen(filePath->c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write %s", filePath->c_str());
  FUZZ_CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(),
             "short write");
  fclose(f);

  SegList list;
  int status = readSegText(list, filePath->c_str());
  FUZZ_CHECK(status == SUCCESS, "read gave %d", status);
  std::vector<Seg> want = expectedSegs(bytes);
  FUZZ_CHECK(list.numMembs == (int)want.size(), "%d segments, expected %zu",
             list.numMembs, want.size());
  ArIter<Seg> it(list);
  int numMarked = 0;
  for (const Seg& w : want) {
    FUZZ_CHECK(it.next() == 0, "list ends early");
    const Seg& s = *it.memb;
    FUZZ_CHECK(s.start == w.start && s.end == w.end && s.flags == w.flags,
               "segment %s differs from %s", s.str().str(), w.str().str());
    if (s.mark() == Seg::REMOVAL_MARK && numMarked < SegList::MAX_MARKED)
      FUZZ_CHECK(list.marked[numMarked++] == it.memb, "marked table wrong");
  }
  FUZZ_CHECK(list.numMarked == numMarked, "numMarked %d, expected %d",
             list.numMarked, numMarked);

  SegList byLines, inPieces;
  std::string linesText, piecesText;
  int linesStatus = readOnce(byLines, 1, 0, 0, &linesText);
  // Small windows on the small inputs; on the large ones a few dozen, so
  // that a run stays quick.
  int piecesStatus =
      readOnce(inPieces, threads, std::max(windowBytes, bytes.size() / 32),
               pieceBytes, &piecesText);
  FUZZ_CHECK(linesStatus == piecesStatus, "status %d in pieces, %d by lines",
             piecesStatus, linesStatus);
  FUZZ_CHECK(linesText == piecesText, "printed text differs in pieces");
  std::vector<std::pair<Seg, int64_t>> a = listed(byLines);
  std::vector<std::pair<Seg, int64_t>> b = listed(inPieces);
  FUZZ_CHECK(a.size() == b.size(), "%zu segments in pieces, %zu by lines",
             b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i)
    FUZZ_CHECK(a[i].second == b[i].second &&
                   a[i].first.start == b[i].first.start &&
                   a[i].first.end == b[i].first.end &&
                   a[i].first.flags == b[i].first.flags,
               "segment %zu differs in pieces", i);
  FUZZ_CHECK(byLines.numMarked == inPieces.numMarked &&
                 std::equal(byLines.marked, byLines.marked + byLines.numMarked,
                            inPieces.marked,
                            [](const Seg* x, const Seg* y) {
                              return x->start == y->start && x->end == y->end &&
                                     x->flags == y->flags;
                            }),
             "marked segments differ in pieces");
  fflush(stdout);
  return 0;
}
