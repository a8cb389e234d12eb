// Letters: one letter text, chosen from a text file, merged with every
// contact of the Clients page: one letter per contact, each starting on a
// new page, with the date, the contact's name and home or work address, a
// salutation and the text, which grows over as many pages as it needs.
// The plain-paper letters print the company letterhead at the top; the
// other two leave it free for pre-printed paper.
//
// Before the letters are generated the user picks the text in a file dialog
// that opens on the program's "Letters" folder showing text files. The text
// is read as UTF-8 when it is valid UTF-8, else as Windows-1252 (the letters
// users wrote with the older program). Cancelling the dialog still gives the
// letters, without a body. A file that cannot be read raises
// std::runtime_error naming it, and nothing is generated.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/Stationery.h"

namespace mavrel::reports {

struct TLetterTemplate {
  std::string ReportClass;  // "TPPHForm"
  std::string Title;
  TAddressKind Address = TAddressKind::Home;
  bool PlainPaper = false;  // prints the letterhead
  std::vector<TRecipientLine> Lines;  // the inside address
};

// The four letters: home and work on plain paper, then on letterhead paper.
const std::vector<TLetterTemplate>& LetterTemplates();

// The lines of a letter file, decoded as above; line ends "\r\n" or "\n".
// Raises std::runtime_error when the file cannot be read.
std::vector<QString> ReadLetterText(const QString& path);

// Asks for the letter file (initial folder: `programFolder` + "Letters");
// the lines of the chosen file, or none when the dialog was cancelled.
std::vector<QString> ChooseLetterText(const QString& programFolder);

// The letters over `names`; the text is chosen when the report starts.
std::unique_ptr<desktop::report::TReport> BuildLetters(const TLetterTemplate& letter, const TOfficeDetails& office,
                                                        platform::data::TDataSet* names);

// Registers the letters' factories with the launcher.
void RegisterLetters();

}  // namespace mavrel::reports
