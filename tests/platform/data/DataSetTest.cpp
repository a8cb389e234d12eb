// The dataset model driven through a vector-backed dataset: event order of
// editing operations, error events, navigation over buffer windows,
// bookmarks, disabled controls, data links and master links.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/data/DataSource.h"
#include "tests/platform/data/TestDataSet.h"

namespace platform::data {
namespace {

using testing::TTestDataSet;
using Log = std::vector<std::string>;

// A dataset of `n` records with Id 1..n and Name "r1".."rn".
std::unique_ptr<TTestDataSet> MakeDataSet(int n) {
  // The dataset is handed back in a unique_ptr, so every test and every table case works on its
  // own copy, destroyed when it goes out of scope.
  auto ds = std::make_unique<TTestDataSet>();
  // "People" is the prefix the refusal test expects in most error texts, such as "People: Field
  // 'Missing' not found".
  ds->SetName("People");
  ds->AddColumn("Id", ftInteger);
  ds->AddColumn("Name", ftString, 10);
  // The dataset is opened before the loop because rows are added with AppendRecord, which works on
  // an open dataset.
  ds->Open();
  // Row i gets Id i and Name "r" followed by i, so n = 3 stores (1, "r1"), (2, "r2"), (3, "r3").
  for (int i = 1; i <= n; ++i) ds->AppendRecord({TVariant(i), TVariant(std::string("r").append(std::to_string(i)))});
  // Tests start on the first record: RecNo 1 and Id 1, or, with n = 0, a dataset that is at both
  // Bof and Eof.
  ds->First();
  return ds;
}

// A data link that records the hooks it receives.
class RecordingLink : public TDataLink {
 public:
  // One entry per hook, in call order; tests compare the whole vector and clear it after
  // attaching, so hooks raised by the attach itself are not counted.
  Log events;

