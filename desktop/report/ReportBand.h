// TReportBand: one horizontal strip of a report (title, page header, column
// header, detail, child, page footer or summary) holding elements placed in
// mm from its top left corner.
//
// Before the band prints, its before-print handler may change its elements
// or clear the print flag to skip the band (and the child bands that follow
// it) this time. A child band prints after each printing of the band it
// follows. A band grows when a stretching element needs more room.
#pragma once

#include <QColor>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/report/DisplayList.h"
#include "desktop/report/ReportElements.h"

namespace desktop::report {

class TReportBand;
using TBandBeforePrint = std::function<void(TReportBand& band, bool& print)>;

class TReportBand {
 public:
  TReportBand(TBandKind kind, double height, std::string name = {})
      : kind(kind), height(height), name(std::move(name)) {}

  // Adds an element of type T at (left, top) with the given size; the band
  // owns it and the reference stays valid for the band's life.
  template <class T>
  T& Add(std::string elementName, double left, double top, double width, double height) {
    auto element = std::make_unique<T>(std::move(elementName));
    element->left = left;
    element->top = top;
    element->width = width;
    element->height = height;
    T& result = *element;
    elements.push_back(std::move(element));
    return result;
  }
  // Lays the elements out for a band `width` mm wide.
  TBandLayout Layout(TLayoutContext& context, double width);

  TBandKind kind;
  double height;  // mm
  std::string name;
  bool ruledTop = false;
  bool ruledBottom = false;
  double ruleWidth = 1;           // points
  QColor color;                   // invalid: no background
  bool forceNewPage = false;      // start a new page before each printing
  TReportBand* parent = nullptr;  // the band a child band follows
  TBandBeforePrint beforePrint;
  std::vector<std::unique_ptr<TReportElement>> elements;
};

}  // namespace desktop::report
