// TMessages: the short messages users send each other through the shared
// Names table, apart from any window. Every person's record holds ten slots
// (M0..M9 with SentBy, Sent, Time and Type of the same number) and Msg, the
// count of waiting messages (an empty Msg counts as 0).
//
// Sending goes through the addressee query as it stands (the records whose
// Tag holds "y", in Ref order). Each addressee's record is edited first -
// which takes the engine's record lock and reads the record afresh - and only
// then is the lowest empty slot chosen, so two senders never write into the
// same slot. A query whose result is a copy would take the edits without
// storing them: such a send is refused before anything is written.
//
// Each send and acknowledgement is also appended as a block of lines to
// today's record of the president's log (Pres), which is found or created by
// FindOrCreateDay (DiaryDays.h). Engine failures pass on to the caller; loops over the
// query hold its controls and release them also on failure.
#pragma once

#include <QString>
#include <QStringList>

#include "app/shell/MainData.h"
#include "platform/data/DateTime.h"

namespace mavrel {

// The message types, in the order of the send dialog's type box.
const QStringList& MessageTypes();

// What a sender writes into each addressee's slot.
struct TOutgoing {
  QString SentBy;                      // the sender's display name (first name, blank, surname)
  QString Type;                        // the type text
  QString Text;                        // the message itself
  platform::data::TDateTime When = 0;  // date and time of sending
};

struct TSendResult {
  bool Refused = false;  // the addressee query was not live: nothing written
  int Delivered = 0;     // records that received the message
  QStringList Full;      // addressee texts ("First Surname  ID = x") whose ten slots were filled
  QString LastSite;      // the Site of the last addressee, where delivery ended (empty: none)
};

// The slot shown to the reader (texts as the receive dialog shows them).
struct TShownSlot {
  int Slot = -1;  // -1: every slot is empty
  QString SentBy, Type, Text, Time, Date;
};

class TMessages {
 public:
  static constexpr int kSlots = 10;

  // `names`: the shared Names query; `pres`: the log table.
  TMessages(TAppQuery& names, ostrel::TOstrelTable& pres) : names_(names), pres_(pres) {}

  // The five field names of slot `n` ("M3", "SentBy3", "Sent3", "Time3", "Type3").
  static QStringList SlotFields(int n);

  // Delivers `message` to every record of the names query, from its first
  // (the query is opened when closed). A record whose ten slots are filled
  // keeps them and is listed in Full. Refused (nothing written) when the
  // query's result is not live.
  TSendResult Send(const TOutgoing& message);

  // The highest filled slot of the current Names record.
  TShownSlot Finder() const;

  // Empties slot `slot` of the current record and lowers Msg by one (not
  // below 0), in one edit and one post. A slot of -1 (none filled) only sets
  // Msg to 0. Answers the Msg left.
  int Acknowledge(int slot);

  // Empties every slot and Msg of every record of the current query.
  void ClearAll();

  // The Msg of the current record (empty: 0).
  int WaitingCount() const;

  // Appends `block` as new lines to the Day memo of today's Pres record.
  void AppendToLog(platform::data::TDateTime today, const QString& block);

  // The log blocks; `stamp` is the date and time as text.
  static QString SendBlock(const QString& sender, const QString& site, const QString& computer,
                           const QString& recipients, const QString& stamp, const QString& type,
                           const QString& text);
  static QString AckBlock(const QString& reader, const QString& site, const QString& computer,
                          const QString& stamp, const TShownSlot& shown);

 private:
  QString Text(const QString& field) const;
  void SetText(const QString& field, const QString& value);

  TAppQuery& names_;
  ostrel::TOstrelTable& pres_;
};

}  // namespace mavrel