 protected:
  void ActiveChanged() override { events.push_back("ActiveChanged"); }
  void DataSetChanged() override { events.push_back("DataSetChanged"); }
  // Next from the first record logs "Scrolled 1", as the links test expects.
  void DataSetScrolled(int distance) override { events.push_back("Scrolled " + std::to_string(distance)); }
  // Editing() is read inside the hook, so the entry shows the state after the change: Edit logs
  // "Editing", Cancel logs "NotEditing".
  void EditingChanged() override { events.push_back(Editing() ? "Editing" : "NotEditing"); }
  // A null field marks a whole-record change, as when Edit enters the record; a non-null one marks
  // a single field set.
  void RecordChanged(TField* field) override { events.push_back(field ? "FieldChanged" : "RecordChanged"); }
};

// One row of the event table: an operation run on a fresh three-record dataset, the exact event
// log it must give, and the stored row count afterwards.
struct EventCase {
  const char* name;
  std::function<void(TTestDataSet&)> act;
  Log expected;
  // Counted through Rows(), the stored rows, so a kept insert gives 4, a dropped insert 3 and a
  // delete 2.
  int rowsAfter;
};

TEST(DataSetEvents, EditingOperationsRunTheirEventsInOrder) {
  // Name may only be set in edit or insert mode; every case that calls this enters one of them
  // first.
  auto setName = [](TTestDataSet& ds, const char* v) { ds.FieldByName("Name")->SetAsString(v); };
  const EventCase cases[] = {
      {"edit, post",
       [&](TTestDataSet& ds) {
         ds.Edit();
         setName(ds, "x");
         ds.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"},
       3},
      {"edit, cancel",
       [&](TTestDataSet& ds) {
         ds.Edit();
         setName(ds, "x");
         ds.Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"},
       3},
      {"insert, post",
       [&](TTestDataSet& ds) {
         // Insert moves to a new record, so BeforeScroll, OnNewRecord and AfterScroll are expected
         // inside the insert events; posting keeps the row, giving 4.
         ds.Insert();
         setName(ds, "x");
         ds.Post();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
        "AfterPost"},
       4},
      {"insert, cancel",
       [&](TTestDataSet& ds) {
         // Cancelling an insert moves back to a stored record, so a second
         // BeforeScroll/AfterScroll pair wraps AfterCancel and the count returns to 3.
         ds.Insert();
         ds.Cancel();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
        "BeforeScroll", "AfterCancel", "AfterScroll"},
       3},
      {"append, post",
       [&](TTestDataSet& ds) {
         // Append is expected to log exactly the same sequence as Insert; where the new row lands
         // is not checked here.
         ds.Append();
         setName(ds, "x");
         ds.Post();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
        "AfterPost"},
       4},
      {"delete",
       [](TTestDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"},
       2},
      {"delete while inserting cancels",
       [](TTestDataSet& ds) {
         ds.Insert();
         // The log is cleared after Insert so only Delete's events are compared; on an unposted
         // insert Delete is expected to cancel it, leaving 3 rows.
         ds.log.clear();
         ds.Delete();
       },
       {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"},
       3},
      {"scrolling posts a changed edit",
       [&](TTestDataSet& ds) {
         ds.Edit();
         setName(ds, "x");
         // Moving away from a changed edit posts it first and then scrolls; the unchanged edit
         // below is cancelled instead.
         ds.Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"},
       3},
      {"scrolling cancels an unchanged edit",
       [](TTestDataSet& ds) {
         ds.Edit();
         ds.Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"},
       3},
      {"edit while inserting changes nothing",
       [](TTestDataSet& ds) {
         ds.Insert();
         ds.log.clear();
         // Edit during an insert logs nothing; the insert stays pending and unposted, so still 3
         // rows.
         ds.Edit();
       },
       {},
       3},
      {"refresh", [](TTestDataSet& ds) { ds.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}, 3},
      {"close", [](TTestDataSet& ds) { ds.Close(); }, {"BeforeClose", "AfterClose"}, 3},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dataset per case keeps logs and row counts from leaking between cases; SCOPED_TRACE
    // names the failing case.
    auto ds = MakeDataSet(3);
    // Logging starts after MakeDataSet, so the open and positioning done in setup are not in the
    // log.
    ds->LogEvents();
    c.act(*ds);
    EXPECT_EQ(ds->log, c.expected);
    EXPECT_EQ(static_cast<int>(ds->Rows().size()), c.rowsAfter);
  }
}

TEST(DataSetEvents, OpenRunsAfterScrollOnlyWhenNotEmpty) {
  for (int rows : {0, 2}) {
    auto ds = MakeDataSet(rows);
    // Closing first makes the logged Open a real reopen from the inactive state.
    ds->Close();
    ds->LogEvents();
    ds->Open();
    Log expected = {"BeforeOpen", "AfterOpen"};
    // With 0 rows the expected log is only BeforeOpen, AfterOpen; with 2 rows AfterScroll follows.
    if (rows > 0) expected.push_back("AfterScroll");
    EXPECT_EQ(ds->log, expected) << rows;
  }
}

// The handler's action decides the outcome: daRetry repeats the operation, daAbort ends with
// EAbort, daFail ends with EDatabaseError.
TEST(DataSetEvents, ErrorEventsRetryAbortOrFail) {
  struct Case {
    const char* name;
    TDataAction action;
    std::function<void(TTestDataSet&)> arm;
    std::function<void(TTestDataSet&)> act;
    Log expected;
    bool throwsAbort, throwsError;
    TDataSetState stateAfter;
  };
  // The expected logs read failPost, failDelete and failEdit as counts of failing attempts:
  // failDelete = 2 with daRetry gives two DeleteError entries before AfterDelete.
  const Case cases[] = {
      {"post retried",
       daRetry,
       [](TTestDataSet& ds) { ds.failPost = 1; },
       [](TTestDataSet& ds) {
         ds.Edit();
         ds.FieldByName("Name")->SetAsString("new");
         ds.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "PostError", "AfterPost"},
       false,
       false,
       dsBrowse},
      {"post failed",
       daFail,
       [](TTestDataSet& ds) { ds.failPost = 1; },
       [](TTestDataSet& ds) {
         ds.Edit();
         ds.FieldByName("Name")->SetAsString("new");
         ds.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "PostError"},
       false,
       true,
       dsEdit},
      {"delete aborted",
       daAbort,
       [](TTestDataSet& ds) { ds.failDelete = 1; },
       [](TTestDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "DeleteError"},
       true,
       false,
       dsBrowse},
      {"delete retried",
       daRetry,
       [](TTestDataSet& ds) { ds.failDelete = 2; },
       [](TTestDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "DeleteError", "DeleteError", "AfterDelete", "AfterScroll"},
       false,
       false,
       dsBrowse},
      {"edit failed",
       daFail,
       [](TTestDataSet& ds) { ds.failEdit = 1; },
       [](TTestDataSet& ds) { ds.Edit(); },
       {"BeforeEdit", "EditError"},
       false,
       true,
       dsBrowse},
      {"edit aborted",
       daAbort,
       [](TTestDataSet& ds) { ds.failEdit = 1; },
       [](TTestDataSet& ds) { ds.Edit(); },
       {"BeforeEdit", "EditError"},
       true,
       false,
       dsBrowse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = MakeDataSet(2);
    ds->LogEvents();
    // A factory: it captures the dataset by reference and the case's action by value, and returns
    // one handler per event name, so all three error events share it.
    auto handler = [&ds, action = c.action](const char* name) {
      return [&ds, action, name](TDataSet*, EDatabaseError& e, TDataAction& a) {
        // Requiring "injected" in the message ties the handler to the failure armed by the test
        // dataset, not to some other error.
        EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos);
        ds->log.push_back(name);
        // a is an out parameter; setting it is what chooses retry, abort or fail.
        a = action;
      };
    };
    ds->SetOnPostError(handler("PostError"));
    ds->SetOnDeleteError(handler("DeleteError"));
    ds->SetOnEditError(handler("EditError"));
    c.arm(*ds);
    bool aborted = false, failed = false;
    try {
      c.act(*ds);
    } catch (const EAbort&) {
      aborted = true;
    } catch (const EDatabaseError&) {
      failed = true;
    }
    EXPECT_EQ(ds->log, c.expected);
    EXPECT_EQ(aborted, c.throwsAbort);
    EXPECT_EQ(failed, c.throwsError);
    // A failed post is expected to stay in dsEdit, keeping the edit, while a failed or aborted
    // edit or delete stays in dsBrowse.
    EXPECT_EQ(ds->State(), c.stateAfter);
  }
}

TEST(DataSetEditing, PostedValuesReachTheRowsAndCancelDropsThem) {
  auto ds = MakeDataSet(3);
  // On the second record, so the old value seen during the edit is "r2".
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("changed");
  EXPECT_TRUE(ds->Modified());
  EXPECT_EQ(ds->FieldByName("Name")->OldValue(), TVariant("r2"));
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "changed");
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("dropped");
  // Cancel drops only the unposted "dropped"; the posted "changed" remains.
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "changed");
  // Insert places the record before the active one and makes it current.
  ds->Insert();
  ds->FieldByName("Id")->SetAsInteger(9);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 9);
  // The insert happened on record 2, so the new record takes number 2 and the old second record
  // moves to 3; the count becomes 4.
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(ds->RecordCount(), 4);
}

TEST(DataSetEditing, RefusalsCarryTheLibraryMessages) {
  auto ds = MakeDataSet(1);
  // Returns the caught message, or "no error", so each check compares the full text and a missing
  // refusal shows up plainly.
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // MakeDataSet leaves the dataset in browse mode, so a field write is refused.
  EXPECT_EQ(message([&] { ds->FieldByName("Name")->SetAsString("x"); }),
            "People: Dataset not in edit or insert mode");
  EXPECT_EQ(message([&] { ds->FieldByName("Missing"); }), "People: Field 'Missing' not found");
  EXPECT_EQ(message([&] { ds->Post(); }), "People: Dataset not in edit or insert mode");
  // readOnly is set only around the Edit check and reset before the insert below.
  ds->readOnly = true;
  EXPECT_EQ(message([&] { ds->Edit(); }), "People: Cannot modify a read-only dataset");
  ds->readOnly = false;
  ds->FieldByName("Name")->SetRequired(true);
  ds->Insert();
  // The required-field message carries no "People: " prefix, unlike the other refusals.
  EXPECT_EQ(message([&] { ds->Post(); }), "Field 'Name' must have a value");
  ds->Cancel();
  ds->Close();
  EXPECT_EQ(message([&] { ds->First(); }), "People: Cannot perform this operation on a closed dataset");
  auto empty = MakeDataSet(0);
  EXPECT_EQ(message([&] { empty->Delete(); }), "People: Cannot perform this operation on an empty dataset");
  // A validation handler sees the new value and can refuse it.
  empty->FieldByName("Id")->SetOnValidate([](TField* f) {
    // DatabaseError is expected to raise the EDatabaseError that message() catches, carrying
    // "negative" as its text.
    if (f->AsInteger() < 0) DatabaseError("negative");
  });
  empty->Append();
  EXPECT_EQ(message([&] { empty->FieldByName("Id")->SetAsInteger(-1); }), "negative");
  // The refused -1 never reaches the record: the field of the appended record stays null.
  EXPECT_TRUE(empty->FieldByName("Id")->IsNull());
  empty->FieldByName("Id")->SetAsInteger(5);
  EXPECT_EQ(empty->FieldByName("Id")->AsInteger(), 5);
}

// Navigation behaves the same whatever the window size; the window holds at
// most BufferCount records and the link's active row follows the record.
class DataSetNavigation : public ::testing::TestWithParam<int> {};

TEST_P(DataSetNavigation, WalksBothWaysWithBofAndEof) {
  // Parameter 1, 3 or 8: a window smaller than, smaller than, or larger than the five records.
  int buffers = GetParam();
  auto ds = MakeDataSet(5);
  TDataSource source;
  RecordingLink link;
  // The buffer count is set on the link before it is attached; the dataset's BufferCount is
  // expected to take it over.
  link.SetBufferCount(buffers);
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  EXPECT_EQ(ds->BufferCount(), buffers);

  ds->First();
  EXPECT_TRUE(ds->Bof());
  // The window holds min(buffers, 5) records: 1, 3 or 5.
  EXPECT_EQ(ds->WindowRecordCount(), std::min(buffers, 5));
  std::vector<int> seen;
  while (!ds->Eof()) {
    seen.push_back(ds->FieldByName("Id")->AsInteger());
    EXPECT_GE(link.ActiveRecord(), 0);
    EXPECT_LT(link.ActiveRecord(), buffers);
    ds->Next();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  // Next on the last record sets Eof without moving, so Id stays 5.
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 5);  // Eof stays on the last record
  // MoveBy returns the distance actually moved: from record 5, -10 stops at record 1 after 4
  // steps, giving -4.
  EXPECT_EQ(ds->MoveBy(-10), -4);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 1);
  // From record 1, three steps reach record 4.
  EXPECT_EQ(ds->MoveBy(3), 3);
  EXPECT_EQ(ds->RecNo(), 4);
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 5);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 4);
  EXPECT_FALSE(ds->Eof());

  // The link's rows are consecutive records ending or starting around the active one.
  int active = link.ActiveRecord();
  std::vector<int> rows;
  for (int i = 0; i < link.RecordCount(); ++i) {
    // Moving the link's active row changes which window record the fields read, without scrolling
    // the dataset.
    link.SetActiveRecord(i);
    rows.push_back(ds->FieldByName("Id")->AsInteger());
  }
  // Restored so the fields point at the current record again; the check below expects Id 4.
  link.SetActiveRecord(active);
  ASSERT_EQ(static_cast<int>(rows.size()), std::min(buffers, 5));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], rows[i - 1] + 1);
  // The saved active row must be the record the dataset is on, Id 4.
  EXPECT_EQ(rows[static_cast<size_t>(active)], 4);
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 4);
}

