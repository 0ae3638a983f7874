#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TempFiles.h"
#include "model/Temporaries.h"

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A registered file and a registered directory tree go; a dropped one and
// what is beside them stay, and a second removal finds nothing to do.
TEST(Temporaries, RemovesRegisteredOnly) {
  support::TempDir dir;
  std::string file = dir.write("out.csv.tmp", "partial");
  std::string tree = dir.makeDirs("out.gpkg.tmp");
  dir.write("out.gpkg.tmp/out.gpkg", "x");
  dir.write("out.gpkg.tmp/sub/deeper/f", "y");
  std::string kept = dir.write("kept.tmp", "z");
  std::string beside = dir.write("out.csv", "old output");

  int a = addTemporary(file.c_str(), false);
  int b = addTemporary(tree.c_str(), true);
  int c = addTemporary(kept.c_str(), false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  dropTemporary(c);
  EXPECT_TRUE(removeTemporaries(true));
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(tree));
  EXPECT_TRUE(exists(kept));
  EXPECT_TRUE(exists(beside));

  // The slots are free again: a later run of the process can use them all.
  int slotsTaken[MAX_TEMPORARIES];
  for (int& s : slotsTaken) {
    s = addTemporary(kept.c_str(), false);
    EXPECT_GE(s, 0);
  }
  EXPECT_EQ(addTemporary(kept.c_str(), false), -1);
  for (int s : slotsTaken) dropTemporary(s);
  EXPECT_TRUE(removeTemporaries(true));
  EXPECT_TRUE(exists(kept));
}

// An owner moving its temporary into place holds the lock: a removal that
// must not wait gives up instead of racing the rename.
TEST(Temporaries, RemovalWithoutWaitingYieldsToOwner) {
  support::TempDir dir;
  std::string file = dir.write("o.tmp", "partial");
  int slot = addTemporary(file.c_str(), false);
  {
    std::lock_guard<std::mutex> owner(temporariesLock());
    EXPECT_FALSE(removeTemporaries(false));
  }
  EXPECT_TRUE(exists(file));
  EXPECT_TRUE(removeTemporaries(false));
  EXPECT_FALSE(exists(file));
  dropTemporary(slot);
}

}  // namespace
