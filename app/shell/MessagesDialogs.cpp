/*
 * Provides the send and receive dialogs over TMessages. The send dialog shows the recipients and
 * count that the main form prepared, and collects a type and a text, with quick texts from
 * SendSpec.Txt and a date-and-time stamp on double-click. It passes them to DeliverMessage, which
 * SendUnattended also calls after normalising the text as the memo would. The receive dialog shows
 * the slot TMessages::Finder picks, binds its memo to that slot's field, and acknowledges through
 * TMessages::Acknowledge, moving on to the next message until none is left. Both dialogs take
 * their colours from the main form's settings and log a failure to apply them instead of stopping.
 */
#include "app/shell/MessagesDialogs.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "app/common/ColorButton.h"
#include "app/shell/DialogLook.h"
#include "app/shell/MainForm.h"
#include "app/shell/ProgramFolder.h"
#include "app/shell/WaitCursor.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Runs a handler (guarded) on a double-click of the watched widget.
class TDblClickFilter : public QObject {
 public:
  // The filter is given a parent, here the memo, so it is deleted together with that parent.
  TDblClickFilter(QObject* parent, std::function<void()> onDblClick)
      : QObject(parent), onDblClick_(std::move(onDblClick)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false lets the double-click still reach the widget after the handler has run.
    if (event->type() == QEvent::MouseButtonDblClick) Guarded(onDblClick_);
    return false;
  }

 private:
  std::function<void()> onDblClick_;
};

QString NowText() {
  // The current time comes from ClockSource, is converted through TContacts::ToDateTime and
  // DateTimeToStr, and is decoded from ANSI.
  return FromAnsi(platform::data::DateTimeToStr(TContacts::ToDateTime(ClockSource().Now())));
}

QLabel* Label(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  if (name != nullptr) l->setObjectName(name);
  return l;
}

// A sentence across the fixed-width dialog: it wraps rather than being cut.
QLabel* Sentence(const QString& text, QWidget* parent, const char* name = nullptr) {
  QLabel* l = Label(text, parent, name);
  l->setWordWrap(true);
  return l;
}

// The quick texts, one a line; a missing or unreadable file leaves the
// list empty and says so in the error log.
QStringList ReadQuickTexts(TMainForm& main) {
  const QString path = FileInFolder(FileInFolder(main.ProgramFolder, "Letters") + "/", "SendSpec.Txt");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    main.LogLine("Cannot read the quick texts " + path + ": " + file.errorString());
    return {};
  }
  QStringList lines;
  // Splitting on '\n' and chopping a trailing '\r' gives the same lines for CRLF and LF files;
  // each line is then decoded from ANSI.
  for (const QByteArray& raw : file.readAll().split('\n')) {
    QByteArray line = raw;
    if (line.endsWith('\r')) line.chop(1);
    lines << FromAnsi(std::string_view(line.constData(), static_cast<size_t>(line.size())));
  }
  // A final line break makes split produce one trailing empty entry, and only that one is dropped:
  // "a\r\nb\r\n" gives "a" and "b", while empty lines in the middle stay.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

const char* const TMsgSendDlg::kNotSent =
    "Either Message Type was not selected,\r\n\r\nor,\r\n\r\nNo message was found !\r\n\r\nMessage - was not "
    "sent !";
const char* const TMsgSendDlg::kNotLive =
    "The list of addressees cannot be written to (it is a copy, not the table).\r\n\r\nMessage - was not "
    "sent !";

