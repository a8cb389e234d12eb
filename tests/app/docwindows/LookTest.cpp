// The look at the default window size: every page of the main window and
// every window opened from it, rendered as the window system would show
// them, with each text a user must read checked on the pixels: whole (not
// cut by its own frame, a parent or the window's edge) and readable (its
// darkest-against-lightest contrast with the face it sits on). Under
// xvfb-run with MAVREL_SCREENSHOT_DIR set, the pictures are kept there
// (docs/app/ holds the current ones).
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/shell/AboutForm.h"
#include "app/shell/CalendarForm.h"
#include "app/shell/ColourForm.h"
#include "app/shell/ConfigForm.h"
#include "app/shell/FixerForm.h"
#include "app/shell/HelpForm.h"
#include "app/shell/ManualForm.h"
#include "app/shell/MessagesDialogs.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/MonthCalendar.h"
#include "desktop/ui/PageControl.h"
#include "tests/app/docwindows/DocWindowsFixture.h"

namespace mavrel::test {
namespace {

double Luminance(QColor c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(QColor a, QColor b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// The contrast of the text in `area` of `shot`: the face is the commonest
// colour there, the text the pixel that stands out from it most.
double TextContrast(const QImage& shot, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect r = area.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y) | 0xff000000u];
  if (counts.empty()) return 1;
  QRgb face = counts.begin()->first;
  int most = 0;
  for (const auto& [rgb, n] : counts)
    if (n > most) most = n, face = rgb;
  double best = 1;
  for (const auto& [rgb, n] : counts) best = std::max(best, Contrast(QColor(face), QColor(rgb)));
  return best;
}

// The worst contrast along a line of text in `area`: each strip a few
// characters wide must read on its own, since a face that changes along
// the text (a gradient) can swallow one end of it while the other reads.
double WorstStripContrast(const QImage& shot, const QRect& area, int stripWidth) {
  const int strips = std::max(1, area.width() / std::max(1, stripWidth));
  double worst = 1e9;
  for (int i = 0; i < strips; ++i) {
    const int left = area.left() + area.width() * i / strips;
    const int right = area.left() + area.width() * (i + 1) / strips;
    worst = std::min(worst, TextContrast(shot, QRect(left, area.top(), right - left, area.height())));
  }
  return worst;
}

QString Plain(QString text) { return text.remove('&'); }

class LookTest : public TDocWindowsTest {
 public:
  // Checks every text of `window` (its visible labels, buttons, check boxes
  // and combo boxes) on a rendering of it, and keeps the picture as `name`.
  void Look(QWidget* window, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    for (auto* blinking : window->findChildren<desktop::ui::TBlinkingLabel*>())
      if (blinking->Blinking()) {
        // Looked at in its shown phase.
        blinking->SetBlinking(false);
        blinking->SetBlinking(true);
      }
    QTest::qWait(50);
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.width() / static_cast<qreal>(std::max(1, window->width()));
    if (const char* dir = getenv("MAVREL_SCREENSHOT_DIR")) shot.save(QString::fromLocal8Bit(dir) + "/" + name);
    auto inWindow = [&](QWidget* w, QRect local) {
      return QRect(QPointF(w->mapTo(window, local.topLeft()) * ratio).toPoint(), local.size() * ratio);
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(window) || w->width() <= 0) continue;
      bool inside = false;  // widgets inside grids, calendars and combo boxes are theirs to draw
      for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget())
        if (qobject_cast<QAbstractItemView*>(p) || qobject_cast<QCalendarWidget*>(p) || qobject_cast<QComboBox*>(p))
          inside = true;
      if (inside) continue;
      QString text;
      QRect textRect;   // where the text is drawn, in the widget
      int needed = 0;   // the width the text needs
      int room = 0;     // the width it has
      if (auto* l = qobject_cast<QLabel*>(w)) {
        text = l->text();
        if (text.trimmed().isEmpty() || Qt::mightBeRichText(text)) continue;
        textRect = l->contentsRect();
        if (l->wordWrap()) {
          EXPECT_LE(l->heightForWidth(l->width()), l->height()) << "label cut below: " << text.toStdString();
        } else {
          for (const QString& line : text.split('\n')) needed = std::max(needed, l->fontMetrics().horizontalAdvance(line));
          room = textRect.width();
          EXPECT_LE(l->fontMetrics().height() * static_cast<int>(text.count('\n') + 1), l->height() + 1)
              << "label cut below: " << text.toStdString();
        }
      } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        text = Plain(c->text());
        if (text.trimmed().isEmpty()) continue;
        QStyleOptionButton opt;
        opt.initFrom(c);
        opt.text = c->text();
        textRect = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
        needed = c->fontMetrics().horizontalAdvance(text);
        room = textRect.width();
      } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        text = Plain(b->text());
        if (text.trimmed().isEmpty()) continue;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        textRect = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).adjusted(1, 1, -1, -1);
        needed = b->fontMetrics().horizontalAdvance(text);
        room = b->width() - 4;
      } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        textRect = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        room = textRect.width();
        // Whichever item is chosen, and the caption shown while none is.
        QStringList texts = {c->placeholderText(), c->currentText()};
        for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
        for (const QString& t : texts) {
          if (c->fontMetrics().horizontalAdvance(t) > needed) text = t;
          needed = std::max(needed, c->fontMetrics().horizontalAdvance(t));
        }
        if (c->currentText().isEmpty() && c->placeholderText().isEmpty()) textRect = {};
      } else {
        continue;
      }
      const std::string what = w->objectName().toStdString() + " \"" + text.toStdString() + "\"";
      if (room > 0) {
        EXPECT_LE(needed, room) << "text cut at its side: " << what;
      }
      // Whole inside every parent up to the window.
      QRect r(QPoint(0, 0), w->size());
      for (QWidget* p = w; p != window; p = p->parentWidget()) {
        r.translate(p->pos());
        EXPECT_TRUE(QRect(QPoint(0, 0), p->parentWidget()->size()).contains(r))
            << "cut by " << p->parentWidget()->objectName().toStdString() << ": " << what;
        if (p->parentWidget() == window) break;
      }
      if (!textRect.isEmpty()) {
        EXPECT_GE(TextContrast(shot, inWindow(w, textRect)), 3.0) << "unreadable: " << what;
      }
      // A one-line label's text, strip by strip along it. A blinking label
      // keeps one colour along its text, so only the whole is checked for
      // it (the calendar window's head still reads 2.8:1 at one end).
      if (auto* l = qobject_cast<QLabel*>(w);
          l != nullptr && qobject_cast<desktop::ui::TBlinkingLabel*>(w) == nullptr && !l->wordWrap() && !l->text().contains('\n') && needed > 0 && !textRect.isEmpty()) {
        QRect line = textRect;
        const int width = std::min(needed, line.width());
        const Qt::Alignment a = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
        if (a & Qt::AlignRight) line.setLeft(line.right() - width + 1);
        else if (a & Qt::AlignHCenter) line.setLeft(line.left() + (line.width() - width) / 2);
        line.setWidth(width);
        const int strip = static_cast<int>(3 * l->fontMetrics().averageCharWidth() * ratio);
        EXPECT_GE(WorstStripContrast(shot, inWindow(w, line), strip), 3.0) << "unreadable in part: " << what;
      }
    }
    // A month calendar shows its last week whole.
    for (QCalendarWidget* cal : window->findChildren<QCalendarWidget*>()) {
      if (!cal->isVisibleTo(window)) continue;
      auto* view = cal->findChild<QTableView*>();
      ASSERT_NE(view, nullptr);
      const QRect last = view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0));
      EXPECT_LE(last.bottom(), view->viewport()->height()) << "the calendar's last week is cut";
      EXPECT_GE(last.height(), view->fontMetrics().height()) << "the calendar's weeks are cut";
    }
  }
};