TEST_P(DataSetNavigation, EmptyDataSetIsAtBothEnds) {
  auto ds = MakeDataSet(0);
  TDataSource source;
  RecordingLink link;
  link.SetBufferCount(GetParam());
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  // There is nowhere to move, so the distance moved is 0.
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_EQ(link.RecordCount(), 0);
  EXPECT_TRUE(ds->FieldByName("Id")->IsNull());
  // No record means an empty bookmark, which GotoBookmark ignores and CompareBookmarks orders
  // before any other.
  EXPECT_TRUE(ds->GetBookmark().empty());
}

TEST_P(DataSetNavigation, DeletingKeepsTheWindowConsistent) {
  auto ds = MakeDataSet(4);
  TDataSource source;
  RecordingLink link;
  link.SetBufferCount(GetParam());
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  ds->Last();
  ds->Delete();  // the last record: the one before becomes current
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 3);
  ds->First();
  ds->Delete();  // the first record: the next one becomes current
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 2);
  EXPECT_EQ(ds->RecordCount(), 2);
  // Two records remain, so the window shrinks to min(buffers, 2).
  EXPECT_EQ(ds->WindowRecordCount(), std::min(GetParam(), 2));
}

INSTANTIATE_TEST_SUITE_P(Buffers, DataSetNavigation, ::testing::Values(1, 3, 8));

