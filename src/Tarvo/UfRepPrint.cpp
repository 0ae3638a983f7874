// Level printing: every node of a level in tree order, with node numbers and
// member labels; level 0 adds the tree's statistics.
#include "UfRep.h"

// "num: " and the members' labels: records by letters, children by number.
CsizeString<128> UfMemb::nodeText() const {
  CsizeString<128> text;
  if (isRoot()) {
    text.assign("<null node>");
    return text;
  }
  text.appendf("%d: ", (int)node->num);
  short atLeaf = isLeaf();
  for (int j = 0; j < node->n; j++) {
    if (j > 0) text.append(",");
    const RecId& child = node->memb(j).id;
    if (atLeaf)
      text.append(child.alpha().str());
    else
      text.appendf("%d", child.node != NULL ? (int)child.node->num : -1);
  }
  return text;
}

void UfRep::printLevel(short levelIdx) {
  const int lineWidth = 80, indent = 4;
  UfMemb memb;
  memb.attach(this, NULL);
  LevelVisitor v(levelIdx);
  int column = indent;
  if (levelIdx == 0) printf("\n");
  printf("L%d: ", levelIdx);
  while (memb.walkT(v) == 0) {
    if (memb.idx != 0) continue;  // each node once, at its first member
    CsizeString<128> text = memb.nodeText();
    int w = text.length();
    column += w + 2;
    if (column > lineWidth) {
      column = w + indent + 2;
      printf("\n    ");
    }
    printf("  %s", text.str());
  }
  if (levelIdx == 0)
    printf("  #records: %d (a-%s), #created nodes: %d", numRecords,
           RecId(numRecords - 1).alpha().str(), numCreatedNodes);
  printf("\n");
}

void UfRep::printLevels(short fromLevelIdx, short toLevelIdx) {
  if (toLevelIdx == -1) toLevelIdx = (short)(numLevels - 1);
  printf("\n");
  for (int level = fromLevelIdx; level <= toLevelIdx; level++)
    printLevel((short)level);
  printf("\n");
}
