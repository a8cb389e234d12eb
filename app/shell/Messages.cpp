/*
 * Keeps the messages on two datasets: the Names query, whose records hold ten slots each, and the
 * Pres log table. Send and Acknowledge run their edits inside Whole, so the slot writes and the
 * log append either all commit or are all rolled back and re-read. Fields are named through
 * SlotFields and read or written through the ANSI conversions in Text and SetText. Finder picks
 * the slot that the receive dialog shows, and AppendToLog extends today's Pres memo.
 */
#include "app/shell/Messages.h"

#include <cmath>
#include <memory>

#include "app/shell/Contacts.h"
#include "app/shell/DiaryDays.h"
#include "platform/data/Field.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using platform::data::TDateTime;
using desktop::ui::FromAnsi;
using desktop::ui::ToAnsi;

const QStringList& MessageTypes() {
  static const QStringList types = {"Corrective Action", "Follow Up",  "For Approval", "For Comment",
                                    "For Information",   "For Review", "Other",        "Personal",
                                    "Upgrade",           "Urgent"};
  return types;
}

// Send and Finder index this list by position (0 message, 1 sender, 2 date, 3 time, 4 type), so
// its order has to stay fixed.
QStringList TMessages::SlotFields(int n) {
  const QString s = QString::number(n);
  return {"M" + s, "SentBy" + s, "Sent" + s, "Time" + s, "Type" + s};
}

QString TMessages::Text(const QString& field) const {
  // Stored text is ANSI; FromAnsi and ToAnsi convert it on every read and write.
  return FromAnsi(names_.FieldByName(field.toStdString())->AsString());
}

void TMessages::SetText(const QString& field, const QString& value) {
  names_.FieldByName(field.toStdString())->SetAsString(ToAnsi(value));
}

int TMessages::WaitingCount() const {
  platform::data::TField* msg = names_.FieldByName("Msg");
  // A null Msg reads as 0, so the first send to a fresh record stores 1.
  return msg->IsNull() ? 0 : msg->AsInteger();
}

void TMessages::Whole(const std::function<void()>& body) {
  ostrel::TOstrelDatabase* db = names_.Database();
  // `own` is true only when no transaction is open: a call made inside a caller's transaction
  // joins it and leaves the commit or rollback to the caller. With no database, the body runs with
  // no transaction at all.
  const bool own = db != nullptr && !db->InTransaction();
  if (own) db->StartTransaction();
  try {
    body();
    if (own) db->Commit();
  } catch (...) {
    // Each dataset's pending edit is cancelled in its own try block, so a failing cancel stops
    // neither the other dataset nor the rollback.
    for (platform::data::TDataSet* d : {static_cast<platform::data::TDataSet*>(&names_),
                                        static_cast<platform::data::TDataSet*>(&pres_)}) {
      try {
        if (d->Active() && d->State() != platform::data::dsBrowse) d->Cancel();
      } catch (...) {
      }
    }
    // The rollback and the refresh happen only when this call started the transaction; a call that
    // joined one only cancels its edits and rethrows.
    if (own) {
      try {
        db->Rollback();
      } catch (...) {
      }
      // The buffers may show what was rolled back.
      for (platform::data::TDataSet* d : {static_cast<platform::data::TDataSet*>(&names_),
                                          static_cast<platform::data::TDataSet*>(&pres_)}) {
        try {
          if (d->Active()) d->Refresh();
        } catch (...) {
        }
      }
    }
    // The original exception passes on unchanged to the caller.
    throw;
  }
}

TSendResult TMessages::Send(const TOutgoing& message) {
  TSendResult result;
  // Opening comes first, so Send also works when the query is closed.
  names_.Open();
  if (!names_.IsResultLive()) {
    result.Refused = true;
    return result;
  }
  // Checked before the first edit: a text the table cannot hold fails here, not half-way.
  const std::string text = ToAnsi(message.Text), sentBy = ToAnsi(message.SentBy), type = ToAnsi(message.Type);
  // The integer part of When is the day and the fraction is the time of day: 45000.75 gives day
  // 45000 and time 0.75, which is 18:00.
  const TDateTime day = std::floor(message.When);
  const TDateTime time = message.When - day;
  // `held` lives across the loop and the transaction; its destructor runs even when Whole
  // rethrows.
  const THeldControls held(names_);
  Whole([&] {
    result = TSendResult{};
    for (names_.First(); !names_.Eof(); names_.Next()) {
      // The edit locks the record and reads it afresh: the slot is chosen on
      // what the table holds now, not on what this query read earlier.
      names_.EditFresh();
      // The log names the site where delivery ended, full or not.
      result.LastSite = Text("Site");
      int slot = -1;
      // The lowest empty slot is chosen by looking at the M field alone: a record with M0 and M2
      // filled and M1 empty gets slot 1.
      for (int n = 0; n < kSlots && slot < 0; ++n)
        if (names_.FieldByName(SlotFields(n).front().toStdString())->AsString().empty()) slot = n;
      if (slot < 0) {
        // Cancelling leaves a full record unchanged before the loop moves on to the next one.
        names_.Cancel();
        result.Full << Text("FirstName") + " " + Text("Surname") + "  ID = " + Text("ID");
        continue;
      }
      const QStringList f = SlotFields(slot);
      names_.FieldByName(f[1].toStdString())->SetAsString(sentBy);
      names_.FieldByName(f[0].toStdString())->SetAsString(text);
      names_.FieldByName(f[3].toStdString())->SetAsDateTime(time);
      names_.FieldByName(f[2].toStdString())->SetAsDateTime(day);
      names_.FieldByName(f[4].toStdString())->SetAsString(type);
      // Msg is read from the record just edited, so the stored count goes up by one: 2 waiting
      // becomes 3.
      names_.FieldByName("Msg")->SetAsInteger(WaitingCount() + 1);
      names_.Post();
      ++result.Delivered;
    }
    // The log block is built after the loop, so it sees the final Delivered, Full and LastSite,
    // and it is written in the same transaction.
    if (message.LogBlock) AppendToLog(day, message.LogBlock(result));
  });
  return result;
}

