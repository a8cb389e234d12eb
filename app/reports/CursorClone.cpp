/*
 * Gives a report its own clone of the source dataset's engine cursor. A clone that carries a
 * copied result set is held here and closed on teardown.
 */
#include "app/reports/CursorClone.h"

namespace mavrel::reports {

TCursorClone::TCursorClone(ostrel::TOstrelDataSet& source) : source_(source) {
  SetName(source.Name() + "Clone");
  Open();
}

TCursorClone::~TCursorClone() { CloseForDestruction(); }

ostrel::TDataCursor* TCursorClone::CreateEngineCursor() {
  if (source_.Cursor() == nullptr) return nullptr;
  std::unique_ptr<ostrel::TDataCursor> clone = source_.Cursor()->CloneCursor();
  if (!clone->ResultSet()) return clone.release();
  resultClone_ = std::move(clone);
  return resultClone_.get();
}

void TCursorClone::DestroyEngineCursor() {
  // The base tears down first; only after that is the held clone closed and freed.
  TOstrelDataSet::DestroyEngineCursor();
  if (resultClone_ != nullptr) {
    resultClone_->CloseCursor();
    resultClone_.reset();
  }
}

}  // namespace mavrel::reports