TEST(DataSetBookmarks, GotoCompareAndValidity) {
  auto ds = MakeDataSet(5);
  // From the first record, two steps reach Id 3.
  ds->MoveBy(2);
  TBookmark third = ds->GetBookmark();
  ds->Next();
  TBookmark fourth = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(third, fourth), -1);
  EXPECT_EQ(ds->CompareBookmarks(fourth, third), 1);
  // The empty bookmark compares as lower than any real one.
  EXPECT_EQ(ds->CompareBookmarks({}, third), -1);
  ds->First();
  ds->LogEvents();
  ds->GotoBookmark(third);
  EXPECT_EQ(ds->FieldByName("Id")->AsInteger(), 3);
  EXPECT_EQ(ds->log, (Log{"BeforeScroll", "AfterScroll"}));
  ds->GotoBookmark({});  // nothing happens
  EXPECT_EQ(ds->log.size(), 2u);
  // Deletes record 3, the current one; its bookmark becomes invalid while the fourth's stays
  // valid.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(third));
  EXPECT_THROW(ds->GotoBookmark(third), EDatabaseError);
  EXPECT_TRUE(ds->BookmarkValid(fourth));
}

TEST(DataSetControls, DisabledControlsSeeOneChangeWhenReenabled) {
  auto ds = MakeDataSet(5);
  TDataSource source;
  RecordingLink link;
  int dataChanges = 0;
  source.SetOnDataChange([&](TDataSource*, TField*) { ++dataChanges; });
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  // Attaching raises notifications; both counters are reset so only what follows is checked.
  link.events.clear();
  dataChanges = 0;

  ds->DisableControls();
  // Disabling nests: after two calls the first EnableControls at 737 still leaves controls off,
  // and links are told nothing.
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("quiet");
  ds->Post();
  ds->Last();
  ds->EnableControls();
  EXPECT_TRUE(link.events.empty());
  ds->EnableControls();
  EXPECT_FALSE(ds->ControlsDisabled());
  // The scroll, edit, post and Last done while disabled reach the link as a single DataSetChanged
  // and the source as one data change.
  EXPECT_EQ(link.events, (Log{"DataSetChanged"}));
  EXPECT_EQ(dataChanges, 1);

  // A state change while disabled reaches the link once controls return.
  link.events.clear();
  ds->DisableControls();
  ds->Edit();
  ds->EnableControls();
  // The state change made while disabled is delivered first, as "Editing", then the refresh.
  EXPECT_EQ(link.events, (Log{"Editing", "DataSetChanged"}));
  EXPECT_TRUE(link.Editing());
}

