// The program's help topics: one menu entry per topic (File, Help or Admin
// menu), each with a fixed text whose first line is its heading. Choosing an
// entry puts the text into HelpText and opens the help viewer.
#pragma once

#include <QString>
#include <vector>

namespace mavrel {

struct THelpTopic {
  const char* Menu;     // "File", "Help" or "Admin"
  const char* Entry;    // the menu entry's name ("Save1", "Beginners", ...)
  const char* Caption;  // the menu entry's caption
  const char* Heading;  // the text's first line
  const char* Body;     // what follows the heading and an empty line
  // The whole text, CR LF line breaks.
  QString Text() const;
};

// Every topic, in menu order.
const std::vector<THelpTopic>& HelpTopics();
// The topic of a menu entry, or null.
const THelpTopic* FindHelpTopic(const QString& entry);

}  // namespace mavrel