TMsgSendDlg::TMsgSendDlg(TMainForm& owner) : TForm(&owner), main_(owner) {
  setObjectName("MsgSendDlg");
  SetCaption(" Send Message ");
  MakeDialogFrame(*this, 460, 470);
  auto* layout = new QVBoxLayout(Client());
  HeadPanel = MakeHeadPanel(Client(), "HeadPanel");
  HeadPanel->SetCaption("Outgoing  Message");
  layout->addWidget(HeadPanel);
  AddressingLab = Sentence("This message will be sent to  ALL  currently tagged Users - as shown below.",
                           Client(), "AddressingLab");
  layout->addWidget(AddressingLab);
  MsgFolk = new TDBMemo(Client());
  MsgFolk->setObjectName("MsgFolk");
  MsgFolk->SetReadOnly(true);
  layout->addWidget(MsgFolk);
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(Label("Msgs to send :", Client()));
  NoMsgs = new QLineEdit(Client());
  NoMsgs->setObjectName("NoMsgs");
  NoMsgs->setReadOnly(true);
  countRow->addWidget(NoMsgs);
  SentBy = Label("", Client(), "SentBy");
  countRow->addWidget(SentBy);
  layout->addLayout(countRow);
  MsgType = new QComboBox(Client());
  MsgType->setObjectName("MsgType");
  MsgType->addItems(MessageTypes());
  // Index -1 with a placeholder shows the prompt until a type is chosen, and SendBtnClick treats
  // index -1 as no type selected.
  MsgType->setPlaceholderText("Select Message Type");
  MsgType->setCurrentIndex(-1);
  layout->addWidget(MsgType);
  AddSpec = new QComboBox(Client());
  AddSpec->setObjectName("AddSpec");
  AddSpec->setEditable(true);
  // The prompt is the edit text of the editable box, not an item of the list.
  AddSpec->setCurrentText("Select Quick Text - and Append it to message.");
  layout->addWidget(AddSpec);
  MsgMemo = new TDBMemo(Client());
  MsgMemo->setObjectName("MsgMemo");
  TForm::SetHint(MsgMemo, "Double click to append Date and Time.");
  layout->addWidget(MsgMemo, 1);
  auto* buttons = new QHBoxLayout;
  SendBtn2 = new TShapeButton("Send", Client());
  SendBtn2->setObjectName("SendBtn2");
  CancelBtn = new TColorButton("Cancel", Client());
  CancelBtn->setObjectName("CancelBtn");
  buttons->addWidget(SendBtn2);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);

  connect(SendBtn2, &QPushButton::clicked, this, Guard([this] { SendBtnClick(); }));
  connect(CancelBtn, &QPushButton::clicked, this, Guard([this] { SetModalResult(mrCancel); }));
  connect(AddSpec, &QComboBox::currentTextChanged, this, Guard([this] { AddSpecChange(); }));
  // The filter is installed on the viewport because the mouse events of a scroll area reach its
  // viewport rather than the memo itself.
  MsgMemo->viewport()->installEventFilter(new TDblClickFilter(MsgMemo, [this] { MsgMemoDblClick(); }));
  SetOnClose([this](TCloseAction&) {
    // Refreshing Pres on close lets views of the log show the blocks this dialog appended.
    if (main_.Data().Pres->Active()) main_.Data().Pres->Refresh();
  });
  SetOnCreate([this] { FormCreate(); });
  Created();
}

void TMsgSendDlg::FormCreate() {
  const TShellSettings& s = main_.Settings();
  try {
    HeadPanel->SetColors(SchemeColour(s.Grad1Colour), SchemeColour(s.Grad2Colour));
    SetDataBackground(MsgFolk, SchemeColour(s.Grad3Colour));
    SetDataBackground(MsgMemo, SchemeColour(s.Grad3Colour));
    SendBtn2->SetColors(SchemeColour(s.Grad2Colour), SchemeColour(s.Grad1Colour));
    CancelBtn->SetBackColor(SchemeColour(s.Grad1Colour));
    CancelBtn->SetHoverColor(SchemeColour(s.Grad2Colour));
    // A caption that reads on the face.
    CancelBtn->SetForeColor(ReadableTextOn(SchemeColour(s.Grad1Colour), SchemeColour(s.Grad1Colour)));
  } catch (...) {
    // A colour failure is only logged, and the dialog goes on to fill its texts.
    main_.LogLine("Send Message: the colour scheme could not be applied");
  }
  {
    // Filling the list is not a choice of the user's: nothing is appended.
    const QSignalBlocker block(AddSpec);
    const QString prompt = AddSpec->currentText();
    AddSpec->addItems(ReadQuickTexts(main_));
    // The prompt is put back because adding items to an empty combo box makes the first item
    // current.
    AddSpec->setCurrentText(prompt);
  }
  // The recipient list, the sender's name and the count all come from the main form; the dialog
  // does not work them out.
  MsgFolk->SetText(main_.MsgRecipients);
  SentBy->setText(main_.UserFullName);
  NoMsgs->setText(QString::number(main_.MsgRecipientCount));
}

void TMsgSendDlg::MsgMemoDblClick() {
  // The stamp goes on a new line and is followed by a blank, ready for typing after it.
  QString text = MsgMemo->Text();
  if (!text.isEmpty()) text += "\r\n";
  MsgMemo->SetText(text + NowText() + " ");
}

void TMsgSendDlg::AddSpecChange() {
  QString text = MsgMemo->Text();
  // The quick text goes on a new line, or becomes the first line when the memo is empty.
  if (!text.isEmpty()) text += "\r\n";
  MsgMemo->SetText(text + AddSpec->currentText());
}

