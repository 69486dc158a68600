#include "widgets/HexSpinEdit.h"

#include <QLineEdit>
#include <gtest/gtest.h>

TEST(HexSpinEdit, ShowsAndReadsUpperCaseHex) {
  HexSpinEdit e;
  e.SetValue(0x1F);
  EXPECT_EQ(e.text(), "1F");
  e.SetValue(2);
  EXPECT_EQ(e.text(), "02");
  QLineEdit* edit = e.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setText("e0"); // typed in lower case
  e.interpretText();
  EXPECT_EQ(e.Value(), 0xE0);
  edit->setText("zz");
  e.interpretText();
  EXPECT_EQ(e.Value(), 0xE0);
}

// Bounds act only while MaxValue > MinValue; a page number never leaves 0..FF.
TEST(HexSpinEdit, BoundsFollowMinAndMax) {
  struct TableCase {
    int Min, Max, Set, Expect;
  };
  for (const TableCase& c : {TableCase{0, 0, 0x1F0, 0xFF}, TableCase{0, 0, 0x40, 0x40},
                             TableCase{0, 0x1F, 0x40, 0x1F}, TableCase{0xE0, 0xFF, 0x10, 0xE0},
                             TableCase{0xE0, 0xFF, 0xF0, 0xF0}, TableCase{0, 0x6F, -1, 0}}) {
    HexSpinEdit e;
    e.SetMinValue(c.Min);
    e.SetMaxValue(c.Max);
    e.SetValue(c.Set);
    EXPECT_EQ(e.Value(), c.Expect) << c.Min << ".." << c.Max << " set " << c.Set;
  }
  // Narrowing the bounds brings the value inside.
  HexSpinEdit e;
  e.SetValue(0x40);
  e.SetMaxValue(0x1F);
  EXPECT_EQ(e.Value(), 0x1F);
}
