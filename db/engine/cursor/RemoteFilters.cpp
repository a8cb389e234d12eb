// TRemoteCursor: the filters of a remote cursor. The server keeps and
// applies them; the client's list keeps the same filters, in the same
// order, so that the server's questions about records (kind 1) reach the
// right routine and the dataset sees the filters it added.
#include <algorithm>
#include <memory>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"
#include "db/storage/DataFile.h"

namespace ostrel {
namespace {

// The flat form the server reads: the linked layout for servers before the
// argument lists travelled.
std::vector<uint8_t> FlatTree(const TExpToken* tree, int64_t serverVersion) {
  std::vector<uint8_t> flat;
  if (serverVersion >= kRemoteFlatArgsVersion) {
    SaveExpTree(tree, flat);
  } else {
    TExpTreePtr linked(CopyExpTree(tree));
    // Sent anyway, the server would test records against another condition.
    if (!LinkExpTreeArgs(linked.get())) {
      ReportEngineError(OSTREL_INVALIDFILTER, {}, {}, {}, {}, {}, {},
                        "The filter expression cannot be sent to a database server older than version 30400");
    }
    SaveExpTreeLinked(linked.get(), flat);
  }
  return flat;
}

}  // namespace

void TRemoteCursor::AddFilterAnswers(TRemoteCallbackAnswers& answers) {
  TDataCursor& c = owner_;
  // A question for each record the server tests; records other users
  // added since the last reply leave room for as many again.
  const uint32_t slots = c.IsOpen() ? c.DataFileObject().GetPhysicalRecordCount() : 0;
  answers.MaxFilterQuestions = slots + TRemoteCursorCalls::kNotificationCap;
  answers.FilterRecord = [&c](std::span<const uint8_t> record, int32_t value) {
    for (TFilter* f : c.FilterList()) {
      if (f->IsCallback())
        return f->Callback()(f->UserData(), c, record.data(), static_cast<uint32_t>(value));
    }
    return false;
  };
}

void TRemoteCursor::AddFilter(TFilter& filter) {
  const bool recent = owner_.GetServerVersion() >= 31100;
  const TFilterOptions& o = filter.Options();
  if (filter.IsCallback()) {
    TRemoteWriter& w = Connection().BeginRequest(REQUEST_ADDCALLBACKFILTER);
    w.AddInt32(calls_.Handle());
    w.AddBool(o.AfterOthers);
    w.AddBool(o.WeighRanges);
    if (recent) w.AddBool(o.EstimateCounts);
    filter.SetRemote(Call(false).ReadInt32(), 0);
    return;
  }
  const std::vector<uint8_t> flat = FlatTree(filter.Tree(), owner_.GetServerVersion());
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_ADDEXPRFILTER);
  w.AddInt32(calls_.Handle());
  w.AddInt32(static_cast<int32_t>(flat.size()));
  w.AddItem(flat.data(), flat.size());
  w.AddBool(o.OwnsTree);
  w.AddBool(o.AfterOthers);
  w.AddBool(o.WeighRanges);
  if (recent) w.AddBool(o.EstimateCounts);
  TRemoteReader& reply = Call(false);
  const int32_t handle = reply.ReadInt32();
  const uint8_t level = reply.ReadUInt8();
  if (level > 2) ReportEngineError(OSTREL_UNCOMPRESS);
  filter.SetRemote(handle, level);
}

void TRemoteCursor::DropFilter(TFilter* filter) {
  TDataCursor& c = owner_;
  std::vector<TFilter*>& list = c.FilterList();
  int32_t handle = 0;
  bool found = false;
  if (filter != nullptr) {
    const auto it = std::find(list.begin(), list.end(), filter);
    if (it != list.end()) {
      found = true;
      handle = filter->RemoteHandle();
      list.erase(it);
      delete filter;
    }
  } else {
    for (TFilter* f : list) delete f;
    list.clear();
  }
  c.UpdateBitmapMode();
  if (filter != nullptr && !found) c.RaiseIfError(OSTREL_NOSUCHFILTER);
  if (!c.IsOpen() || !serverOpen_) return;
  BeginPositioned(REQUEST_DROPFILTER).AddInt32(handle);
  // Not sent again: a second drop of the same filter is refused.
  ReadState(Call(false));
}

void TRemoteCursor::SetFilterActive(TFilter* filter, bool active) {
  TDataCursor& c = owner_;
  std::vector<TFilter*>& list = c.FilterList();
  if (filter != nullptr) {
    if (std::find(list.begin(), list.end(), filter) == list.end()) {
      c.UpdateBitmapMode();
      c.RaiseIfError(OSTREL_NOSUCHFILTER);
    }
    filter->SetActive(active);
  } else {
    for (TFilter* f : list) f->SetActive(active);
  }
  c.UpdateBitmapMode();
  if (!c.IsOpen() || !serverOpen_) return;
  BeginPositioned(active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER)
      .AddInt32(filter != nullptr ? filter->RemoteHandle() : 0);
  // Setting a filter's state twice leaves it the same.
  ReadState(Call(true));
}

void TRemoteCursor::CopyFiltersTo(TDataCursor& clone) {
  for (const TFilter* f : owner_.Filters()) {
    TFilterOptions options = f->Options();
    options.OwnsTree = f->Tree() != nullptr;
    TExpToken* tree = f->Tree() != nullptr ? CopyExpTree(f->Tree()) : nullptr;
    auto copy = std::make_unique<TFilter>(clone, f->Callback(), f->UserData(), options, tree);
    copy->SetActive(f->Active());
    clone.FilterList().push_back(copy.release());
  }
  clone.UpdateBitmapMode();
}

}  // namespace ostrel