namespace {

// Delivers `text` of type `type` into a free slot of every record the main
// window's Names query holds and logs the send; a copied addressee list and
// full message storage are told in boxes. Answers whether it was delivered.
bool DeliverMessage(TMainForm& main, const QString& type, const QString& text) {
  TMainData& d = main.Data();
  // TMessages is built for each call on the main data's Names and Pres.
  TMessages messages(*d.Names, *d.Pres);
  TSendResult result;
  {
    // The wait cursor lasts only for the send; the boxes below appear after its scope has ended.
    TWaitCursor wait;
    TOutgoing out;
    out.SentBy = main.UserFullName;
    out.Type = type;
    out.Text = text;
    out.When = TContacts::ToDateTime(ClockSource().Now());
    // The block names the site where delivery ended, as the delivery found it.
    out.LogBlock = [&](const TSendResult& delivered) {
      return TMessages::SendBlock(main.UserFullName, delivered.LastSite, main.Settings().OwnerNameText,
                                  main.MsgRecipients, NowText(), out.Type, text);
    };
    // The delivery and its log block are one transaction: a failure stores
    // neither and leaves the dialog open, so Send again delivers once.
    result = messages.Send(out);
  }
  // A refused send has written nothing and logged nothing; returning false keeps the dialog open.
  if (result.Refused) {
    InformationBox(TMsgSendDlg::kNotLive);
    return false;
  }
  // Each full record gets its own box, but the send still returns true.
  for (const QString& full : result.Full)
    InformationBox("Message to" + full + "was not delivered - user message storage is full.");
  // Refreshing Pres makes it show the block just appended.
  d.Pres->Refresh();
  return true;
}

// The text as the dialog's memo hands it on once it was set there: every
// line break "\r\n", and what a plain-text document changes (non-breaking
// spaces, line separators), so a notice is stored as it always was.
QString AsMemoText(const QString& text) {
  QString lines = text;
  lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // CRLF is changed first and a lone CR after it, so "a\r\nb\rc" becomes "a\nb\nc" before it
  // enters the document.
  lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QTextDocument document;
  document.setPlainText(lines);
  QString plain = document.toPlainText();
  plain.replace(QChar(0x2029), QLatin1Char('\n'));
  // "a\nb" ends as "a\r\nb".
  plain.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return plain;
}

}  // namespace

void TMsgSendDlg::SendBtnClick() {
  // sent_ is reset on every click, so an attempt that fails or is refused reads as not sent.
  sent_ = false;
  const QString text = MsgMemo->Text();
  // An empty memo or a missing type refuses with kNotSent and delivers nothing.
  if (text.isEmpty() || MsgType->currentIndex() < 0) {
    InformationBox(kNotSent);
    return;
  }
  // An exception from DeliverMessage leaves the click here, with sent_ still false and the dialog
  // open.
  if (!DeliverMessage(main_, MsgType->currentText(), text)) return;
  sent_ = true;
  // A modal dialog ends with mrOk, and a modeless one closes.
  if (Modal())
    SetModalResult(mrOk);
  else
    Close();
}

bool TMsgSendDlg::SendUnattended(TMainForm& owner, int typeIndex, const QString& text) {
  // What the dialog's Send does with the type and text filled in, without
  // building a dialog nobody would see.
  const QStringList& types = MessageTypes();
  const QString memoText = AsMemoText(text);
  // The checks use the normalised text, and the type index has to fall inside MessageTypes, which
  // holds 0 to 9.
  if (memoText.isEmpty() || typeIndex < 0 || typeIndex >= types.size()) {
    InformationBox(kNotSent);
    return false;
  }
  bool sent = false;
  // `sent` stays false unless DeliverMessage returns normally with true.
  Guarded([&] { sent = DeliverMessage(owner, types[typeIndex], memoText); });
  return sent;
}

