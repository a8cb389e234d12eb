// The contacts grid's own behaviour: sorting by the current column, moving
// with Enter, opening web and mail addresses, numbering new contacts and the
// contact's picture.
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

#include "app/shell/MainForm.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// A web text with no scheme of its own is a bare host ("www.x.org",
// "x.org/page"); anything naming a scheme keeps it, so only http(s) opens.
QString WebUrl(const QString& web) {
  const QString text = web.trimmed();
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?!\\d)"));
  return scheme.match(text).hasMatch() ? text : QStringLiteral("http://") + text;
}

}  // namespace

void TMainForm::NamesGridTitleClick() {
  // The sorted column is the one holding the cursor, found by its field so
  // that a moved column still sorts by what it shows.
  TColumn* column = NamesGrid->SelectedColumn();
  if (column == nullptr) return;
  const std::string field = column->FieldName().toStdString();
  const bool unordered = field == "Msg" || field == "Tag";
  contacts_->SelectAll(unordered ? std::string() : field);
  QFont font = column->TitleFont();
  font.setBold(true);
  column->SetTitleFont(font);
  column->SetTitleColor(Qt::red);
  Data().Names->Last();
  SetAllNamesColour(Qt::white);
  ShowNamesLive();
}

void TMainForm::NamesGridColExit() {
  TColumn* column = NamesGrid->SelectedColumn();
  if (column == nullptr) return;
  QFont font = column->TitleFont();
  font.setBold(false);
  column->SetTitleFont(font);
  column->SetTitleColor(Qt::black);
}

bool TMainForm::NamesGridEnter(bool shift) {
  std::vector<int> visible;
  for (int i = 0; i < NamesGrid->Columns().Count(); ++i)
    if (NamesGrid->Columns()[i]->Visible()) visible.push_back(i);
  if (visible.empty()) return false;
  const auto at = std::find(visible.begin(), visible.end(), NamesGrid->SelectedIndex());
  const int pos = at == visible.end() ? 0 : static_cast<int>(at - visible.begin());
  const int last = static_cast<int>(visible.size()) - 1;
  TAppQuery& names = *Data().Names;
  if (!shift) {
    if (pos < last) {
      NamesGrid->SetSelectedIndex(visible[static_cast<size_t>(pos + 1)]);
    } else {
      names.Next();
      NamesGrid->SetSelectedIndex(visible.front());
    }
  } else if (pos <= 0) {
    names.Prior();
    NamesGrid->SetSelectedIndex(visible.back());
  } else {
    NamesGrid->SetSelectedIndex(visible[static_cast<size_t>(pos - 1)]);
  }
  return true;
}

void TMainForm::NamesGridDblClick() {
  TAppQuery& names = *Data().Names;
  TColumn* column = NamesGrid->SelectedColumn();
  if (column == nullptr || !names.Active() || names.IsEmpty()) return;
  const QString field = column->FieldName();
  if (field.compare("Web", Qt::CaseInsensitive) == 0) {
    const QString web = contacts_->Text("Web");
    if (!web.isEmpty()) {
      try {
        OpenWebAddress(WebUrl(web));
      } catch (...) {
        ErrorBox("Exception 05: Could Not Open Web Address.");
      }
    }
  }
  if (field.compare("Email", Qt::CaseInsensitive) == 0) {
    const QString mail = contacts_->Text("Email").trimmed();
    if (!mail.isEmpty()) {
      try {
        // Only a plain address: "?" headers (attachments, bodies) never ride along.
        if (mail.contains('?') || mail.contains(':')) throw EShellError("not a plain address");
        OpenMailAddress("mailto:" + mail);
      } catch (...) {
        ErrorBox("Exception 06: Could Not Open Email Address.");
      }
    }
  }
}

void TMainForm::IEbtnClick() {
  const QString web = contacts_->Text("Web");
  if (web.isEmpty()) {
    InformationBox("No Web Address available in Client Grid.");
    return;
  }
  try {
    OpenWebAddress(WebUrl(web));
  } catch (...) {
    ErrorBox("Exception 05: Could Not Open Web Address.");
  }
}

void TMainForm::NamesBeforePost() {
  TAppQuery& names = *Data().Names;
  platform::data::TField* ref = names.FieldByName("Ref");
  if (!ref->IsNull()) return;
  try {
    // The number comes from the table inside a transaction that lasts until
    // the post ends, so two workstations never hand out the same one.
    const int next = contacts_->BeginNumbering();
    ref->SetAsInteger(next);
    HighestNamesRef = std::max(HighestNamesRef, next);
  } catch (...) {
    contacts_->EndNumbering(false);
    NamesGrid->setFocus();
    throw;
  }
  NamesGrid->setFocus();
}

void TMainForm::WireNamesEvents() {
  TAppQuery& names = *Data().Names;
  names.SetBeforePost([this](platform::data::TDataSet*) { NamesBeforePost(); });
  names.SetAfterPost([this](platform::data::TDataSet*) { contacts_->EndNumbering(true); });
  names.SetOnPostError([this](platform::data::TDataSet*, platform::data::EDatabaseError&,
                              platform::data::TDataAction&) { contacts_->EndNumbering(false); });
  names.SetAfterCancel([this](platform::data::TDataSet*) { contacts_->EndNumbering(false); });
}

void TMainForm::DetachNamesEvents() {
  if (data_ == nullptr || data_->Names == nullptr) return;
  TAppQuery& names = *data_->Names;
  names.SetBeforePost({});
  names.SetAfterPost({});
  names.SetOnPostError({});
  names.SetAfterCancel({});
}

void TMainForm::PixDblClick() {
  if (AdminMode != "y") return;
  const bool yes = Confirm(
      "Automatically showing pictures slows access time - especially across a busy LAN.  If Auto-Display is off, "
      "users may still view a picture by clicking on the Image box.\r\n\r\nAdministrator Functions :\r\nDrag and "
      "Drop a JPG picture from Windows Explorer.\r\nDouble Click to select Auto-Display Mode, click \"Yes\" to "
      "Auto-Display Photographs.");
  Pix->SetAutoDisplay(yes);
  Settings().PixSetting = yes ? "Yes" : "No";
}

void TMainForm::PixClick() { Pix->LoadPicture(); }

void TMainForm::DropPictureFile(const QStringList& files) {
  if (files.size() >= 2) {
    ShowMessage("You can drop only one image file at a time!");
    return;
  }
  // Outside administrator mode the picture box is read-only: a drop changes nothing.
  if (files.isEmpty() || AdminMode != "y" || Pix->ReadOnly()) return;
  TAppQuery& names = *Data().Names;
  if (!names.Active() || names.IsEmpty()) return;
  names.Edit();
  try {
    // Stored as a bitmap straight from the file: the user's clipboard is left alone.
    Pix->LoadFromFile(files.front().left(260));
  } catch (const EInvalidGraphic&) {
    names.Cancel();
    ShowMessage("Unsupported image file, or not an image!");
    return;
  }
  names.Post();
}

}  // namespace mavrel
