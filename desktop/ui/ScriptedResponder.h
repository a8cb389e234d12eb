// A responder that answers from a script and records every question, for
// tests of any layer that shows dialogs.
//
// Answers are queued in the order the dialogs will appear. A dialog with no
// queued answer, or whose queued answer is of another kind, never blocks: it
// is recorded in Unanswered(), reported through the OnUnanswered hook (a
// test sets it to fail) and answered as cancelled.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "desktop/ui/Responder.h"

namespace desktop::ui {

enum class TDialogKind { Message, Input, File, Folder, Font, Color, Print };

// One question the program asked.
struct TAsked {
  TDialogKind kind = TDialogKind::Message;
  TMsgDlgType type = mtInformation;  // message boxes
  TMsgDlgButtons buttons = 0;        // message boxes
  QString caption;                   // caption or title
  QString text;                      // message text or input prompt
  QString defaultValue;              // input default, file name or initial folder
  QString filter;                    // file dialogs
  bool masked = false;               // input boxes
  bool save = false;                 // file dialogs
};

class TScriptedResponder : public TResponder {
 public:
  // Queue answers. A nullopt answer (or false for print) is a Cancel.
  void AnswerMessage(TModalResult result) { answers_.push_back(TAnswer{TDialogKind::Message, result, {}}); }
  void AnswerInput(std::optional<QString> text) { answers_.push_back(Text(TDialogKind::Input, text)); }
  void AnswerFile(std::optional<QString> path) { answers_.push_back(Text(TDialogKind::File, path)); }
  void AnswerFolder(std::optional<QString> path) { answers_.push_back(Text(TDialogKind::Folder, path)); }
  void AnswerFont(std::optional<QFont> font);
  void AnswerColor(std::optional<QColor> color);
  // On true, `configure` (if any) sets up the printer (e.g. a PDF output file).
  void AnswerPrint(bool ok, std::function<void(QPrinter&)> configure = {});

  const std::vector<TAsked>& Asked() const { return asked_; }
  const std::vector<TAsked>& Unanswered() const { return unanswered_; }
  int PendingAnswers() const { return static_cast<int>(answers_.size()); }
  void Clear() {
    asked_.clear();
    unanswered_.clear();
    answers_.clear();
  }
  void SetOnUnanswered(std::function<void(const TAsked&)> hook) { onUnanswered_ = std::move(hook); }
  // Shows every message box as a real modal window for the time of its
  // answer, as the program's boxes are: it takes the focus from the window
  // below and runs a nested event loop for a few turns once it is active,
  // and the window below is active again afterwards.
  void SetModalLoop(bool on) { modalLoop_ = on; }

  TModalResult MessageBox(const TMessageRequest& request) override;
  bool InputQuery(const TInputRequest& request, QString& value) override;
  bool FileDialog(const TFileRequest& request, QString& fileName) override;
  bool FolderDialog(const TFolderRequest& request, QString& folder) override;
  bool FontDialog(QFont& font) override;
  bool ColorDialog(QColor& color) override;
  bool PrintDialog(QPrinter& printer) override;

 private:
  using TValue = std::variant<std::monostate, QString, QFont, QColor, std::function<void(QPrinter&)>>;
  struct TAnswer {
    TDialogKind kind;
    int result;  // modal result, or 1 = OK / 0 = Cancel
    TValue value;
  };
  static TAnswer Text(TDialogKind kind, const std::optional<QString>& text) {
    return text ? TAnswer{kind, 1, *text} : TAnswer{kind, 0, {}};
  }
  // Records the question and takes the next answer; null when unanswered.
  std::optional<TAnswer> Take(const TAsked& asked);

  std::deque<TAnswer> answers_;
  std::vector<TAsked> asked_;
  std::vector<TAsked> unanswered_;
  std::function<void(const TAsked&)> onUnanswered_;
  bool modalLoop_ = false;
};

}  // namespace desktop::ui