TShownSlot TMessages::Finder() const {
  TShownSlot shown;
  // A closed or empty query answers Slot -1.
  if (!names_.Active() || names_.IsEmpty()) return shown;
  // The search runs downward, so slot 9 is shown before slot 0; a slot counts as filled only by
  // its M text.
  for (int n = kSlots - 1; n >= 0; --n) {
    const QStringList f = SlotFields(n);
    if (names_.FieldByName(f[0].toStdString())->AsString().empty()) continue;
    shown.Slot = n;
    shown.Text = Text(f[0]);
    shown.SentBy = Text(f[1]);
    // The date and time are taken as the fields' DisplayText, and AckBlock later quotes exactly
    // these strings.
    shown.Date = FromAnsi(names_.FieldByName(f[2].toStdString())->DisplayText());
    shown.Time = FromAnsi(names_.FieldByName(f[3].toStdString())->DisplayText());
    shown.Type = Text(f[4]);
    break;
  }
  return shown;
}

int TMessages::Acknowledge(const TShownSlot& shown, TDateTime today, const QString& logBlock) {
  int left = 0;
  Whole([&] {
    // The record is edited before the check, so the comparison uses the record as stored.
    names_.EditFresh();
    if (shown.Slot >= 0) {
      const QString stored = Text(SlotFields(shown.Slot).front());
      // When shown.Text is empty, only the stored slot's emptiness is checked, not its text.
      if (stored.isEmpty() || (!shown.Text.isEmpty() && stored != shown.Text)) {
        names_.Cancel();
        // On a refusal `left` reports the stored count unchanged, and nothing is posted or logged.
        left = WaitingCount();
        return;
      }
      for (const QString& f : SlotFields(shown.Slot)) names_.FieldByName(f.toStdString())->Clear();
    }
    // Msg 1 becomes 0, and 0 stays 0.
    left = shown.Slot >= 0 ? std::max(0, WaitingCount() - 1) : 0;
    names_.FieldByName("Msg")->SetAsInteger(left);
    names_.Post();
    if (!logBlock.isEmpty()) AppendToLog(today, logBlock);
  });
  return left;
}

void TMessages::ClearAll() {
  // ClearAll does not run inside Whole: each record is posted on its own, so a failure part-way
  // leaves the earlier records cleared.
  const THeldControls held(names_);
  names_.Open();
  for (names_.First(); !names_.Eof(); names_.Next()) {
    names_.EditFresh();
    for (int n = 0; n < kSlots; ++n)
      for (const QString& f : SlotFields(n)) names_.FieldByName(f.toStdString())->Clear();
    names_.FieldByName("Msg")->Clear();
    names_.Post();
  }
}

void TMessages::AppendToLog(TDateTime today, const QString& block) {
  // Today may be filtered out of the log page; the page's filter comes back after.
  const bool filtered = pres_.Filtered();
  FindOrCreateDay(pres_, today);
  // Another workstation may have appended since this dataset read the
  // record: the text is read only once the edit holds it as stored.
  pres_.EditFresh();
  platform::data::TField* dayField = pres_.FieldByName("Day");
  QString text = FromAnsi(dayField->AsString());
  // A CRLF is added only when the stored text does not already end with one, so each block starts
  // on a new line without a blank line between. An empty memo takes the block as it is.
  if (!text.isEmpty() && !text.endsWith("\r\n")) text += "\r\n";
  dayField->SetAsString(ToAnsi(text + block));
  pres_.Post();
  // Filtering is switched back on only if it was on before the append.
  if (filtered) pres_.SetFilteredValue(true);
}

QString TMessages::SendBlock(const QString& sender, const QString& site, const QString& computer,
                             const QString& recipients, const QString& stamp, const QString& type,
                             const QString& text) {
  // Every line ends in CRLF and a send's first line starts with "> ". AckBlock's lines start
  // indented with no marker.
  return "> Sent By:  " + sender + ",  of: " + site + ",   From Computer: " + computer + "\r\n" +
         "   To:  " + recipients + "  On: " + stamp + "\r\n" + "   Type: " + type + "\r\n" +
         "   Message: " + text + "\r\n";
}

QString TMessages::AckBlock(const QString& reader, const QString& site, const QString& computer,
                            const QString& stamp, const TShownSlot& shown) {
  return "   Acknowledged By: " + reader + ",  of: " + site + ",   From Computer: " + computer +
         "   On: " + stamp + "\r\n" + "   Type: " + shown.Type + "\r\n" + "   Sent By: " + shown.SentBy +
         "  At: " + shown.Time + "  On: " + shown.Date + "\r\n" + "   Message: " + shown.Text + "\r\n";
}

}  // namespace mavrel