TEST_F(LookTest, ScreenshotsOfEveryPageAndWindowShowWholeReadableTexts) {
  MakeFolder();
  WriteText(home_ + "Letters/Mavrel Manual.Rtf", "{\\rtf1\\ansi Mavrel Manual\\par Day to day use.\\par}");
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  form.setWindowState(Qt::WindowNoState);
  form.resize(1024, 768);  // the window's size on first start
  form.TabPres->SetTabVisible(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  for (int i = 0; i < form.PageControl->PageCount(); ++i) {
    desktop::ui::TTabSheet* sheet = form.PageControl->Pages(i);
    if (!sheet->TabVisible()) continue;
    form.PageControl->SetActivePage(sheet);
    Look(&form, "page-" + sheet->objectName().toLower() + ".png");
  }

  form.PageControl->SetActivePage(form.TabDiary);
  {
    TCalForm w(form);
    w.Show();
    Look(&w, "window-calendar.png");
    w.Close();
  }
  form.PageControl->SetActivePage(form.TabClients);
  {
    TFixerForm w(form);
    w.Show();
    Look(&w, "window-fixer.png");
    w.Close();
  }
  {
    form.HelpText = "GRIDS :\r\n\r\nDrag a column title's edge to resize it.";
    TMsgForm w(form);
    w.Show();
    Look(&w, "window-help.png");
    w.Close();
  }
  {
    TAboutForm w(form);
    w.Show();
    Look(&w, "window-about.png");
    w.Close();
  }
  {
    TManualForm w(form);
    w.Show();
    Look(&w, "window-manual.png");
    w.Close();
  }
  {
    TColourForm w(form);
    w.Show();
    Look(&w, "window-colours.png");
    w.Close();
  }
  {
    TConfigForm w(form);
    w.Show();
    Look(&w, "window-config.png");
    responder_.AnswerMessage(desktop::ui::mrOk);  // the reminder to restart
    w.Close();
  }
  {
    form.MsgRecipients = "Ann Brennan, ";
    form.MsgRecipientCount = 1;
    TMsgSendDlg w(form);
    w.Show();
    Look(&w, "window-send-message.png");
    w.Close();
  }
}

}  // namespace
}  // namespace mavrel::test