TEST(DataSetLinks, LinksFollowStateScrollAndFieldChanges) {
  auto ds = MakeDataSet(3);
  ds->Close();
  TDataSource source;
  RecordingLink link;
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  // Before Open the link is attached but inactive.
  EXPECT_FALSE(link.Active());
  ds->Open();
  EXPECT_TRUE(link.Active());
  link.events.clear();
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("x");
  ds->Cancel();
  ds->Close();
  // Next gives "Scrolled 1"; Edit gives "Editing" and a whole-record change; the field set gives
  // "FieldChanged"; Cancel gives "NotEditing" and a refresh; Close gives "ActiveChanged".
  EXPECT_EQ(link.events, (Log{"Scrolled 1", "Editing", "RecordChanged", "FieldChanged", "NotEditing",
                              "DataSetChanged", "ActiveChanged"}));
}

TEST(DataSetLinks, FieldDataLinkBindsByNameAndWritesBackOnPost) {
  auto ds = MakeDataSet(2);
  TDataSource source;
  source.SetDataSet(ds.get());
  TFieldDataLink link;
  std::string shown;
  std::string typed = "typed";
  // A link without a field shows an empty string.
  link.SetOnDataChange([&] { shown = link.Field() ? link.Field()->AsString() : ""; });
  // Called at Post for a modified link, writing the control's text into the field.
  link.SetOnUpdateData([&] { link.Field()->SetAsString(typed); });
  link.SetDataSource(&source);
  link.SetFieldName("Name");
  EXPECT_EQ(shown, "r1");
  ds->Next();
  EXPECT_EQ(shown, "r2");
  // Edit through the link is expected to put the dataset into edit and return true, since AutoEdit
  // has not been turned off.
  EXPECT_TRUE(link.Edit());
  // Marking the link modified is what makes Post call OnUpdateData.
  link.Modified();
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "typed");
  source.SetAutoEdit(false);
  // With AutoEdit off and the dataset back in browse, the link cannot start an edit.
  EXPECT_FALSE(link.Edit());
  // An unknown field name is refused with EDatabaseError.
  EXPECT_THROW(link.SetFieldName("Nope"), EDatabaseError);
}

