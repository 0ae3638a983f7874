/*
 * Creates a uniquely named scratch directory, fills it on request and deletes the whole tree when
 * the TempDir is destroyed, so returned paths are useful only during its lifetime. The free
 * functions read back files and list directories anywhere.
 */
#include "TempFiles.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace support {

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "crosslint-test-XXXXXX");
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relPath,
                           const std::string& content) const {
  // relPath must be relative: joining an absolute path would discard path_.
  fs::path full = fs::path(path_) / relPath;
  fs::create_directories(full.parent_path());
  std::ofstream f(full, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string TempDir::makeDirs(const std::string& relPath) const {
  fs::path full = fs::path(path_) / relPath;
  fs::create_directories(full);
  return full.string();
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // directory_iterator gives no particular order, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace support
