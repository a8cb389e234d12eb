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
// FindOrCreateDay (DiaryDays.h). Other workstations append to the same
// record: the append edits the record first (under its lock, read again
// when another workstation wrote it since) and only then reads the text it
// extends, so no block is lost.
//
// A send (every addressee's slot and the log block) and an acknowledgement
// (the emptied slot, the count and the log block) are each one transaction
// of the database: on a failure nothing of it is stored, so trying again
// never delivers or logs twice. Engine failures pass on to the caller;
// loops over the query hold its controls and release them also on failure.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/shell/MainData.h"
#include "platform/data/DateTime.h"

namespace mavrel {

// The message types, in the order of the send dialog's type box.
const QStringList& MessageTypes();

// What a sender writes into each addressee's slot.
struct TSendResult {
  bool Refused = false;  // the addressee query was not live: nothing written
  int Delivered = 0;     // records that received the message
  QStringList Full;      // addressee texts ("First Surname  ID = x") whose ten slots were filled
  QString LastSite;      // the Site of the last addressee, where delivery ended (empty: none)
};

struct TOutgoing {
  QString SentBy;                      // the sender's display name (first name, blank, surname)
  QString Type;                        // the type text
  QString Text;                        // the message itself
  platform::data::TDateTime When = 0;  // date and time of sending
  // The block appended to the log of When's day once every addressee is
  // served (it may name what the delivery found); none: nothing is logged.
  std::function<QString(const TSendResult&)> LogBlock;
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
  // (the query is opened when closed), and appends its log block, in one
  // transaction. A record whose ten slots are filled keeps them and is
  // listed in Full. Refused (nothing written) when the query's result is not
  // live. On a failure nothing is stored and both datasets are read again.
  TSendResult Send(const TOutgoing& message);

  // The highest filled slot of the current Names record.
  TShownSlot Finder() const;

  // Empties the slot `shown` names in the current record and lowers Msg by
  // one (not below 0), in one edit and one post, and appends `logBlock`
  // (when not empty) to the log of `today`, in one transaction. The record
  // is read again under its lock first: a slot that no longer holds the
  // shown text (acknowledged on another workstation meanwhile) changes
  // nothing and logs nothing. A slot of -1 (none filled) only sets Msg to 0.
  // Answers the Msg left.
  int Acknowledge(const TShownSlot& shown, platform::data::TDateTime today = 0, const QString& logBlock = {});

  // Empties every slot and Msg of every record of the current query.
  void ClearAll();

  // The Msg of the current record (empty: 0).
  int WaitingCount() const;

  // Appends `block` as new lines to the Day memo of today's Pres record,
  // extending the text as stored when the record's lock is taken.
  void AppendToLog(platform::data::TDateTime today, const QString& block);

  // The log blocks; `stamp` is the date and time as text.
  static QString SendBlock(const QString& sender, const QString& site, const QString& computer,
                           const QString& recipients, const QString& stamp, const QString& type,
                           const QString& text);
  static QString AckBlock(const QString& reader, const QString& site, const QString& computer,
                          const QString& stamp, const TShownSlot& shown);

 private:
  // Runs `body` as one transaction of the database (inside the caller's
  // when one is open); on a failure cancels the edits, rolls back and reads
  // both datasets again, then raises.
  void Whole(const std::function<void()>& body);
  QString Text(const QString& field) const;
  void SetText(const QString& field, const QString& value);

  TAppQuery& names_;
  ostrel::TOstrelTable& pres_;
};

}  // namespace mavrel