// A source moved from one open dataset to another (a view switch) binds its
// field links to the new dataset's field: they show its record, an edit goes
// to it, and the dataset left is not touched.
TEST(DataSetLinks, ASourceSwitchedBetweenOpenDataSetsRebindsItsFieldLinks) {
  auto all = MakeDataSet(3);
  auto found = MakeDataSet(3);
  // found sits on its last record, so the link starts out showing "r3".
  found->Last();
  TDataSource source;
  source.SetDataSet(found.get());
  TFieldDataLink link;
  std::string shown;
  link.SetOnDataChange([&] { shown = link.Field() ? link.Field()->AsString() : ""; });
  link.SetOnUpdateData([&] { link.Field()->SetAsString("typed"); });
  link.SetDataSource(&source);
  link.SetFieldName("Name");
  RecordingLink grid;
  grid.SetDataSource(&source);
  ASSERT_EQ(shown, "r3");
  // Switches to all, back to found, then to all again; from is always the dataset just left.
  for (TTestDataSet* to : {all.get(), found.get(), all.get()}) {
    TTestDataSet* from = to == all.get() ? found.get() : all.get();
    SCOPED_TRACE(to == all.get() ? "to all" : "to found");
    grid.events.clear();
    source.SetDataSet(to);
    EXPECT_EQ(link.Field()->DataSet(), to);
    EXPECT_EQ(shown, to->FieldByName("Name")->AsString());
    EXPECT_NE(std::find(grid.events.begin(), grid.events.end(), "ActiveChanged"), grid.events.end());
    // The dataset left must stay in browse: the switch neither edits nor closes it.
    EXPECT_EQ(from->State(), dsBrowse);
  }
  ASSERT_TRUE(link.Edit());
  link.Modified();
  // The last switch was to all, so the edit lands in all's current record while found keeps "r3".
  all->Post();
  EXPECT_EQ(all->FieldByName("Name")->AsString(), "typed");
  EXPECT_EQ(found->FieldByName("Name")->AsString(), "r3");
}

