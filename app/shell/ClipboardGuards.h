// The clipboard rules of the main window: which controls may copy, cut and
// paste, for whom, and through what.
//
// Register data, document panes and the contact picture may be copied or cut
// only in administrator mode; the diary, the to-do list, notes and the
// contacts grid may be copied and pasted by everyone. Each page registers
// its controls with TMainForm::RegisterClipboardControl when it builds them,
// naming the control's kind; the kind decides
//  - which popup menu the control carries (PopupMenu1 with "Copy", "Cut",
//    "Paste", or the empty PopupMenu2),
//  - what those items do on it (text, grid cell or picture), and when,
//  - whether its keys pass the keyboard guard TMainForm::FormKeyDown, and
//    whether, outside administrator mode, Qt's own copy paths (the built-in
//    context menu, dragging selected text out) are closed on it.
// Menus follow the mode through TMainForm::ApplyClipboardMenus; the actions
// and the keyboard guard read AdminMode at the moment they run.
#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

namespace mavrel {

class TMainForm;

enum class TClipboardKind : int {
  Text,          // to-do list, diary notes, contact notes: text copy, cut, paste for everyone
  FilterText,    // the contact filter: "Cut" only copies
  DiaryGrid,     // the diary grid: cells while it shows the Diary table itself (not a search)
  ContactGrid,   // the contacts grid: cells for everyone
  RegisterGrid,  // a register's grid: cells in administrator mode, no menu outside it
  ReviewGrid,    // the review records grid: menu always, cells in administrator mode
  Picture,       // the contact picture: keys guarded; picture copy, cut, paste in administrator mode
  DocumentPane,  // a document pane: keys guarded, no copying menu outside administrator mode
  ReviewPane,    // the review document: keys guarded; text copy and paste in administrator mode
};

// The table of registered controls and the event filter that guards their
// keys and drags. Owned by the main window.
class TClipboardGuards : public QObject {
  Q_OBJECT

 public:
  explicit TClipboardGuards(TMainForm& form);

  // Adds `control` (again: its kind changes). Registered controls that are
  // destroyed drop out by themselves.
  void Register(QWidget* control, TClipboardKind kind);
  // The kind of a registered control (or of a part of one, such as a
  // scroll area's viewport); false when it is not registered.
  bool KindOf(const QObject* control, TClipboardKind& kind) const;
  // Gives every registered control the menu its kind has in the current mode
  // (the first call comes once the main window's menus exist).
  void ApplyMenus();

  // Whether the keyboard guard sees this kind's keys.
  static bool KeysGuarded(TClipboardKind kind);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TEntry {
    QPointer<QWidget> control;
    TClipboardKind kind;
  };
  void ApplyMenu(const TEntry& entry);
  const TEntry* Find(const QObject* object) const;

  TMainForm& form_;
  std::vector<TEntry> entries_;
  // The main window's menus exist (pages register their controls before).
  bool menusReady_ = false;
};

}  // namespace mavrel
