/*
 * Lays a band's elements out in order into one TBandLayout and marks each laid item with the
 * band's kind.
 */
#include "desktop/report/ReportBand.h"

namespace desktop::report {

TBandLayout TReportBand::Layout(TLayoutContext& context, double width) {
  TBandLayout layout;
  layout.context = &context;
  layout.width = width;
  for (const auto& element : elements) element->Layout(layout);
  for (TLaidItem& laid : layout.items) {
    laid.item.band = kind;
  }
  return layout;
}

}  // namespace desktop::report
