// The two message dialogs of the main window.
//
// TMsgSendDlg writes one message into a free slot of every record the main
// window's Names query holds (the tagged contacts, or the addressee another
// part of the program selected) and logs the send in today's Pres record.
// The window's MsgRecipients and MsgRecipientCount must be set before it is
// made. SendUnattended is the road for notices no user types (the approval
// notice): it delivers as the dialog's Send does, without a dialog.
//
// TMsgRecvDlg shows the highest filled slot of the signed-in user's record
// (every road to it locates that record first) and acknowledges it: the
// acknowledgement is logged, the slot emptied and Msg lowered; the dialog
// closes once nothing waits.
#pragma once

#include <QString>

#include "app/shell/Messages.h"
#include "desktop/ui/Form.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace desktop::ui {
class TDBEdit;
class TDBMemo;
class TGradientPanel;
class TShapeButton;
}  // namespace desktop::ui

namespace mavrel {

class TMainForm;
class TColorButton;

class TMsgSendDlg : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // The text of the refusal when no type is chosen or no text typed.
  static const char* const kNotSent;
  // The text of the refusal when the addressee list is a copy.
  static const char* const kNotLive;

  // A dialog owned by `owner`; runs FormCreate.
  explicit TMsgSendDlg(TMainForm& owner);

  desktop::ui::TGradientPanel* HeadPanel;
  QLabel* AddressingLab;
  QComboBox* MsgType;
  QComboBox* AddSpec;
  desktop::ui::TDBMemo* MsgFolk;
  QLineEdit* NoMsgs;
  desktop::ui::TDBMemo* MsgMemo;
  QLabel* SentBy;
  desktop::ui::TShapeButton* SendBtn2;
  TColorButton* CancelBtn;

  void FormCreate();
  // Delivers, logs and closes; a refusal (no type, no text, a copied
  // addressee list) says why and leaves the dialog open.
  void SendBtnClick();
  void MsgMemoDblClick();
  void AddSpecChange();
  // Whether the last SendBtnClick delivered (and closed the dialog).
  bool Sent() const { return sent_; }

  // The road of notices: the Names query already holds exactly the
  // addressees and MsgRecipients/MsgRecipientCount are set. Delivers `text`
  // as a message of type `typeIndex` (of MessageTypes) and logs it, as Send
  // does with that type chosen and that text typed, refusals and full
  // storage told in the same boxes; no dialog is made. Answers whether the
  // notice was sent.
  static bool SendUnattended(TMainForm& owner, int typeIndex, const QString& text);

 private:
  TMainForm& main_;
  bool sent_ = false;
};

class TMsgRecvDlg : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // A dialog owned by `owner`; runs FormCreate (which runs Finder).
  explicit TMsgRecvDlg(TMainForm& owner);

  desktop::ui::TGradientPanel* HeadPanel;
  desktop::ui::TDBEdit* NoMsgs;
  QLabel *MsgType, *SentBy, *TimeSent, *DateSent;
  desktop::ui::TDBMemo* MsgMemo;
  desktop::ui::TShapeButton *AcceptBtn, *CloseBtn;

  void FormCreate();
  // Shows the highest filled slot of the current Names record.
  void Finder();
  void AcceptBtnClick();
  void CloseBtnClick() { Close(); }
  // The slot Finder shows (-1: none).
  int ShownSlot() const { return shown_.Slot; }

 private:
  TMainForm& main_;
  TShownSlot shown_;
};

}  // namespace mavrel
