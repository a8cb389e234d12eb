// TCursorClone: a read-only view of a shared dataset for one report run. It
// opens a clone of the dataset's engine cursor (same view, order and
// filters; it opens on the view's first record, not the source's current
// one: a report that prints one record reads it from the source), so a
// report walks its own cursor: the shared dataset does not
// move, fires no scroll event and its grid does not flicker, and later edits
// of the shared dataset cannot reach pages already generated.
#pragma once

#include <memory>

#include "db/components/OstrelDataSet.h"

namespace mavrel::reports {

class TCursorClone : public ostrel::TOstrelDataSet {
 public:
  // Opens the clone; `source` must be open. The clone does not follow the
  // source after this: it is a snapshot of the source's view.
  explicit TCursorClone(ostrel::TOstrelDataSet& source);
  ~TCursorClone() override;

 protected:
  ostrel::TDataCursor* CreateEngineCursor() override;
  void DestroyEngineCursor() override;

 private:
  ostrel::TOstrelDataSet& source_;
  // The dataset leaves a copied result's cursor to its owner: that is us.
  std::unique_ptr<ostrel::TDataCursor> resultClone_;
};

}  // namespace mavrel::reports
