/*
 * Holds the fixed table of help topics, each with a group ("File", "Help" or "Admin"), names, a
 * heading and a body. The table is built once on first use and lives until the program ends, so
 * pointers from FindHelpTopic stay valid. Text joins a topic's heading and body and gives CR LF
 * line breaks; the help viewer and the printed report turn these back into LF. FindHelpTopic finds
 * a topic by its Entry name.
 */
#include "app/shell/HelpTopics.h"

namespace mavrel {

// Heading and Body are decoded as UTF-8. A blank line goes between them, then every LF becomes CR
// LF. Example: heading "A :" and body "x\n\ny" give "A :\r\n\r\nx\r\n\r\ny". The table's strings
// must therefore use LF only, because an existing CR LF would come out as CR CR LF. When this text
// is a viewer's HelpText, the heading is its first line and so its blinking title.
QString THelpTopic::Text() const {
  QString text = QString::fromUtf8(Heading) + "\n\n" + QString::fromUtf8(Body);
  // replace changes the local copy in place; the return copies the result out.
  return text.replace("\n", "\r\n");
}

// A function-local static is built on the first call, its initialisation is thread-safe under the
// language rules, and it is destroyed at program exit. Nothing changes the vector after it is
// built, so the reference and the addresses of its elements stay the same for the whole run.
const std::vector<THelpTopic>& HelpTopics() {
  // Each topic is five strings in the order of THelpTopic's members; Text uses Heading and Body,
  // and FindHelpTopic uses Entry. The vector keeps the table's order. Adjacent literals join into
  // one string, and paragraphs are separated by "\n\n". A new topic needs an Entry that no earlier
  // topic has, because the search stops at the first match.
  static const std::vector<THelpTopic> topics = {
      {"File", "Save1", "Save", "This software AUTOMATICALLY saves your data when you Exit.",
       "Every record is also saved as soon as you move off it, so there is no Save step to remember.\n\n"
       "The data lives in the data folder below the program folder (on the file server when several "
       "workstations share it). Each table is a set of files, usually three (.DAT, .IDX and .BLB), that belong "
       "together: always copy them together.\n\n"
       "Back up by copying the whole data folder (File, Copy Data Folder, in administrator mode) into a folder "
       "below a backup folder, or onto network storage. A good habit is a backup each time you start the "
       "program."},
      {"Help", "Documentation1", "Documentation", "DOCUMENTATION :",
       "The manuals are rich-text (.Rtf) files in the Letters sub-folder of the program folder. Open them in a "
       "word processor such as LibreOffice Writer to see them with their pictures, or in the Manual window "
       "(menu Manual) without pictures.\n\n"
       "  Mavrel Manual : using the program day to day.\n"
       "  Mavrel Admin : administration and setting up a network (administrator mode only).\n"
       "  Mavrel Columns : the columns of every table, their types and sizes.\n"
       "  Mavrel Deployment : installing the program and its data on one or several computers.\n"
       "  Mavrel Fields : filtering and SQL examples, and what a key violation error means.\n\n"
       "The letter reports ask for a plain-text letter in the Letters folder (the sample data ships \"Sample "
       "Letter.txt\"; write your own beside it), and SendSpec.Txt there holds the quick messages of the "
       "send-message window, one per line. Both are plain text files you may edit."},
      {"Help", "Beginners", "Beginners", "BEGINNERS :",
       "Rest the mouse on a button or box: a hint appears beside it and in the status bar at the bottom of the "
       "window.\n\n"
       "The manuals are reached through the Manual menu and Help, Documentation.\n\n"
       "Grid columns can be moved by dragging their titles and resized by dragging the title edges.\n\n"
       "Key fields must be unique. Do not leave a blank new record behind: a second blank record would break "
       "that rule.\n\n"
       "The order of a grid, set with its sort box, is also the order in which its reports print."},
      {"Help", "Colours1", "Colors", "COLORS :",
       "The colour scheme (headers, buttons, grids and alternate grid rows) is chosen under Configure, Colors "
       "and is kept for your desktop login.\n\n"
       "The fonts of report headings and business cards are set with the font buttons on the Office page."},
      {"Help", "Display", "Display", "DISPLAY :",
       "If a panel bar or dock overlaps the bottom of the window, set it to hide automatically or maximise the "
       "Mavrel window.\n\n"
       "The screens are laid out for 1024 by 768 pixels or more. Large desktop scaling or extra tool bars take "
       "room from the pages and may disturb the layout; the window can still be made narrower, and the pages "
       "are then cut off at the right."},
      {"Help", "Filtering1", "Filtering", "FILTERING :",
       "A filter keeps the records whose chosen field contains the filter text. The match is case-sensitive: "
       "Smith finds Smith and Smithson but not SMITH.\n\n"
       "Examples: choose Surname and type Sm; choose Company and type Ltd; choose Tag and type y.\n\n"
       "The document pages use SQL queries for \"Current\" and \"For Review\" records.\n\n"
       "To print one record alone, give it a unique tag (for example z), filter on Tag z and print.\n\n"
       "A Group query also tags the records it finds with y."},
      {"Help", "Grids1", "Grids", "GRIDS :",
       "Where editing is allowed: F2 edits the current cell, the right mouse button opens the copy menu, "
       "Ctrl+Home and Ctrl+End go to the first and last record, Home and End to the first and last column, Tab "
       "and Shift+Tab to the next and previous column.\n\n"
       "Drag a column title's edge to resize it and the title itself to move the column.\n\n"
       "On the Client page, clicking a title sorts by the current column and marks its title red and bold; "
       "reports follow that order."},
      {"Help", "Hints1", "Hints", "HINTS :",
       "Hints also show in the status bar at the bottom of the window.\n\n"
       "Double-click a notes box to stamp the date and time.\n\n"
       "Keys: Ctrl+C copies, Ctrl+X cuts and Ctrl+V pastes (copying register data needs administrator mode); "
       "the arrow keys, Page Up and Page Down move through the grid.\n\n"
       "The navigator bars insert (+), delete (-) and post (tick) records.\n\n"
       "Three ways to find a surname: the Surname button, the Surname filter, or the sort box with the grid in "
       "surname order.\n\n"
       "The All button finds your own record and checks for new messages."},
      {"Help", "LANServer1", "LAN Server", "LAN SERVER :",
       "Several workstations (up to 5) can share the data over a local network through the database server "
       "program ostrel-server, which is installed and started separately on the computer that holds the "
       "data.\n\n"
       "Set the server's address under Configure, Remote IP Address, then choose Configure, Remote (LAN) Data. "
       "The server must be running before the workstations connect."},
      {"Help", "Msgs1", "Messages", "MESSAGES :",
       "Mark groups of people with letters in their Group field (for example s for sales, m for "
       "managers).\n\n"
       "Clear all tags, then query Group for a letter: the group is tagged y. A message goes to every record "
       "tagged y."},
      {"Help", "Printing1", "Printing", "PRINTING :",
       "Only the records shown in the grid are printed, in the grid's order.\n\n"
       "Reports start from the report buttons or the report selector boxes, and open in a preview window. Print "
       "part of a list by filtering first, or by choosing the pages in the print dialog.\n\n"
       "From the preview, reports can also be saved as PDF, text, CSV, HTML or pictures; without a printer, save "
       "a PDF and print it elsewhere.\n\n"
       "Reports are laid out for A4 paper. The help and manual windows' Print buttons open the same preview."},
      {"Help", "Reports1", "Reports", "REPORTS",
       "Reports print the records shown in the grid, in the grid's order, as described under Printing.\n\n"
       "The fonts of report headings are chosen on the Office page; some of them only by the administrator."},
      {"Help", "ReportExporting", "Report Exporting", "REPORT  EXPORTING :",
       "From the preview window, File / Save As exports the report to PDF, text, CSV, HTML or pictures (PNG "
       "or JPEG), one file per page for pictures."},
      {"Help", "Diary2", "Diary Page", "DIARY  Page :",
       "The calendar and the step buttons move between dates; Today returns to today. Every date you visit "
       "gets its own diary record.\n\n"
       "The diary grid lists the days for filtering and for printing day by day.\n\n"
       "The diary's business-card report differs from the one on the Office page.\n\n"
       "The Mate button opens any file with the program your desktop uses for it.\n\n"
       "The diary search buttons are case-sensitive: Audit does not find audit."},
      {"Help", "Clients2", "Client Page", "CLIENT  Page :",
       "The sort box orders the records; some orders end on the last record.\n\n"
       "A contact without a name gets a placeholder name so it can still be found.\n\n"
       "The notes search is case-sensitive. Some fields show only in administrator mode.\n\n"
       "Messages go to the tagged records, and a Group query tags the records it finds.\n\n"
       "The picture display mode is set in the configuration; a click on the picture shows it larger.\n\n"
       "The replicate button copies the current record with the next day's entry date."},
      {"Help", "QMQPlan1", "QM  to  QPlan Pages", "QM  -  QPLAN  PAGES :",
       "The registers show \"Current\" records until the review filter is chosen.\n\n"
       "Documents may be hidden from you by their grade and level.\n\n"
       "Double-click a document to open it. Reports follow the grid order.\n\n"
       "The Review button shows for the listed reviewers, and the Approve button when Need equals Done. "
       "Approving stamps the approver's ID and the date."},
      {"Help", "FormsPage1", "Forms Page", "FORMS  Page :",
       "The master list of the organisation's forms, with their retention time and custodian.\n\n"
       "Preview a form, or open its file in the Forms folder from the page. The document code must equal the "
       "file name and the type its exact extension (for example code F001 and type .odt open Forms/F001.odt)."},
      {"Help", "OTP1", "OTP Page", "OTP  Page :",
       "Works like the QM pages. Objectives may be approved only by users of grade 2 or less and level 3 or "
       "less.\n\n"
       "Double-click for the full-screen view, which can also print."},
      {"Help", "CI1", "Cont. Improvement Page", "CI  Page :",
       "Insert a new improvement request with the navigator's + button and fill it in its own window; save "
       "it before you close that window.\n\n"
       "Changing its status between \"Open\" and \"Closed\" moves it between the two lists."},
      {"Help", "IE1", "Int. Ext. Docs Page", "INT  EXT  Page :",
       "The list of reference documents from affiliates (type I, internal) and from outside bodies (type E, "
       "external).\n\n"
       "\"Current\" and \"For Review\" entries are visible to all; Grade 4 and Level 4 staff may enter and edit "
       "them. The issue status holds the issue or revision of the outside document."},
      {"Help", "MgtRev1", "Management Review Page", "MGT  REV  Page :",
       "Access only for Grade 3 and Level 3 and above (managers and supervisors).\n\n"
       "The administrator replicates the minutes as \"For Review\", dated 30 days ahead, or inserts new ones. "
       "The president or a Level 1 or 2 manager makes them \"Current\". Grades 1 and 2 may print."},
      {"Help", "Office2", "Office Page", "OFFICE  Page :",
       "The personal and company details entered here serve the whole program (letterheads, envelopes, "
       "business cards). Some of them are set by the administrator only."},
      {"Help", "BusinessCards1", "Business Cards", "BUSINESS  CARDS :",
       "Business cards print on Avery J8413 A4 sheets (10 cards a sheet). The Office page's version prints on "
       "plain A4. Their fonts are set on the Office page."},
      {"Help", "TagAll1", "Clever Filtering", "CLEVER  FILTERING :",
       "Combine filters with Tag All and Clear Tags.\n\n"
       "Records meeting two conditions: filter on the first, Tag All; filter on the second, Clear Tags on what "
       "does not match it by swapping tags; then filter on Tag y.\n\n"
       "All but one group: Tag All on all records, filter on the group, Clear Tags, then filter on Tag y."},
      {"Help", "KeyViolationErrors1", "Duplicate Record Error", "DUPLICATE  RECORD  ERROR :",
       "Key fields must be unique. A key violation is cured by deleting the record or by changing a key field "
       "(often a date).\n\n"
       "Look for a blank record left behind, and for duplicates hidden by the current filter."},
      {"Help", "Errors1", "Errors", "ERRORS :",
       "An occasional database error when two users edit one record at the same time is cured by refreshing: "
       "the navigator's refresh button, moving away and back, or changing pages.\n\n"
       "Clicking the diary note refreshes it.\n\n"
       "Errors are also written to mavrel.Log in the program folder."},
      {"Help", "KeyFields2", "Key Fields", "KEY  FIELDS :",
       "Key fields are sets of columns whose combination must be unique for each record (for example a "
       "document code with its revision number).\n\n"
       "The fields manual (Manual, Field Specifications) lists them."},
      {"Help", "Logo1", "Logo", "LOGO :",
       "The logo is a JPEG file in the proportions 4:3 (for example 320 by 240 pixels) named Logo.JPG in the "
       "program folder."},
      {"Help", "Summaries1", "Period Field", "PERIOD  FIELD :",
       "The period code is derived from a document's creation date: calendar year as 2004, fiscal year as "
       "0405, monthly as 0402 for February 2004, and 0402 for the second quarter or half-year under the three- "
       "and six-monthly settings.\n\n"
       "It is set under Configure, Program."},
      {"Help", "RepairFaultyTable1", "Repair Faults", "REPAIR  FAULTS :",
       "There are no separate repair tools. A table whose last change was cut short (a crash or a lost "
       "connection while writing) is repaired by the program itself the next time it is opened: its files are "
       "cut back to the last complete change and its indexes rebuilt.\n\n"
       "Keep backups of the data folder (File, Copy Data Folder) so that a damaged disk or a wrong edit can be "
       "undone.\n\n"
       "A data folder on a server must be shared with every workstation that uses it."},
      {"Help", "ReviewDocs1", "Review Docs", "REVIEW  DOCS :",
       "Documents for review are created by the administrator and found under \"For Review\". Only those may be "
       "edited, and only by authorised users."},
      {"Help", "Vista1", "Windows Compatibility", " Windows  Compatibility :",
       "Mavrel runs on Linux desktops (GNOME, KDE Plasma, Xfce and others) with Qt 6.\n\n"
       "Install it with its data folder in a place your user may write to, or set MAVREL_HOME to the folder "
       "that holds Data, Letters, Forms and Images. Settings are kept below your config folder "
       "(~/.config/Corvane/Mavrel).\n\n"
       "The window is laid out for 1024 by 768 pixels; with large desktop scaling, lower the scaling or "
       "maximise the window. Files open with the programs your desktop has chosen for them."},
      {"Admin", "General1", "General", "GENERAL :",
       "The administrator gives every user a grade, level, department and password.\n\n"
       "Documents carry the grade, level and department of their author.\n\n"
       "Only one person may be at Level 2 (administrator) and one at Level 1 (president).\n\n"
       "New documents start with RevNo -1 and \"For Review\" by default."},
      {"Admin", "Files1", "Files", "FILES :",
       "The sub-folders hold files that the program loads: the quick-message file SendSpec.Txt (one message "
       "per line) and the manuals in Letters.\n\n"
       "The Forms folder holds the Forms page's documents.\n\n"
       "The Images folder holds 800 by 600 JPEG figures with text notes of the same name, named in the Figure "
       "fields.\n\n"
       "On the Forms page a file name is split into document code and type."},
      {"Admin", "Current1", "Current", "CURRENT :",
       "\"Current\" records (\"Closed\" for CI) are not edited except by the administrator or the president. "
       "They can only be replicated or made \"Obsolete\".\n\n"
       "Obsolete records are retrieved only by the administrator, who may also delete records."},
      {"Admin", "Review1", "For Review", "FOR REVIEW :",
       "The administrator replicates the current record for review. After approval the old record becomes "
       "\"Obsolete\" and the copy \"Current\", with RevNo one higher."},
      {"Admin", "NewDocs1", "New Docs", "NEW DOCS :",
       "New documents come from replication or insertion. An inserted one is \"For Review\" and starts at RevNo "
       "-1, raised by one on approval."},
      {"Admin", "Obsolete1", "Obsolete", "OBSOLETE :",
       "A \"Current\" document becomes \"Obsolete\", and hidden, when the review of its new revision is "
       "approved."},
      {"Admin", "Approving1", "Approving", "APPROVING :",
       "Approval needs the right grade and level, and is specific to the document and department except for "
       "managers, the administrator and the president.\n\n"
       "Listed reviewers press Review: their ID goes into Reviewed and Done goes up by one. Approve shows when "
       "Done equals Need and stamps ApprovedBy and Approved."},
      {"Admin", "Replicating1", "Replicating", "REPLICATING :",
       "Only the administrator or the president replicates. Replication keeps Reviewer and Need. New documents "
       "start with RevNo -1 and \"For Review\"."},
      {"Admin", "Security1", "Security", "SECURITY :",
       "The tables are scrambled with a table password so that their files cannot be read casually with other "
       "tools. This is not protection: anyone who has the files and the program (or its password setting) can "
       "read them.\n\n"
       "Protect the data with the operating system instead: keep the data folder on a machine and share that "
       "only the program's users can reach, with file permissions to match, and keep backups in a safe "
       "place."},
  };
  // Every call answers this same object.
  return topics;
}

// Searches the table in order and returns the first topic whose Entry equals `entry`. The
// comparison is exact and case-sensitive, with Entry read as Latin-1 where Heading and Body are
// read as UTF-8.
const THelpTopic* FindHelpTopic(const QString& entry) {
  for (const THelpTopic& t : HelpTopics())
    if (entry == QLatin1String(t.Entry)) return &t;
  // No match answers nullptr, so callers must check before using the result.
  return nullptr;
}

}  // namespace mavrel
