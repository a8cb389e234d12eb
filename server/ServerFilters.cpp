// TServerCursors: the filters of a client's cursors. Each lives on the
// server's cursor; the client knows it by a handle given here, valid only
// with the cursor it was added to.
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpValidate.h"
#include "server/ServerCallbacks.h"
#include "server/ServerCursors.h"

namespace ostrel::server {
namespace {

[[noreturn]] void RefuseFilter(const std::string& text) {
  ReportEngineError(OSTREL_REMOTEINVREQUEST, {.Text = text});
}

bool BindColumnThunk(void* owner, TExpToken* node) {
  return static_cast<TDataCursor*>(owner)->BindFilterColumn(node);
}

}  // namespace

TServerCursors::TFilterSlot& TServerCursors::FilterOf(int32_t handle, int32_t filter) {
  const auto it = filters_.find(filter);
  if (it == filters_.end() || it->second.Cursor != handle) RefuseFilter("unknown filter handle");
  return it->second;
}

int32_t TServerCursors::Register(int32_t handle, TFilter* filter) {
  const int32_t id = nextFilter_++;
  filters_[id] = TFilterSlot{handle, filter};
  return id;
}

void TServerCursors::ForgetFilters(int32_t handle) {
  for (auto it = filters_.begin(); it != filters_.end();) {
    it = it->second.Cursor == handle ? filters_.erase(it) : std::next(it);
  }
}

void TServerCursors::AddExprFilter(int32_t handle, const std::vector<uint8_t>& flatTree,
                                   const TFilterRequest& request, TRemoteWriter& reply, bool linked) {
  TDataCursor& cursor = OpenCursorOf(handle);
  // A tree whose lengths, counts or shape do not hold is refused as a
  // damaged request (15002) before anything is built from it.
  TExpToken* loaded = nullptr;
  const int32_t read = linked ? LoadExpTreeLinked(flatTree.data(), flatTree.size(), loaded, OSTREL_UNCOMPRESS)
                              : LoadExpTree(flatTree.data(), flatTree.size(), loaded, OSTREL_UNCOMPRESS);
  TExpTreePtr tree(loaded);
  if (!tree || static_cast<size_t>(read) != flatTree.size()) RefuseFilter("the filter expression is malformed");
  if (linked) UnlinkExpTreeArgs(tree.get(), OSTREL_UNCOMPRESS);
  // Nothing the client says about a column is taken: each is bound again by
  // its name to this table's field, and the whole tree is checked as a
  // filter typed here would be.
  ValidateExpTree(OSTREL_INVALIDFILTER, cursor.GetDatabaseName(), cursor.TableName(), false, true,
                  BindColumnThunk, &cursor, nullptr, tree.get(), "filter expression");
  if (tree->DataType != fldBoolean) RefuseFilter("the filter expression is not boolean");
  TFilterOptions options;
  options.AfterOthers = request.AfterOthers;
  options.WeighRanges = request.WeighRanges;
  options.EstimateCounts = request.EstimateCounts;
  options.OwnsTree = true;
  TFilter* filter = cursor.AddFilter({}, options, nullptr, nullptr, tree.release());
  reply.AddInt32(Register(handle, filter));
  reply.AddUInt8(filter->OptimizationLevel());
}

void TServerCursors::AddCallbackFilter(int32_t handle, const TFilterRequest& request, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  if (callbacks_ == nullptr) RefuseFilter("callback filters are not served");
  TFilterOptions options;
  options.AfterOthers = request.AfterOthers;
  options.WeighRanges = request.WeighRanges;
  options.EstimateCounts = request.EstimateCounts;
  TFilter* filter = cursor.AddFilter({}, options, &TClientCallbacks::FilterThunk, callbacks_, nullptr);
  reply.AddInt32(Register(handle, filter));
}

void TServerCursors::ChangeFilter(uint16_t code, int32_t handle, const std::vector<uint8_t>& key, bool bof,
                                  bool eof, int32_t filter, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  TFilter* target = filter == 0 ? nullptr : FilterOf(handle, filter).Filter;
  switch (code) {
    case REQUEST_DROPFILTER:
      if (filter == 0) {
        ForgetFilters(handle);
      } else {
        filters_.erase(filter);
      }
      cursor.DropFilter(target);
      break;
    case REQUEST_ACTIVATEFILTER:
      cursor.ActivateFilter(target);
      break;
    default:
      cursor.DeactivateFilter(target);
      break;
  }
  WriteCursorState(Find(handle), reply, nullptr);
}

}  // namespace ostrel::server