// What a control does when its link tells it (showing a long value, it lets
// the window's events run) may free that link, a link after it, the source
// telling it or a source after that one (its window closed). Nothing freed is
// touched, the dataset's operation ends, and what is left still follows it.
TEST(DataSetLinks, WhatAControlFreesWhileToldIsNotTouchedAgain) {
  enum class TVictim { ItsLink, LaterLink, ItsSource, LaterSource };
  const struct {
    const char* name;
    TVictim victim;
  } victims[] = {
      {"its link", TVictim::ItsLink},
      {"a later link", TVictim::LaterLink},
      {"its source", TVictim::ItsSource},
      {"a later source", TVictim::LaterSource},
  };
  const struct {
    const char* name;
    bool editFirst;
    // Receives the first link so the edit case can go through it.
    std::function<void(TTestDataSet&, TFieldDataLink*)> act;
    TDataSetState after;
  } acts[] = {
      {"scroll", false, [](TTestDataSet& ds, TFieldDataLink*) { ds.Next(); }, dsBrowse},
      {"close", false, [](TTestDataSet& ds, TFieldDataLink*) { ds.Close(); }, dsInactive},
      {"edit through the link", false, [](TTestDataSet&, TFieldDataLink* link) { link->Edit(); }, dsEdit},
      {"field set", true, [](TTestDataSet& ds, TFieldDataLink*) { ds.FieldByName("Name")->SetAsString("x"); },
       dsEdit},
  };
  for (const auto& v : victims) {
    for (const auto& a : acts) {
      SCOPED_TRACE(std::string(a.name) + " frees " + v.name);
      auto ds = MakeDataSet(3);
      auto source = std::make_unique<TDataSource>();
      auto laterSource = std::make_unique<TDataSource>();
      auto link = std::make_unique<TFieldDataLink>();
      auto laterLink = std::make_unique<TFieldDataLink>();
      auto laterSourcesLink = std::make_unique<TFieldDataLink>();
      source->SetDataSet(ds.get());
      laterSource->SetDataSet(ds.get());
      // Counts notifications per link pointer; only reset after the act, then read for the links
      // still alive.
      std::map<TFieldDataLink*, int> told;
      // armed keeps setup notifications from SetDataSource and SetFieldName from freeing anything,
      // and lets the freeing happen once.
      bool armed = false;
      auto onChange = [&](TFieldDataLink* which) {
        return [&, which] {
          ++told[which];
          // Only a notification to the first link frees the victim.
          if (which != link.get() || !armed) return;
          armed = false;
          switch (v.victim) {
            case TVictim::ItsLink:
              link.reset();
              break;
            case TVictim::LaterLink:
              laterLink.reset();
              break;
            case TVictim::ItsSource:
              source.reset();
              break;
            case TVictim::LaterSource:
              laterSource.reset();
              break;
          }
        };
      };
      // link and laterLink share source; laterSourcesLink is on laterSource, the source attached
      // second.
      for (auto [l, s] : {std::pair{link.get(), source.get()}, std::pair{laterLink.get(), source.get()},
                          std::pair{laterSourcesLink.get(), laterSource.get()}}) {
        l->SetOnDataChange(onChange(l));
        l->SetOnActiveChange(onChange(l));
        l->SetDataSource(s);
        l->SetFieldName("Name");
      }
      if (a.editFirst) ds->Edit();
      armed = true;
      a.act(*ds, link.get());
      // armed is cleared only inside the callback, so this proves the first link was told during
      // the act.
      EXPECT_FALSE(armed) << "the control was not told";
      EXPECT_EQ(ds->State(), a.after);

      // What is left follows the dataset still.
      if (!ds->Active()) ds->Open();
      // Reopening a closed dataset and cancelling any edit brings it back to browse, so Last can
      // scroll.
      ds->Cancel();
      told.clear();
      ds->Last();
      for (TFieldDataLink* l : {link.get(), laterLink.get(), laterSourcesLink.get()}) {
        // Freed links are null after reset and are skipped.
        if (l == nullptr) continue;
        const bool attached = l->DataSource() != nullptr;
        // A link whose source was freed is expected to report no DataSource and to receive
        // nothing; attached links must be told.
        EXPECT_EQ(told[l] > 0, attached);
        if (attached) {
          EXPECT_EQ(l->Field()->AsString(), "r3");
        }
      }
    }
  }
}

// A detail dataset that follows a master source.
class DetailDataSet : public TTestDataSet {
 public:
  // The master link is built with this dataset, which it drives on master changes.
  DetailDataSet() : link(this) {}
  // Returning the master source is what the cycle check follows from the detail back to its
  // master.
  TDataSource* GetDataSource() override { return link.DataSource(); }
  TMasterDataLink link;
};

TEST(DataSetLinks, MasterLinkReportsMasterChangesAndRefusesCycles) {
  auto master = MakeDataSet(3);
  DetailDataSet detail;
  detail.AddColumn("Id", ftInteger);
  detail.Open();
  TDataSource masterSource;
  masterSource.SetDataSet(master.get());
  Log log;
  detail.link.SetOnMasterChange([&] { log.push_back("change " + master->FieldByName("Id")->AsString()); });
  detail.link.SetOnMasterDisable([&] { log.push_back("disable"); });
  // Naming fields before a source logs "disable"; attaching then logs "change 1".
  detail.link.SetFieldNames("Id");
  detail.link.SetDataSource(&masterSource);
  master->Next();
  master->Edit();
  master->FieldByName("Name")->SetAsString("not a link field");
  master->FieldByName("Id")->SetAsInteger(7);
  master->Cancel();
  // Next logs "change 2", Edit "change 2", setting Id "change 7", Cancel "change 2", Close
  // "disable".
  master->Close();
  // Naming the fields before the link has a source disables; entering the
  // edit is a record change; a change of a non-link field is not.
  EXPECT_EQ(log, (Log{"disable", "change 1", "change 2", "change 2", "change 7", "change 2", "disable"}));
  // With the master closed the link holds no fields.
  EXPECT_EQ(detail.link.Fields().size(), 0u);

  // The master source may not show the detail dataset, nor a dataset that follows it.
  try {
    // detail follows masterSource, so showing detail in masterSource would close a loop and is
    // refused.
    masterSource.SetDataSet(&detail);
    FAIL() << "cycle accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular data links are not allowed.");
  }
  // The refused assignment leaves the source on its old dataset.
  EXPECT_EQ(masterSource.DataSet(), master.get());
}

