// The main window's side of the messages: the Clients page's send and read
// buttons, the MESSAGE menu entry and the hidden clearing button.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <memory>

#include "app/shell/MainForm.h"
#include "app/shell/Messages.h"
#include "app/shell/MessagesDialogs.h"
#include "app/shell/WaitCursor.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

void TMainForm::BuildMessageControls() {
  auto* foot = qobject_cast<QHBoxLayout*>(ClientHead1->layout());
  auto button = [&](const QString& caption, const char* name, const QString& hint) {
    auto* b = new QPushButton(caption, ClientHead1);
    b->setObjectName(name);
    TForm::SetHint(b, hint);
    // Each button goes in ahead of the layout's last item, so Send Msg and then Read Msg land side
    // by side before it. When ClientHead1's layout is not a QHBoxLayout, the buttons are made but
    // not placed.
    if (foot != nullptr) foot->insertWidget(foot->count() - 1, b);
    return b;
  };
  MsgSendBtn = button("Send Msg", "MsgSendBtn", "Send messages to currently tagged records.");
  MsgRcvBtn = button("Read Msg", "MsgRcvBtn", "Read Messages.");
  MsgStat = new TDBEdit(ClientHead);
  MsgStat->setObjectName("MsgStat");
  // The count edit follows the Names record the grid is on and cannot be typed into; MsgStatChange
  // reads the same Msg field to decide on the menu entry.
  MsgStat->SetDataSource(Data().NamesSource);
  MsgStat->SetDataField("Msg");
  MsgStat->SetReadOnly(true);
  MsgStat->setMaximumWidth(40);
  TForm::SetHint(MsgStat, "Client Message Que Status.");
  if (auto* head = qobject_cast<QHBoxLayout*>(ClientHead->layout())) head->addWidget(MsgStat);
  connect(MsgSendBtn, &QPushButton::clicked, this, Guard([this] { MsgSendBtnClick(); }));
  connect(MsgRcvBtn, &QPushButton::clicked, this, Guard([this] { MsgRcvBtnClick(); }));
  connect(ClrMemosBtn, &QPushButton::clicked, this, Guard([this] { ClrMemosBtnClick(); }));
  // The count's change event: any move to another record or change of its count.
  Data().NamesSource->SetOnDataChange([this](platform::data::TDataSource*, platform::data::TField*) {
    Guarded([this] { MsgStatChange(); });
  });
}

// The three names controls are set with their signals blocked. NamesSelChange then runs once, with
// filter "y", the tag selection and the order-ref order all in place, rather than once per
// control. The walk that follows sees only the tagged records. With two tagged, first names Jo and
// Al and surnames Ray and Kim, MsgRecipients becomes "Jo Ray, Al Kim, " and MsgRecipientCount 2.
// Both are set before the dialog is made, as it requires.
void TMainForm::MsgSendBtnClick() {
  Contacts().PostPending();
  TAppQuery& names = *Data().Names;
  {
    const THeldControls held(names);
    const QSignalBlocker blockFilter(NamesFilter), blockSel(NamesSel), blockCombo(NamesCombo);
    NamesFilter->setText("y");
    NamesSel->setCurrentIndex(TContacts::kTag);
    NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  }
  NamesSelChange();
  MsgRecipients.clear();
  MsgRecipientCount = 0;
  {
    const THeldControls held(names);
    for (names.First(); !names.Eof(); names.Next()) {
      MsgRecipients += Contacts().Text("FirstName") + " " + Contacts().Text("Surname") + ", ";
      ++MsgRecipientCount;
    }
  }
  std::unique_ptr<TMsgSendDlg> dialog(new TMsgSendDlg(*this));
  dialog->ShowModal();
}

void TMainForm::MsgRcvBtnClick() {
  Contacts().PostPending();
  // The read dialog works on the current Names record, so the signed-in user's record is located
  // before the dialog is made.
  LocateUserSurname();
  std::unique_ptr<TMsgRecvDlg> dialog(new TMsgRecvDlg(*this));
  dialog->ShowModal();
}

void TMainForm::MsgStatChange() {
  TAppQuery& names = *Data().Names;
  bool show = false;
  // The entry shows only when the current record's Msg is at least 1 and the record's ID is the
  // signed-in user's. A closed or empty query or a null Msg hides it.
  if (names.Active() && !names.IsEmpty()) {
    platform::data::TField* msg = names.FieldByName("Msg");
    show = !msg->IsNull() && msg->AsInteger() >= 1 && Contacts().Text("ID") == CurrentUserID;
  }
  MenuMsg->setVisible(show);
}

void TMainForm::MenuMsgClick() {
  PageControl->SetActivePage(TabClients);
  // Clicking the read button sends the menu through the same path as the Clients page: pending
  // edits are posted and the user's record is located first.
  MsgRcvBtn->click();
}

void TMainForm::ClrMemosBtnClick() {
  TWaitCursor wait;
  TMessages messages(*Data().Names, *Data().Pres);
  messages.ClearAll();
  // After the clearing, Names is left at its first record.
  Data().Names->First();
}

}  // namespace mavrel
