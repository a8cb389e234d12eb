// TRemoteCursor: the filters of a remote cursor. The server keeps and
// applies them; the client's list keeps the same filters, in the same
// order, so that the server's questions about records (kind 1) reach the
// right routine and the dataset sees the filters it added.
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
      ReportEngineError(OSTREL_INVALIDFILTER,
                        {.Text = "The filter expression cannot be sent to a database server older than version 30400"});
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
    for (const TFilter* f : c.Filters()) {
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

void TRemoteCursor::DropFilter(int32_t handle) {
  if (!serverOpen_) return;
  BeginPositioned(REQUEST_DROPFILTER).AddInt32(handle);
  // Not sent again: a second drop of the same filter is refused.
  ReadState(Call(false));
}

void TRemoteCursor::SetFilterActive(int32_t handle, bool active) {
  if (!serverOpen_) return;
  BeginPositioned(active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER).AddInt32(handle);
  // Setting a filter's state twice leaves it the same.
  ReadState(Call(true));
}

}  // namespace ostrel