TMsgRecvDlg::TMsgRecvDlg(TMainForm& owner) : TForm(&owner), main_(owner) {
  setObjectName("MsgRecvDlg");
  SetCaption(" Message Recieved");
  MakeDialogFrame(*this, 460, 420);
  auto* layout = new QVBoxLayout(Client());
  HeadPanel = MakeHeadPanel(Client(), "HeadPanel");
  HeadPanel->SetCaption("Incoming  Message");
  layout->addWidget(HeadPanel);
  layout->addWidget(
      Sentence("Click the  \"Acknowledge\"  button to agree that you have read this message, and delete it.",
            Client()));
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(Label("No. Messages to be read :", Client()));
  NoMsgs = new TDBEdit(Client());
  NoMsgs->setObjectName("NoMsgs");
  // NoMsgs is bound to Msg through NamesSource, so it follows the current record as Acknowledge
  // posts.
  NoMsgs->SetDataSource(owner.Data().NamesSource);
  NoMsgs->SetDataField("Msg");
  NoMsgs->SetReadOnly(true);
  countRow->addWidget(NoMsgs);
  layout->addLayout(countRow);
  auto* facts = new QHBoxLayout;
  MsgType = Label("Msg Type", Client(), "MsgType");
  SentBy = Label("Sender :", Client(), "SentBy");
  TimeSent = Label("Sent :", Client(), "TimeSent");
  DateSent = Label("Date :", Client(), "DateSent");
  for (QLabel* l : {MsgType, SentBy, TimeSent, DateSent}) facts->addWidget(l);
  layout->addLayout(facts);
  MsgMemo = new TDBMemo(Client());
  MsgMemo->setObjectName("MsgMemo");
  MsgMemo->SetReadOnly(true);
  TForm::SetHint(MsgMemo,
                 "Highlight contents, then copy contents if necessary using Control C or Right Mouse Click.");
  layout->addWidget(MsgMemo, 1);
  auto* buttons = new QHBoxLayout;
  AcceptBtn = new TShapeButton("  Acknowledged ", Client());
  AcceptBtn->setObjectName("AcceptBtn");
  TForm::SetHint(AcceptBtn, "Acknowledged as received;   View next message.");
  CloseBtn = new TShapeButton("Close", Client());
  CloseBtn->setObjectName("CloseBtn");
  TForm::SetHint(CloseBtn, "Close the form without acknowledging or deleting the message.");
  buttons->addWidget(AcceptBtn);
  buttons->addWidget(CloseBtn);
  layout->addLayout(buttons);
  connect(AcceptBtn, &QPushButton::clicked, this, Guard([this] { AcceptBtnClick(); }));
  connect(CloseBtn, &QPushButton::clicked, this, Guard([this] { CloseBtnClick(); }));
  // The dialog closes whatever the look-up meets (a server that forgot the
  // session, say): the failure is told, and the window does not stay open.
  SetOnClose([this](TCloseAction&) { Guarded([this] { main_.LocateUserSurname(); }); });
  SetOnCreate([this] { FormCreate(); });
  Created();
}

void TMsgRecvDlg::FormCreate() {
  const TShellSettings& s = main_.Settings();
  try {
    HeadPanel->SetColors(SchemeColour(s.Grad1Colour), SchemeColour(s.Grad2Colour));
    SetDataBackground(MsgMemo, SchemeColour(s.Grad3Colour));
    AcceptBtn->SetColors(SchemeColour(s.Grad2Colour), SchemeColour(s.Grad1Colour));
    CloseBtn->SetColors(SchemeColour(s.Grad2Colour), SchemeColour(s.Grad1Colour));
  } catch (...) {
    main_.LogLine("Message Recieved: the colour scheme could not be applied");
  }
  // Finder fills the labels and binds the memo as soon as the dialog is created.
  Finder();
}

void TMsgRecvDlg::Finder() {
  TMessages messages(*main_.Data().Names, *main_.Data().Pres);
  shown_ = messages.Finder();
  // With no filled slot the labels keep their placeholder captions and the memo stays unbound.
  if (shown_.Slot < 0) return;
  SentBy->setText(shown_.SentBy);
  MsgMemo->SetDataSource(main_.Data().NamesSource);
  // The memo shows the stored field of the current Names record, bound to it rather than holding a
  // copy of the text.
  MsgMemo->SetDataField("M" + QString::number(shown_.Slot));
  TimeSent->setText(shown_.Time);
  DateSent->setText(shown_.Date);
  MsgType->setText(shown_.Type);
}

void TMsgRecvDlg::AcceptBtnClick() {
  main_.LocateUserSurname();
  TMainData& d = main_.Data();
  TMessages messages(*d.Names, *d.Pres);
  // Nothing is done when the query is closed or empty, or when Msg is 0 or null, and the dialog
  // stays open.
  if (!d.Names->Active() || d.Names->IsEmpty() || messages.WaitingCount() <= 0) return;
  // The emptied slot and its log block are one transaction.
  const QString block = shown_.Slot < 0 ? QString()
                                        : TMessages::AckBlock(main_.UserFullName,
                                                              FromAnsi(d.Names->FieldByName("Site")->AsString()),
                                                              main_.Settings().OwnerNameText, NowText(), shown_);
  // Today is the integer part of the current date and time.
  const int left = messages.Acknowledge(shown_, std::floor(TContacts::ToDateTime(ClockSource().Now())), block);
  // Pres is refreshed only when a slot was emptied, and the refresh runs inside Guarded.
  if (shown_.Slot >= 0) Guarded([&] { d.Pres->Refresh(); });
  // While messages remain, Finder shows the next one, and the dialog ends when none is left: Msg 2
  // falls to 1, the next highest filled slot is shown, and the following acknowledgement closes
  // the dialog.
  if (left > 0) {
    Finder();
    return;
  }
  if (Modal())
    SetModalResult(mrOk);
  else
    Close();
}

}  // namespace mavrel
