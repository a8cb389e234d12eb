#include "desktop/report/ReportRun.h"

#include <algorithm>
#include <numeric>

#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "desktop/report/ReportError.h"

namespace desktop::report {
namespace {
constexpr double kEps = 1e-6;
}

TReportDocument TReportRun::Run() {
  time_ = report_.printTime.value_or(QDateTime::currentDateTime());
  doc_.title = report_.title;
  doc_.landscape = report_.landscape;
  doc_.saveAllowed = report_.saveAllowed;
  bool print = true;
  if (report_.beforePrint) report_.beforePrint(report_, print);
  if (!print) return std::move(doc_);
  platform::data::TDataSet* dataSet = report_.dataSet;
  if (dataSet == nullptr) {
    Walk();
    return std::move(doc_);
  }
  dataSet->DisableControls();
  try {
    Walk();
  } catch (...) {
    dataSet->EnableControls();
    throw;
  }
  dataSet->EnableControls();
  return std::move(doc_);
}

void TReportRun::Walk() {
  platform::data::TDataSet* dataSet = report_.dataSet;
  bool empty = true;
  if (dataSet != nullptr) {
    dataSet->First();
    empty = dataSet->Eof();
    if (empty && !report_.printIfEmpty) return;
  }
  NewPage();
  if (TReportBand* title = report_.Band(TBandKind::Title)) PrintBand(*title);
  if (TReportBand* header = report_.Band(TBandKind::ColumnHeader)) {
    inHeader_ = true;
    PrintBand(*header);
    inHeader_ = false;
    columnTop_ = y_;
    columnMaxY_ = std::max(columnMaxY_, y_);
  }
  TReportBand* detail = report_.Band(TBandKind::Detail);
  if (empty) {
    // No data set, or an empty one printed anyway: one pass on no record.
    noRecord_ = true;
    if (detail != nullptr) PrintBand(*detail);
    noRecord_ = false;
  } else {
    while (!dataSet->Eof()) {
      if (detail != nullptr) PrintBand(*detail);
      dataSet->Next();
    }
  }
  if (TReportBand* summary = report_.Band(TBandKind::Summary)) PrintBand(*summary);
  FinishPage(true);
}

void TReportRun::NewPage() {
  if (!doc_.pages.empty()) FinishPage(false);
  ++pageNo_;
  TReportPage page;
  page.number = pageNo_;
  page.width = report_.PageWidth();
  page.height = report_.PageHeight();
  doc_.pages.push_back(std::move(page));
  if (report_.onPage) report_.onPage(pageNo_);
  y_ = report_.topMargin;
  column_ = 0;
  pageHasBody_ = false;
  columnTop_ = y_;
  columnMaxY_ = y_;
  const bool saved = inHeader_;
  inHeader_ = true;
  if (TReportBand* header = report_.Band(TBandKind::PageHeader)) {
    if (pageNo_ > 1 || report_.firstPageHeader) PrintBand(*header);
  }
  columnTop_ = y_;
  if (pageNo_ > 1) {
    if (TReportBand* header = report_.Band(TBandKind::ColumnHeader)) PrintBand(*header);
  }
  inHeader_ = saved;
  columnTop_ = y_;
  columnMaxY_ = y_;
}

void TReportRun::FinishPage(bool last) {
  TReportBand* footer = report_.Band(TBandKind::PageFooter);
  if (footer == nullptr || (last && !report_.lastPageFooter)) return;
  y_ = report_.PageHeight() - report_.bottomMargin - footer->height;
  columnMaxY_ = y_;
  column_ = 0;
  const bool saved = inHeader_;
  inHeader_ = true;
  PrintBand(*footer);
  inHeader_ = saved;
}

double TReportRun::BottomLimit() const {
  double limit = report_.PageHeight() - report_.bottomMargin;
  if (TReportBand* footer = report_.Band(TBandKind::PageFooter)) limit -= footer->height;
  return limit;
}

bool TReportRun::IsColumnar(const TReportBand& band) const {
  const TReportBand* root = &band;
  while (root->kind == TBandKind::Child && root->parent != nullptr) root = root->parent;
  return root->kind == TBandKind::Detail || root->kind == TBandKind::ColumnHeader;
}

bool TReportRun::PrintBand(TReportBand& band) {
  bool print = true;
  if (band.beforePrint) band.beforePrint(band, print);
  if (!print) return false;
  if (band.kind == TBandKind::Detail && !noRecord_) ++detailCount_;
  const bool columnar = IsColumnar(band);
  if (!columnar && (column_ > 0 || columnMaxY_ > y_)) {
    y_ = std::max(y_, columnMaxY_);
    column_ = 0;
  }
  if (band.forceNewPage && pageHasBody_ && !inHeader_) NewPage();
  const double width = columnar ? report_.ColumnWidth() : report_.UsableWidth();
  TBandLayout layout = band.Layout(*this, width);
  const bool stretched = layout.stretchBottom > band.height + kEps;
  const double height = std::max(band.height, layout.stretchBottom);
  Place(band, std::move(layout.items), height, stretched, columnar);
  if (band.kind != TBandKind::PageHeader && band.kind != TBandKind::PageFooter &&
      band.kind != TBandKind::ColumnHeader) {
    pageHasBody_ = true;
  }
  for (const auto& child : report_.bands) {
    if (child->kind == TBandKind::Child && child->parent == &band) PrintBand(*child);
  }
  return true;
}

// A band taller than the room left is cut page by page. Its items keep the
// band's own coordinates and `shift` is how much of the band the pages
// before took: each page looks only at the items reaching up onto it (taken
// in order of their tops) and at those it leaves for the next, and a rich
// text's line ends are searched, not copied. A band of many thousand lines
// (a long memo) then costs its length, not its length times its pages.
void TReportRun::Place(TReportBand& band, std::vector<TLaidItem> items, double height, bool stretched,
                       bool columnar) {
  const int instance = ++instance_;
  bool first = true;
  bool cutting = false;     // set up once the band is cut for the first time
  std::vector<size_t> byTop;
  size_t next = 0;           // byTop[next..] lie below every page so far
  std::vector<size_t> near;  // items reaching up onto this page
  std::vector<double> used;  // how much of each rich text earlier pages showed
  double shift = 0;
  auto shifted = [&](size_t i) {
    TLaidItem laid{std::move(items[i].item), {}};
    laid.item.rect.translate(0, -shift);
    return laid;
  };
  while (true) {
    const double available = BottomLimit() - y_;
    const bool atTop = y_ <= columnTop_ + kEps;
    if (inHeader_ || height <= available + kEps || (atTop && (!stretched || available <= kEps))) {
      // Fits, or is a header, or is taller than a page and cannot be cut (or
      // the headers leave no room at all): it prints as it is.
      if (!cutting) {
        Emit(band, items, height, columnar, first, true, instance);
        return;
      }
      std::vector<size_t> rest = near;
      rest.insert(rest.end(), byTop.begin() + static_cast<std::ptrdiff_t>(next), byTop.end());
      std::sort(rest.begin(), rest.end());
      std::vector<TLaidItem> laid;
      laid.reserve(rest.size());
      for (size_t i : rest) laid.push_back(shifted(i));
      Emit(band, laid, height, columnar, first, true, instance);
      return;
    }
    if (!stretched) {
      NextColumnOrPage(columnar);
      continue;
    }
    if (!cutting) {
      cutting = true;
      byTop.resize(items.size());
      std::iota(byTop.begin(), byTop.end(), size_t{0});
      std::stable_sort(byTop.begin(), byTop.end(),
                       [&](size_t a, size_t b) { return items[a].item.rect.top() < items[b].item.rect.top(); });
      used.assign(items.size(), 0.0);
    }
    while (next < byTop.size() && items[byTop[next]].item.rect.top() - shift < available + kEps)
      near.push_back(byTop[next++]);
    std::sort(near.begin(), near.end());  // the band's own order, as each page met them
    double cut = FindCut(items, near, used, shift, available);
    if (cut <= kEps) {
      if (!atTop) {
        NextColumnOrPage(columnar);
        continue;
      }
      cut = available;  // nothing fits even on a fresh page: slice where the page ends
    }
    std::vector<TLaidItem> head;
    std::vector<size_t> stay;
    for (size_t i : near) {
      TDisplayItem& item = items[i].item;
      const QRectF r = item.rect.translated(0, -shift);
      if (r.bottom() <= cut + kEps) {
        head.push_back(shifted(i));
      } else if (r.top() >= cut - kEps) {
        stay.push_back(i);
      } else if (item.kind == TDisplayItem::Kind::RichText) {
        const double within = cut - r.top();
        TLaidItem upper{item, {}};
        upper.item.rect = QRectF(r.left(), r.top(), r.width(), within);
        upper.item.sliceHeight = MmToMeasure(within);
        item.rect = QRectF(r.left(), shift + cut, r.width(), r.bottom() - cut);
        item.sliceTop += MmToMeasure(within);
        item.sliceHeight -= MmToMeasure(within);
        used[i] += within;
        head.push_back(std::move(upper));
        stay.push_back(i);
      } else {
        head.push_back(shifted(i));
      }
    }
    Emit(band, head, cut, columnar, first, false, instance);
    first = false;
    near = std::move(stay);
    shift += cut;
    height -= cut;
    NextColumnOrPage(columnar);
  }
}

// Where the page may end: the lowest line end (of the items reaching across
// it) above the room left. An item's breaks are its line ends below its
// original top, in order (the rich text sorts them); `used` of it is shown.
double TReportRun::FindCut(const std::vector<TLaidItem>& items, const std::vector<size_t>& near,
                           const std::vector<double>& used, double shift, double available) const {
  double cut = available;
  bool changed = true;
  while (changed && cut > kEps) {
    changed = false;
    for (size_t i : near) {
      const TLaidItem& laid = items[i];
      const double top = laid.item.rect.top() - shift;
      const double bottom = laid.item.rect.bottom() - shift;
      if (!(top < cut - kEps && bottom > cut + kEps)) continue;
      double best = -1;
      const auto end = std::upper_bound(laid.breaks.begin(), laid.breaks.end(), cut - top + used[i] + kEps);
      if (end != laid.breaks.begin() && *(end - 1) - used[i] > kEps) best = top + (*(end - 1) - used[i]);
      const double next = best > 0 ? best : top;
      if (next < cut - kEps) {
        cut = next;
        changed = true;
      }
    }
  }
  return cut;
}

void TReportRun::Emit(TReportBand& band, std::vector<TLaidItem>& items, double height, bool columnar,
                      bool first, bool last, int instance) {
  const double width = columnar ? report_.ColumnWidth() : report_.UsableWidth();
  const double x0 =
      report_.leftMargin + (columnar ? column_ * (report_.ColumnWidth() + report_.columnGap) : 0);
  const double y0 = y_;
  TReportPage& page = doc_.pages.back();
  auto decorate = [&](TDisplayItem item) {
    item.band = band.kind;
    item.bandInstance = instance;
    item.element = band.name;
    page.items.push_back(std::move(item));
  };
  if (band.color.isValid()) {
    TDisplayItem fill;
    fill.kind = TDisplayItem::Kind::Fill;
    fill.rect = QRectF(x0, y0, width, height);
    fill.fill = band.color;
    decorate(std::move(fill));
  }
  for (TLaidItem& laid : items) {
    TDisplayItem item = std::move(laid.item);
    item.rect.translate(x0, y0);
    item.band = band.kind;
    item.bandInstance = instance;
    page.items.push_back(std::move(item));
  }
  auto rule = [&](double y) {
    TDisplayItem line;
    line.kind = TDisplayItem::Kind::Line;
    line.rect = QRectF(QPointF(x0, y), QPointF(x0 + width, y));
    line.penWidth = PointsToMm(band.ruleWidth);
    decorate(std::move(line));
  };
  if (band.ruledTop && first) rule(y0);
  if (band.ruledBottom && last) rule(y0 + height);
  y_ += height;
  if (columnar) columnMaxY_ = std::max(columnMaxY_, y_);
}

void TReportRun::NextColumnOrPage(bool columnar) {
  if (columnar && column_ + 1 < report_.columns) {
    ++column_;
    y_ = columnTop_;
    return;
  }
  NewPage();
}

QString TReportRun::Title() const {
  return ToQString(report_.title);
}

platform::data::TField* TReportRun::FindField(platform::data::TDataSet* dataSet, const std::string& field) {
  platform::data::TDataSet* target = dataSet != nullptr ? dataSet : report_.dataSet;
  if (target == nullptr || (target == report_.dataSet && noRecord_)) return nullptr;
  if (!target->Active() || target->IsEmpty()) return nullptr;
  platform::data::TField* result = target->FindField(field);
  if (result == nullptr) throw EReportError("Field '" + field + "' not found");
  return result;
}

QString TReportRun::FieldText(platform::data::TDataSet* dataSet, const std::string& field) {
  platform::data::TField* f = FindField(dataSet, field);
  if (f == nullptr) return {};
  return ToQString(f->IsBlob() ? f->AsString() : f->DisplayText());
}

std::string TReportRun::FieldBytes(platform::data::TDataSet* dataSet, const std::string& field) {
  platform::data::TField* f = FindField(dataSet, field);
  if (f == nullptr || f->IsNull()) return {};
  return f->AsString();
}

}  // namespace desktop::report