TEST(DataSetFields, CalculatedFieldsAreComputedPerRecord) {
  TTestDataSet ds;
  ds.AddColumn("Id", ftInteger);
  // Fields created with the dataset as owner are persistent; the test expects them to survive
  // close and open.
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("Id");
  id->SetDataSet(&ds);
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  // Runs per record and on each field change: Id 4 gives 8, Id 6 gives 12, Id 10 gives 20.
  ds.SetOnCalcFields([&](TDataSet*) { twice->SetAsInteger(id->AsInteger() * 2); });
  ds.Open();
  ds.AppendRecord({TVariant(4)});
  ds.AppendRecord({TVariant(6)});
  ds.First();
  EXPECT_EQ(twice->AsInteger(), 8);
  ds.Next();
  EXPECT_EQ(twice->AsInteger(), 12);
  ds.Edit();
  id->SetAsInteger(10);  // recalculated on the change
  EXPECT_EQ(twice->AsInteger(), 20);
  // A semicolon-separated list returns a variant array of the values in order.
  EXPECT_EQ(ds.FieldValues("Id;Twice"), TVariant({TVariant(10), TVariant(20)}));
  ds.Cancel();
  // Persistent fields survive close and open.
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 2);
  // FindField matches "twice" to "Twice", so lookup ignores case.
  EXPECT_EQ(ds.FindField("twice"), twice);
}

TEST(DataSetFilter, OnFilterRecordHidesRecordsAndSurvivesHandlerErrors) {
  auto ds = MakeDataSet(6);
  ds->SetOnFilterRecordValue([](TDataSet* d, bool& accept) {
    int id = d->FieldByName("Id")->AsInteger();
    // Record 5 throws instead of deciding, to test that a handler error does not stop navigation.
    if (id == 5) throw EDatabaseError("bad record");
    accept = id % 2 == 0;
  });
  ds->SetFilteredValue(true);
  ds->First();
  std::vector<int> seen;
  for (; !ds->Eof(); ds->Next()) seen.push_back(ds->FieldByName("Id")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{2, 4, 5, 6}));  // the failing record counts as accepted
  // The thrown error is expected to go through HandleException, which the test dataset logs.
  EXPECT_NE(std::find(ds->log.begin(), ds->log.end(), "HandleException"), ds->log.end());
}

TEST(Components, OwnersFreeWhatTheyOwnAndTellWatchers) {
  struct Watcher : TComponent {
    TComponent* gone = nullptr;
    void Notification(TComponent* c, TOperation op) override {
      TComponent::Notification(c, op);
      // Records only removals, which is the notice sent when a watched component is freed.
      if (op == TOperation::opRemove) gone = c;
    }
  };
  Watcher watcher;
  auto* form = new TComponent();
  auto* ds = new TTestDataSet(form);
  ds->SetName("Names");
  auto* src = new TDataSource(form);
  src->SetDataSet(ds);
  // The lookup finds "Names" under "names", so names compare without case.
  EXPECT_EQ(form->FindComponent("names"), ds);
  // A second name differing only in case is refused; the new source still belongs to form and is
  // freed with it.
  EXPECT_THROW((new TDataSource(form))->SetName("NAMES"), EDatabaseError);
  watcher.FreeNotification(ds);
  // Deleting the owner frees the dataset and the source; the watcher registered by
  // FreeNotification is told of the dataset.
  delete form;
  EXPECT_EQ(watcher.gone, ds);
}

}  // namespace
}  // namespace platform::data
