/*
 * Checks TPageControl and TTabSheet: show, hide and change events on switches made by code or by
 * the user, and enter and exit events that follow focus but ignore another window briefly taking
 * it. Also checks that TPopupMenu handlers know the control the menu opened on, and that attaching
 * a second menu to a control replaces the first.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "desktop/ui/Form.h"
#include "desktop/ui/PageControl.h"
#include "desktop/ui/PopupMenu.h"

namespace desktop::ui {
namespace {

TEST(PageControl, ShowAndHideRunOnCodeAndUserSwitches) {
  TForm form;
  auto* pages = new TPageControl(form.Client());
  pages->resize(400, 300);
  auto* a = new TTabSheet(pages, "Clients");
  auto* b = new TTabSheet(pages, "Office");
  std::vector<std::string> log;
  a->SetOnShow([&] { log.push_back("a show"); });
  a->SetOnHide([&] { log.push_back("a hide"); });
  b->SetOnShow([&] { log.push_back("b show"); });
  pages->SetOnChange([&] { log.push_back("change"); });
  form.Show();
  pages->SetActivePage(b);
  EXPECT_EQ(pages->ActivePage(), b);
  QTabBar* bar = pages->findChild<QTabBar*>();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(pages->ActivePage(), a);
  // SetActivePage(b) logs a hide, b show and change; the tab click logs a show and change, and b
  // has no hide handler.
  EXPECT_EQ(log, (std::vector<std::string>{"a hide", "b show", "change", "a show", "change"}));
  // Hiding a tab keeps its index and caption.
  b->SetTabVisible(false);
  EXPECT_FALSE(b->TabVisible());
  EXPECT_EQ(b->PageIndex(), 1);
  EXPECT_EQ(b->Caption(), "Office");
}

TEST(PageControl, EnterAndExitFollowTheFocus) {
  TForm form;
  auto* pages = new TPageControl(form.Client());
  auto* sheet = new TTabSheet(pages, "Diary");
  auto* inside = new QLineEdit(sheet);
  auto* outside = new QLineEdit(form.Client());
  outside->move(0, 200);
  int enters = 0, exits = 0;
  sheet->SetOnEnter([&] { ++enters; });
  sheet->SetOnExit([&] { ++exits; });
  form.Show();
  // Making the form active lets setFocus deliver focus events.
  QApplication::setActiveWindow(&form);
  outside->setFocus();
  inside->setFocus();
  EXPECT_EQ(enters, 1);
  outside->setFocus();
  EXPECT_EQ(exits, 1);
  // A box (another window) taking the focus for a while and giving it back
  // is neither an exit nor an entry.
  inside->setFocus();
  ASSERT_EQ(enters, 2);
  QWidget box;
  auto* button = new QLineEdit(&box);
  box.show();
  QApplication::setActiveWindow(&box);
  button->setFocus();
  QApplication::setActiveWindow(&form);
  EXPECT_TRUE(inside->hasFocus());
  EXPECT_EQ(enters, 2);
  EXPECT_EQ(exits, 1);
}

TEST(PopupMenu, HandlersKnowTheControlTheMenuOpenedOn) {
  QWidget window;
  auto* first = new QLineEdit(&window);
  auto* second = new QLineEdit(&window);
  TPopupMenu menu;
  QWidget* clickedOn = nullptr;
  // The handler reads PopupComponent when triggered, not when added.
  QAction* copy = menu.AddItem("Copy", [&] { clickedOn = menu.PopupComponent(); });
  menu.Attach(first);
  menu.Attach(second);
  EXPECT_EQ(TPopupMenu::MenuOf(second), &menu);
  // Emitting the signal opens the menu as a right-click would.
  emit second->customContextMenuRequested(QPoint(1, 1));
  menu.hide();
  copy->trigger();
  EXPECT_EQ(clickedOn, second);
  TPopupMenu other;
  other.Attach(first);  // replaces the first menu there
  EXPECT_EQ(TPopupMenu::MenuOf(first), &other);
  emit first->customContextMenuRequested(QPoint(1, 1));
  // Opening other does not change menu's recorded control.
  EXPECT_EQ(menu.PopupComponent(), second);
  other.hide();
}

}  // namespace
}  // namespace desktop::ui
