/*
 * Checks the navigator bar in three ways: which of its ten buttons a visibility bitmask shows,
 * which buttons are enabled as a test dataset moves through closed, empty, browsing, editing and
 * read-only states, and that clicks move or change the dataset and report each button to the click
 * callback. The navigator follows the dataset through the data source, so the source is bound to
 * the dataset before the navigator is bound to the source.
 */
#include <gtest/gtest.h>

#include <QToolButton>

#include "platform/data/DataSource.h"
#include "desktop/ui/DBNavigator.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"
#include "tests/desktop/ui/support/VectorDataSet.h"

namespace desktop::ui {
namespace {

// Expands a mask into buttons by bit position, lowest first, and ignores bits above the tenth.
// Example: 527 = 512+8+4+2+1 gives buttons 0, 1, 2, 3 and 9.
std::vector<TNavigateBtn> ButtonsOf(TButtonSet set) {
  std::vector<TNavigateBtn> out;
  for (int i = 0; i < 10; ++i)
    if ((set & (1u << i)) != 0) out.push_back(static_cast<TNavigateBtn>(i));
  return out;
}

TEST(DBNavigator, MasksShowTheirButtons) {
  struct Case {
    TButtonSet mask;
    std::vector<TNavigateBtn> shown;
  } cases[] = {
      {527, {nbFirst, nbPrior, nbNext, nbLast, nbRefresh}},
      {937, {nbFirst, nbLast, nbDelete, nbPost, nbCancel, nbRefresh}},
      {959, {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbPost, nbCancel, nbRefresh}},
      {975, {nbFirst, nbPrior, nbNext, nbLast, nbEdit, nbPost, nbCancel, nbRefresh}},
      {991, {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbEdit, nbPost, nbCancel, nbRefresh}},
      {1023, ButtonsOf(1023)},
  };
  TDBNavigator nav;
  for (const Case& c : cases) {
    nav.SetVisibleButtons(c.mask);
    std::vector<TNavigateBtn> shown;
    for (int i = 0; i < 10; ++i)
      if (nav.ButtonVisible(static_cast<TNavigateBtn>(i))) shown.push_back(static_cast<TNavigateBtn>(i));
    EXPECT_EQ(shown, c.shown) << c.mask;
    // Checks the table against the bit order itself, so a wrong expected list fails here even if
    // the navigator agrees with it.
    EXPECT_EQ(ButtonsOf(c.mask), c.shown) << c.mask;
  }
}

TEST(DBNavigator, EnabledStatesFollowTheDataset) {
  testing::TVectorDataSet ds;
  ds.AddIdAndName();
  platform::data::TDataSource source;
  source.SetDataSet(&ds);
  TDBNavigator nav;
  nav.SetDataSource(&source);
  auto states = [&] {
    std::string s;
    // One digit per button in enum order, so each position lines up with the header letters above
    // the expectations.
    for (int i = 0; i < 10; ++i) s += nav.ButtonEnabled(static_cast<TNavigateBtn>(i)) ? '1' : '0';
    return s;
  };
  //                                      F P N L I D E P C R
  EXPECT_EQ(states(), "0000000000") << "closed";
  ds.Open();
  // With no rows, the moving buttons, delete, post and cancel stay off, while insert, edit and
  // refresh are on.
  EXPECT_EQ(states(), "0000101001") << "open and empty";
  ds.Load(3);
  EXPECT_EQ(states(), "0011111001") << "on the first record";
  ds.Next();
  EXPECT_EQ(states(), "1111111001") << "in the middle";
  ds.Last();
  EXPECT_EQ(states(), "1100111001") << "on the last record";
  ds.Edit();
  EXPECT_EQ(states(), "1100110111") << "editing";
  ds.Cancel();
  // Read-only turns off insert, delete and edit; First then puts the cursor on record 1, so only
  // next, last and refresh are on.
  ds.readOnly = true;
  ds.First();
  EXPECT_EQ(states(), "0011000001") << "read-only";
}

TEST(DBNavigator, ButtonsActAndDeleteAsksFirst) {
  testing::TScriptedDialogs dialogs;
  testing::TVectorDataSet ds;
  ds.AddIdAndName();
  ds.Open();
  ds.Load(3);
  platform::data::TDataSource source;
  source.SetDataSet(&ds);
  TDBNavigator nav;
  nav.SetDataSource(&source);
  std::vector<TNavigateBtn> clicked;
  nav.SetOnClick([&](TNavigateBtn b) { clicked.push_back(b); });
  nav.Button(nbLast)->click();
  EXPECT_EQ(ds.RecNo(), 3);
  nav.Button(nbPrior)->click();
  EXPECT_EQ(ds.RecNo(), 2);
  // The scripted dialog answers the delete confirmation: Cancel leaves all three rows, and Ok
  // removes the current one.
  dialogs.responder.AnswerMessage(mrCancel);
  nav.Button(nbDelete)->click();
  EXPECT_EQ(ds.Rows().size(), 3u);
  dialogs.responder.AnswerMessage(mrOk);
  nav.Button(nbDelete)->click();
  EXPECT_EQ(ds.Rows().size(), 2u);
  nav.Button(nbInsert)->click();
  EXPECT_EQ(ds.State(), platform::data::dsInsert);
  nav.Button(nbCancel)->click();
  EXPECT_EQ(ds.State(), platform::data::dsBrowse);
  // The callback hears every click, including the delete that was cancelled at the prompt.
  EXPECT_EQ(clicked, (std::vector<TNavigateBtn>{nbLast, nbPrior, nbDelete, nbInsert, nbCancel}));
  ds.Close();
}

}  // namespace
}  // namespace desktop::ui
